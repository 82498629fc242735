# A lab of two hosts: x has an NI USB-6501 (comedi-emu) and lends it with
# gpio-usbip usbipd, without any comedi driver of its own; y attaches it
# with gpio-usbip attach, where Debian's ni_usb6501 binds to it, and drives
# it through comedilib. Comedilib's answers on y, the requests the board on
# x got and its pins must be those of the same run on a local bus
# (comedi-boards).
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh

case $GPIO_HOST in
x)
    comedi_drivers=no
    . /opt/gpio-test/comedi-usb.sh
    load_modules usbip-host || exit 1
    board_start lent usb6501 --remote $usb6501_board || exit 1
    lab_export "$board_usb" || exit 1
    /opt/gpio/bin/gpio-usbip usbipd -D || exit 1
    lab_send y "lent $board_usb" || exit 1
    lab_receive done || exit 1
    board_stop
    usb6501_check lent && echo "ok: lent ($(grep '^transfers' /scratch/lent.trace))"
    ;;
y)
    . /opt/gpio-test/comedi-usb.sh
    lab_next || exit 1
    /opt/gpio/bin/gpio-usbip attach -r x -b "${lab_got#lent }" || exit 1
    wait_comedi_device || exit 1
    usb6501_run "$comedi_dev" >/scratch/remote.out 2>&1
    rc=$?
    ok=0
    same "remote: comedilib's answers" /opt/gpio-test/expected/comedi-usb6501.out /scratch/remote.out || ok=1
    [ $rc -eq 0 ] || { echo "remote: exit status $rc"; ok=1; }
    [ $ok -eq 0 ] && echo "ok: remote"
    usbip detach -p 0
    lab_send x done || exit 1
    [ $ok -eq 0 ]
    ;;
esac
