# The using host powered off in the middle of a run: x lends an FT4232H
# with gpio-usbip usbipd; y attaches it and starts the exerciser, and when
# the chip has seen both of port D's patterns y is switched off at once
# (qemu ends at the exit port: no TCP goodbye, no detach). x must have the
# chip available again within 10 s, with no unbind or bind by hand; then
# z, which comes up once y is gone, attaches it and gets the whole run,
# the simulated board's report byte for byte.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
bound=1000 # centiseconds: the promise, twice the connection's timeout

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    lab_lend_to y || exit 1
    lab_wait_lines /scratch/lent.trace 8 || exit 1
    start=$(lab_now)
    lab_send y off || exit 1
    lab_wait_freed "$busid" "$start" || exit 1
    echo "lab-poweroff: x had the chip back $(lab_seconds $lab_freed) s after y went off"
    ok=1
    [ "$lab_freed" -le $bound ] || { echo "lab-poweroff: later than 10 s"; ok=0; }
    # z is told once usbipd lends the chip again, as z's attach will find
    # it: bound to usbip-host and free, read as usbipd reads it.
    lab_wait_lent "$busid" || exit 1
    lab_send z "lent $busid" || exit 1
    lab_receive done || exit 1
    emu_stop
    [ $ok -eq 1 ]
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    load_modules sch_netem || exit 1
    # 20 ms more on each round trip: a run then takes long enough to be cut
    # in its middle.
    /opt/gpio/bin/tc qdisc add dev eth0 root netem delay 20ms || exit 1
    lab_next || exit 1
    lab_attach x "${lab_got#lent }" LENT1 || exit 1
    LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/dev/null 2>&1 &
    lab_receive off || exit 1
    # Off: qemu ends the moment the exit port is written. First the end
    # of the message's connection, held by the delay, must have reached x,
    # or x's messenger is left waiting for it.
    lab_closed || exit 1
    dd if=/dev/zero of=/dev/port bs=1 seek=244 count=1 2>/dev/null
    ;;
z)
    . /opt/gpio-test/ftdi-usb.sh
    lab_run_lent third-attach x
    ok=$?
    lab_send x done || exit 1
    [ $ok -eq 0 ]
    ;;
esac
