# A lab of two hosts: x has a CP2112 (cp2112-emulator on its USB/IP host
# controller) and lends it over USB/IP with usbip-host and Debian's usbipd;
# y attaches it with usbip, where usbhid and hid-cp2112 bind to it, and
# runs the real gpio-exerciser on the Linux GPIO library with the port
# map. The report must be the map's, byte for byte, and the device on x
# must hold what the run left.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh

case $GPIO_HOST in
x)
    # No HID drivers here: the device is configured, and only y binds to it.
    load_modules usb-common usbcore usbip-core vhci-hcd usbip-host || exit 1
    cat >/scratch/lend.sh <<'LEND'
. /opt/gpio-test/lab.sh
busid=$(sed -n 's/^ready \([^ ]*\) .*/\1/p' /scratch/lent.log)
lab_export "$busid" || exit 1
lab_serve usbipd || exit 1
lab_send y "lent $busid" || exit 1
lab_receive done
LEND
    log=/scratch/lent.log
    /opt/gpio/bin/cp2112-emulator --usb=0 --remote --wire=0:4 --wire=1:5 --wire=2:6 --wire=3:7 "$log" -- \
        sh /scratch/lend.sh || exit 1
    # The device keeps what the run on y left: pins 4 (C0, set) and 7 (C7,
    # cleared) outputs, and pin 0 reading pin 4.
    end=$(sed -n 's/^end //p' "$log")
    [ "$end" = "direction=90 push-pull=ff latch=10 levels=11" ] || { echo "lent: registers at the end: '$end'"; exit 1; }
    echo "ok: lent"
    ;;
y)
    load_modules usb-common usbcore usbip-core vhci-hcd hid usbhid hid-cp2112 || exit 1
    lab_next || exit 1
    busid=${lab_got#lent }
    usbip attach -r x -b "$busid" || exit 1
    wait_until 30 has_chip_on_hid || { echo "y: no GPIO chip on the attached CP2112"; exit 1; }
    GPIO_PORTS=/opt/gpio-test/cp2112.map LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser \
        >/scratch/remote.out 2>/scratch/remote.err
    rc=$?
    check_run remote /opt/gpio-test/expected/cp2112-map.out && echo "ok: remote"
    ok_remote=$?
    usbip detach -p 0
    lab_send x done || exit 1
    [ $ok_remote -eq 0 ]
    ;;
esac
