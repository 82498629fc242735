# The emulated comedi boards on the kernel's own drivers (ni_usb6501,
# vmk80xx), driven by Debian's comedilib alone (comedi-dio): what comedi
# makes of each board, the exact requests its driver sends, the pins at the
# board after every call, and what comedilib answers when the board is
# unplugged, held by another program or not the user's to open.
. /opt/gpio-test/comedi-usb.sh
failures=0
dio=/opt/gpio/bin/comedi-dio

# check <name> <ok>: counts the case.
check() {
    if [ "$2" -eq 1 ]; then echo "ok: $1"; else failures=$((failures + 1)); fi
}

# One DIO subdevice of 24 channels, lines 16-23 made outputs one by one,
# written as a port and as a bit (usb6501_run).
ok=1
if board_start usb6501-dio usb6501 $usb6501_board; then
    usb6501_run "$board_dev" >/scratch/usb6501-dio.out 2>&1 || ok=0
    board_stop
    same "usb6501-dio: comedilib's answers" /opt/gpio-test/expected/comedi-usb6501.out /scratch/usb6501-dio.out ||
        ok=0
    usb6501_check usb6501-dio || ok=0
else
    ok=0
fi
check usb6501-dio $ok

# Separate DI and DO subdevices of 8 channels: DO written as a port and as a
# bit, and read back; DI reads DO's pins.
ok=1
if board_start k8061-dio k8061 --wire DI=DO; then
    $dio "$board_dev" info bits 3 ff 5a bits 2 0 0 bits 3 02 00 bits 3 0 0 >/scratch/k8061-dio.out 2>&1 || ok=0
    board_stop
    cat >/scratch/expected.out <<'END'
board=K8061 (VM140) driver=vmk80xx
subdevice 0 type=1 channels=8
subdevice 1 type=2 channels=8
subdevice 2 type=3 channels=8
subdevice 3 type=4 channels=8
subdevice 4 type=6 channels=2
subdevice 5 type=12 channels=1
bits 3=5a
bits 2=5a
bits 3=58
bits 3=58
END
    same "k8061-dio: comedilib's answers" /scratch/expected.out /scratch/k8061-dio.out || ok=0
    # Every request is a 64-byte packet, its command first: write DO (its
    # value second) and read it back, read DI.
    awk 'NF != 64 { print "a request of " NF " bytes" } { print $1 ($1 == "06" ? " " $2 : "") }' \
        /scratch/k8061-dio.requests >/scratch/k8061-dio.commands
    printf '06 5a\n0e\n05\n06 58\n0e\n0e\n' >/scratch/expected.commands
    same "k8061-dio: the requests" /scratch/expected.commands /scratch/k8061-dio.commands || ok=0
    cat >/scratch/expected.trace <<'END'
DI driven=00 pins=00
DO driven=ff pins=00
DI driven=00 pins=5a
DO driven=ff pins=5a
DI driven=00 pins=58
DO driven=ff pins=58
transfers 12 bulk-out 6 bulk-in 6
END
    same "k8061-dio: the pins" /scratch/expected.trace /scratch/k8061-dio.trace || ok=0
else
    ok=0
fi
check k8061-dio $ok

# Opening, asking and closing send the board nothing, on a board whose
# outputs an earlier user left driven; nor does the driver when it binds.
# open_case <name> <the pins, as the trace has them> <comedi-emu arguments>...
open_case() {
    name=$1
    printf '%s\ntransfers 0 bulk-out 0 bulk-in 0\n' "$2" >/scratch/expected.trace
    shift 2
    ok=1
    if board_start "$name" "$@"; then
        $dio "$board_dev" info >/dev/null 2>/scratch/"$name".err || { cat /scratch/"$name".err; ok=0; }
        board_stop
        if [ -s /scratch/"$name".requests ]; then
            echo "$name: requests were sent:"
            cat /scratch/"$name".requests
            ok=0
        fi
        same "$name: the pins" /scratch/expected.trace /scratch/"$name".trace || ok=0
    else
        ok=0
    fi
    check "$name" $ok
}
open_case usb6501-open "$(printf 'P0 driven=00 pins=00\nP1 driven=00 pins=00\nP2 driven=ff pins=a5')" \
    usb6501 --driven P2=ff:a5
open_case k8061-open "$(printf 'DI driven=00 pins=00\nDO driven=ff pins=3c')" k8061 --driven DO=00:3c

# Unplugged while a program has the device open: every later call fails
# with ENODEV.
for board in "usb6501 0" "k8061 3"; do
    set -- $board
    name=$1-unplug
    ok=1
    if board_start "$name" "$1"; then
        $dio "$board_dev" hold "$2" bits "$2" 0 0 >/scratch/"$name".out 2>/scratch/"$name".err &
        holder=$!
        holding /scratch/"$name".out $holder || { echo "$name: comedi-dio ended before it held the board"; ok=0; }
        board_stop
        detached "$board_dev"
        kill -TERM $holder
        status=0
        wait $holder || status=$?
        [ $status -eq 1 ] || { echo "$name: exit status $status"; ok=0; }
        echo "comedi-dio: bits: No such device (19)" >/scratch/expected.err
        same "$name: comedilib's error" /scratch/expected.err /scratch/"$name".err || ok=0
    else
        ok=0
    fi
    check "$name" $ok
done

# Another program holds the subdevice's lock: locking it fails with EBUSY,
# and an instruction on it with EACCES (comedi's answer to a file that is
# not the lock's holder), which leaves the pins as they were.
ok=1
if board_start usb6501-busy usb6501; then
    $dio "$board_dev" hold 0 >/scratch/usb6501-busy.holder 2>&1 &
    holder=$!
    holding /scratch/usb6501-busy.holder $holder || { echo "usb6501-busy: comedi-dio ended before it held the board"; ok=0; }
    $dio "$board_dev" lock 0 >/scratch/usb6501-busy.out 2>&1 && ok=0
    $dio "$board_dev" config 0 16 out bits 0 ff0000 ff0000 >>/scratch/usb6501-busy.out 2>&1 && ok=0
    # The other subdevice is not held.
    $dio "$board_dev" lock 1 >>/scratch/usb6501-busy.out 2>&1 || ok=0
    kill -TERM $holder
    wait $holder
    board_stop
    cat >/scratch/expected.out <<'END'
comedi-dio: lock: Device or resource busy (16)
comedi-dio: config out: Permission denied (13)
END
    same "usb6501-busy: comedilib's answers" /scratch/expected.out /scratch/usb6501-busy.out || ok=0
    [ ! -s /scratch/usb6501-busy.requests ] || { echo "usb6501-busy: requests were sent:"; cat /scratch/usb6501-busy.requests; ok=0; }
else
    ok=0
fi
check usb6501-busy $ok

# A user without rights on the device node cannot open it.
ok=1
if board_start usb6501-denied usb6501; then
    /opt/gpio/bin/as-user 65534:65534 $dio "$board_dev" info >/scratch/usb6501-denied.out 2>&1 && ok=0
    board_stop
    echo "comedi-dio: open $board_dev: Permission denied (13)" >/scratch/expected.out
    same "usb6501-denied: comedilib's answer" /scratch/expected.out /scratch/usb6501-denied.out || ok=0
else
    ok=0
fi
check usb6501-denied $ok

[ $failures -eq 0 ]
