# A lab of two hosts: x has an FT4232H (ftdi-emu) and lends it over USB/IP
# with Debian's usbipd; y attaches it and runs the real gpio-exerciser on
# the FTDI libgpio. The report must be the simulated board's, byte for
# byte, and the chip's pins must follow the same trace as on a local bus.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
expected=/opt/gpio-test/expected

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    load_modules usbip-host || exit 1
    emu_start lent FT4232H --serial LENT1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    busid=$(sed -n 's/^ready //p' /scratch/lent.emu)
    lab_export "$busid" || exit 1
    usbipd -D || exit 1
    lab_send y "lent $busid" || exit 1
    lab_receive done || exit 1
    emu_stop
    grep -v '^transfers' /scratch/lent.trace >/scratch/lent.pins
    cmp -s "$expected/ftdi-ft4232h.trace" /scratch/lent.pins || {
        echo "lent: the pins differ (- expected, + actual):"
        diff "$expected/ftdi-ft4232h.trace" /scratch/lent.pins
        exit 1
    }
    echo "ok: lent ($(grep '^transfers' /scratch/lent.trace))"
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    lab_next || exit 1
    busid=${lab_got#lent }
    usbip attach -r x -b "$busid" || exit 1
    tries=0
    until ls /sys/bus/usb/devices/*/serial 2>/dev/null | xargs grep -l LENT1 >/dev/null 2>&1 &&
        ls -d /sys/bus/usb/devices/*:1.3/ttyUSB* >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "y: the lent chip did not come up"; exit 1; }
        sleep 0.1
    done
    LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/remote.out 2>/scratch/remote.err
    rc=$?
    check_run remote "$expected/board.out" && echo "ok: remote"
    ok_remote=$?
    usbip detach -p 0
    lab_send x done || exit 1
    [ $ok_remote -eq 0 ]
    ;;
esac
