# usbipd's TCP wrappers as docs/lab.md recommends them: x lends an FT4232H
# and lets only y in (/etc/hosts.allow, /etc/hosts.deny). y must attach it
# and run the exerciser; z, which comes up once y has given the chip back,
# must be refused.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    load_modules usbip-host || exit 1
    lab_lend lent FT4232H --serial LENT1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    # After lab_lend, which asks usbipd over the loopback address whether
    # it lends the chip: usbipd reads both files anew for each connection.
    echo "usbipd: ALL" >/etc/hosts.deny
    echo "usbipd: 192.0.2.2" >/etc/hosts.allow
    lab_send y "lent $busid" || exit 1
    lab_receive "done y" || exit 1
    lab_send z "lent $busid" || exit 1
    lab_receive "done z" || exit 1
    emu_stop
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    lab_run_lent allowed x
    ok=$?
    port=$(usbip port | sed -n 's/^Port \([0-9]*\):.*/\1/p' | head -n 1)
    usbip detach -p "$port" >/dev/null || ok=1
    lab_send x "done y" || exit 1
    [ $ok -eq 0 ]
    ;;
z)
    . /opt/gpio-test/ftdi-usb.sh
    lab_next || exit 1
    ok=0
    if /opt/gpio/bin/gpio-usbip attach -r x -b "${lab_got#lent }" 2>/scratch/refused.err; then
        echo "z: attached where it should be refused"
        ok=1
    fi
    if usbip list -r x >/scratch/list.out 2>&1 && grep -q LENT1 /scratch/list.out; then
        echo "z: listed what x lends:"
        cat /scratch/list.out
        ok=1
    fi
    [ $ok -eq 0 ] && echo "ok: z refused ($(head -n 1 /scratch/refused.err))"
    lab_send x "done z" || exit 1
    [ $ok -eq 0 ]
    ;;
esac
