# The real gpio-exerciser on the comedi libgpio, put first on the loader's
# path as a user would, against the emulated boards on the kernel's own
# comedi drivers: its report must match byte for byte, the pins at the
# board must follow the expected trace, and opening must change nothing.
# Then the faults: the board pulled out in the middle of a run (13 from
# then on), a device node the user may not open (12), a subdevice another
# program holds (11).
. /opt/gpio-test/comedi-usb.sh
. /opt/gpio-test/run.sh
expected=/opt/gpio-test/expected
failures=0

# exercise <name> [<as-user argument>]: runs the exerciser, its report to
# /scratch/<name>.out; rc is its exit status.
exercise() {
    if [ -n "${2:-}" ]; then
        LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/as-user "$2" /opt/gpio/bin/gpio-exerciser \
            >/scratch/"$1".out 2>/scratch/"$1".err
    else
        LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    fi
    rc=$?
}

# board_case <name> [<as-user argument>] -- <comedi-emu arguments>...: the
# exerciser on one emulated board; its report must be expected/<name>.out
# and the board's pins must follow expected/<name>.trace.
board_case() {
    name=$1
    user=""
    [ "$2" = -- ] || { user=$2; shift; }
    shift 2
    if ! board_start "$name" "$@"; then
        failures=$((failures + 1))
        return
    fi
    [ -z "$user" ] || chmod 0600 "$board_dev"
    exercise "$name" "$user"
    board_stop
    bad=0
    check_run "$name" "$expected/$name.out" || bad=1
    same "$name: the pins" "$expected/$name.trace" /scratch/"$name".trace || bad=1
    if [ $bad -eq 0 ]; then echo "ok: $name ($(tail -n 1 /scratch/"$name".trace))"; else failures=$((failures + 1)); fi
}

# No comedi device: the exerciser prints nothing.
exercise no-board
check_run no-board /dev/null && echo "ok: no-board" || failures=$((failures + 1))

# The USB-6501: A, B and C are P0, P1 and P2; D is missing. A reads C's
# pins, B sees 3d from outside.
board_case comedi-usb6501-exerciser -- usb6501 --wire P0=P2 --inputs P1=3d
# The K8061: A is DI, C is DO, B and D are missing. DI reads DO's pins.
board_case comedi-k8061-exerciser -- k8061 --wire DI=DO

# Pulled out after its first port write (a SET_PORT_DIR per line, then
# WRITE_PORT and three READ_PORTs): every later call answers 13.
board_case comedi-usb6501-unplug -- usb6501 --wire P0=P2 --unplug-after 12
board_case comedi-k8061-unplug -- k8061 --wire DI=DO --unplug-after 2

# A user who may not open the device node: the open answers 12, and the
# board hears nothing.
board_case comedi-usb6501-denied 65534:65534 -- usb6501

# Opening and closing send nothing, on a board whose outputs an earlier
# run left driven (through comedilib: the kernel's driver then knows them
# as outputs).
ok=1
if board_start comedi-usb6501-open usb6501; then
    /opt/gpio/bin/comedi-dio "$board_dev" config 0 16 out config 0 23 out bits 0 ff0000 810000 >/dev/null || ok=0
    requests=$(wc -l </scratch/comedi-usb6501-open.requests)
    pins=$(wc -l </scratch/comedi-usb6501-open.trace)
    /opt/gpio/bin/comedi-bench open /opt/gpio/comedi/libgpio.so.1 >/scratch/comedi-usb6501-open.out || ok=0
    board_stop
    echo "scan 0 count 1 open 0 close 0" >/scratch/expected.out
    same "comedi-usb6501-open: the library's answers" /scratch/expected.out /scratch/comedi-usb6501-open.out || ok=0
    sed -n "$((requests + 1)),\$p" /scratch/comedi-usb6501-open.requests >/scratch/open.requests
    [ ! -s /scratch/open.requests ] || { echo "comedi-usb6501-open: sent:"; cat /scratch/open.requests; ok=0; }
    # Only the count of transfers follows the pins the run found.
    sed -n "$((pins + 1)),\$p" /scratch/comedi-usb6501-open.trace | grep -v '^transfers' >/scratch/open.trace
    [ ! -s /scratch/open.trace ] || { echo "comedi-usb6501-open: the pins changed:"; cat /scratch/open.trace; ok=0; }
else
    ok=0
fi
check_ok() {
    if [ "$2" -eq 1 ]; then echo "ok: $1"; else failures=$((failures + 1)); fi
}
check_ok comedi-usb6501-open $ok

# Another program holds the subdevice: the open answers 11, and the board
# hears nothing.
ok=1
if board_start comedi-usb6501-busy usb6501; then
    /opt/gpio/bin/comedi-dio "$board_dev" hold 0 >/scratch/holder.out 2>&1 &
    holder=$!
    wait_until 10 grep -q '^held' /scratch/holder.out || ok=0
    exercise comedi-usb6501-busy
    kill -TERM $holder
    wait $holder
    board_stop
    held=$ok
    check_run comedi-usb6501-busy "$expected/comedi-usb6501-busy.out" && ok=$held
    [ ! -s /scratch/comedi-usb6501-busy.requests ] || { echo "comedi-usb6501-busy: requests were sent"; ok=0; }
else
    ok=0
fi
check_ok comedi-usb6501-busy $ok

# A map over both boards, named by their board names: A reads C's pins on
# the USB-6501, B reads D's on the K8061, as the simulated board wires
# them, so the report is that board's; each board gets only its own bits.
cat >/scratch/two-boards.map <<'END'
[two-boards]
A = ni6501 0-7
B = "K8061 (VM140)" 0-7
C = ni6501 16-23
D = "K8061 (VM140)" 8-15
END
ok=1
if board_start map-usb6501 usb6501 --wire P0=P2 && usb6501_pid=$board_pid &&
    board_start map-k8061 k8061 --port 1 --wire DI=DO; then
    GPIO_COMEDI_PORTS=/scratch/two-boards.map exercise map
    kill -TERM $board_pid $usb6501_pid
    wait $board_pid $usb6501_pid
    held=1
    check_run map "$expected/board.out" || held=0
    ok=$held
    same "map: the USB-6501's pins" "$expected/comedi-map-usb6501.trace" /scratch/map-usb6501.trace || ok=0
    same "map: the K8061's pins" "$expected/comedi-map-k8061.trace" /scratch/map-k8061.trace || ok=0
else
    ok=0
fi
check_ok map $ok

[ $failures -eq 0 ]
