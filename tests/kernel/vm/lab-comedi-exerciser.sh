# A lab of two hosts: x lends an NI USB-6501 (comedi-emu) with gpio-usbip
# usbipd; y attaches it with gpio-usbip attach, where Debian's ni_usb6501
# binds to it, and runs the real gpio-exerciser on the comedi libgpio. The
# report on y and the pins on x must be those of the same run on a local
# bus (comedi-exerciser).
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
expected=/opt/gpio-test/expected

case $GPIO_HOST in
x)
    comedi_drivers=no
    . /opt/gpio-test/comedi-usb.sh
    load_modules usbip-host || exit 1
    board_start lent usb6501 --remote --wire P0=P2 --inputs P1=3d || exit 1
    lab_export "$board_usb" || exit 1
    /opt/gpio/bin/gpio-usbip usbipd -D || exit 1
    lab_send y "lent $board_usb" || exit 1
    lab_receive done || exit 1
    board_stop
    same "lent: the pins" "$expected/comedi-usb6501-exerciser.trace" /scratch/lent.trace &&
        echo "ok: lent ($(tail -n 1 /scratch/lent.trace))"
    ;;
y)
    . /opt/gpio-test/comedi-usb.sh
    lab_next || exit 1
    /opt/gpio/bin/gpio-usbip attach -r x -b "${lab_got#lent }" || exit 1
    wait_comedi_device || exit 1
    LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/gpio-exerciser >/scratch/remote.out 2>/scratch/remote.err
    rc=$?
    check_run remote "$expected/comedi-usb6501-exerciser.out" && echo "ok: remote"
    ok_remote=$?
    usbip detach -p 0
    lab_send x done || exit 1
    [ $ok_remote -eq 0 ]
    ;;
esac
