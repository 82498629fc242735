# gpio-comedi on the emulated boards and the kernel's own comedi drivers:
# its listing of both boards byte for byte, that listing sends the boards
# nothing, a map checked against them; and the comedi libgpio's GPIO_DEBUG
# line of a scan, with no board and with both, beside a legacy node that
# has no driver attached.
# The comedi core comes after the first case, with one legacy node.
comedi_drivers=no
. /opt/gpio-test/comedi-usb.sh
failures=0
lister=/opt/gpio/bin/gpio-comedi

# check_ok <name> <ok>: counts the case.
check_ok() {
    if [ "$2" -eq 1 ]; then echo "ok: $1"; else failures=$((failures + 1)); fi
}

# scan_line <name>: the exerciser with GPIO_DEBUG=1, its debug lines in
# /scratch/<name>.debug.
scan_line() {
    GPIO_DEBUG=1:/scratch/"$1".debug LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/gpio-exerciser \
        >/scratch/"$1".out 2>/scratch/"$1".err
}

# No board: nothing listed, and the library's scan says where it looked.
ok=1
$lister boards >/scratch/none.out 2>&1 || ok=0
[ ! -s /scratch/none.out ] || { echo "none: listed:"; cat /scratch/none.out; ok=0; }
scan_line none-scan
echo "# libgpio comedi: GPIO_ScanInterface count=ptr -> 0 count=0: no map: /etc/gpio-comedi-ports.conf is not there; /dev has no comediN" >/scratch/expected.debug
same "none: the scan's line" /scratch/expected.debug /scratch/none-scan.debug || ok=0
check_ok no-board $ok

# /dev/comedi0 from now on: a legacy node that comedi_config never
# attached, which the listing and the library tell as such.
insmod /lib/modules/comedi.ko comedi_num_legacy_minors=1 || { echo "cannot load comedi"; exit 1; }
load_modules comedi_usb ni_usb6501 vmk80xx || exit 1
wait_until 10 test -c /dev/comedi0 || { echo "no legacy node"; exit 1; }
unconfigured="gpio-comedi: comedi0: no driver is attached (comedi_config attaches one, docs/comedi.md)"

# Both boards: the USB-6501 with P2 left driven by an earlier user, which
# its driver does not know, and the K8061.
ok=1
if board_start list-usb6501 usb6501 --driven P2=ff:a5 && usb6501_pid=$board_pid && usb6501_dev=$board_dev &&
    board_start list-k8061 k8061 --port 1; then
    usb=${usb6501_dev#/dev/}
    k8061=${board_dev#/dev/}
    $lister boards >/scratch/boards.out 2>/scratch/boards.err || { echo "boards: exit status $?"; ok=0; }
    {
        printf '%s\tni6501\tni6501\t0\tDIO\t24\t0-23\tiiiiiiiiiiiiiiiiiiiiiiii\n' "$usb"
        printf '%s\tvmk80xx\tK8061 (VM140)\t2\tDI\t8\t0-7\tiiiiiiii\n' "$k8061"
        printf '%s\tvmk80xx\tK8061 (VM140)\t3\tDO\t8\t8-15\toooooooo\n' "$k8061"
    } | sort >/scratch/expected.out
    same "boards: the listing" /scratch/expected.out /scratch/boards.out || ok=0
    echo "$unconfigured" >/scratch/expected.err
    same "boards: the legacy node" /scratch/expected.err /scratch/boards.err || ok=0

    cat >/scratch/two-boards.map <<'END'
[two-boards]
A = ni6501 0-7
B0-1 = "K8061 (VM140)" 6-7
D = "K8061 (VM140)" 8-15
END
    $lister check /scratch/two-boards.map >/scratch/check.out 2>&1 || { echo "check: exit status $?"; ok=0; }
    {
        for bit in 0 1 2 3 4 5 6 7; do printf 'two-boards\tA%s\t%s\t%s\t0\t%s\n' $bit "$usb" $bit $bit; done
        printf 'two-boards\tB0\t%s\t6\t2\t6\ntwo-boards\tB1\t%s\t7\t2\t7\n' "$k8061" "$k8061"
        for bit in 0 1 2 3 4 5 6 7; do
            printf 'two-boards\tD%s\t%s\t%s\t3\t%s\n' $bit "$k8061" $((bit + 8)) $bit
        done
    } >/scratch/expected.out
    same "check: where each bit goes" /scratch/expected.out /scratch/check.out || ok=0
    printf '[x]\nA = ni6501 0-7\nB = comedi9 0-7\n[y]\nA = comedi0 0-7\n' >/scratch/fault.map
    $lister check /scratch/fault.map >/scratch/fault.out 2>&1 && { echo "fault: exit status 0"; ok=0; }
    {
        echo "/scratch/fault.map:3:5: no comedi device is named or labelled 'comedi9'"
        echo "/scratch/fault.map:5:5: comedi0 could not be read: no driver is attached (comedi_config attaches one, docs/comedi.md)"
    } >/scratch/expected.out
    same "fault: the messages" /scratch/expected.out /scratch/fault.out || ok=0

    GPIO_DEBUG=all:/scratch/both-scan.debug LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/gpio-exerciser \
        >/scratch/both-scan.out 2>&1
    head -n 1 /scratch/both-scan.debug >/scratch/both-scan.line
    printf '# libgpio comedi: GPIO_ScanInterface count=ptr -> 0 count=2: no map: /etc/gpio-comedi-ports.conf is not there; /dev/comedi0: No such device (no driver is attached: comedi_config attaches one, docs/comedi.md); %s (ni6501, ni6501): subdevice 0 DIO of 24; %s (vmk80xx, K8061 (VM140)): subdevice 2 DI of 8, subdevice 3 DO of 8\n' \
        "$usb" "$k8061" >/scratch/expected.debug
    same "both: the scan's line" /scratch/expected.debug /scratch/both-scan.line || ok=0
    kill -TERM $board_pid $usb6501_pid
    wait $board_pid $usb6501_pid
else
    ok=0
fi
check_ok boards $ok

# A listing alone sends nothing, on a board an earlier user left driven.
ok=1
if board_start list-quiet usb6501 --driven P2=ff:a5; then
    $lister boards >/dev/null 2>&1 || ok=0
    $lister check /scratch/two-boards.map >/dev/null 2>&1
    board_stop
    [ ! -s /scratch/list-quiet.requests ] || { echo "list-quiet: requests were sent:"; cat /scratch/list-quiet.requests; ok=0; }
    printf 'P0 driven=00 pins=00\nP1 driven=00 pins=00\nP2 driven=ff pins=a5\ntransfers 0 bulk-out 0 bulk-in 0\n' >/scratch/expected.trace
    same "list-quiet: the pins" /scratch/expected.trace /scratch/list-quiet.trace || ok=0
else
    ok=0
fi
check_ok list-quiet $ok

[ $failures -eq 0 ]
