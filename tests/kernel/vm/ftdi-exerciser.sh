# The real gpio-exerciser on the FTDI libgpio, put first on the loader's
# path as a user would, against emulated chips: its report must match byte
# for byte, and the pins as the chip saw them after every call must match
# the expected trace.
. /opt/gpio-test/ftdi-usb.sh
failures=0
expected=/opt/gpio-test/expected

# report <name> <expected report>: runs the exerciser and compares.
report() {
    LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    rc=$?
    ok=1
    [ $rc -eq 0 ] || { echo "$1: exit status $rc"; ok=0; }
    [ -s /scratch/"$1".err ] && { echo "$1: standard error:"; cat /scratch/"$1".err; ok=0; }
    if ! cmp -s "$2" /scratch/"$1".out; then
        echo "$1: the report differs (- expected, + actual):"
        diff "$2" /scratch/"$1".out
        ok=0
    fi
}

# chip_case <name> <expected report> <ftdi-emu arguments>...: the exerciser
# on one emulated chip; its pins must follow expected/<name>.trace.
chip_case() {
    name=$1
    out=$2
    shift 2
    if ! emu_start "$name" "$@"; then
        failures=$((failures + 1))
        return
    fi
    report "$name" "$out"
    # Closed: every channel is the serial driver's again.
    dev=$(sed -n 's/^ready //p' /scratch/"$name".emu)
    channels=$(ls -d /sys/bus/usb/devices/"$dev":1.* | wc -l)
    ttys=$(ls -d /sys/bus/usb/devices/"$dev":1.*/ttyUSB* 2>/dev/null | wc -l)
    [ "$ttys" -eq "$channels" ] || { echo "$name: $ttys serial ports for $channels channels after the run"; ok=0; }
    emu_stop
    grep -v '^transfers' /scratch/"$name".trace >/scratch/"$name".pins
    if ! cmp -s "$expected/$name.trace" /scratch/"$name".pins; then
        echo "$name: the pins differ (- expected, + actual):"
        diff "$expected/$name.trace" /scratch/"$name".pins
        ok=0
    fi
    if [ $ok -eq 1 ]; then echo "ok: $name ($(grep '^transfers' /scratch/"$name".trace))"; else failures=$((failures + 1)); fi
}

# No adapter: the exerciser prints nothing.
report no-adapter /dev/null
if [ $ok -eq 1 ]; then echo "ok: no-adapter"; else failures=$((failures + 1)); fi
# ... and with GPIO_DEBUG=1 the library says where it looked: the USB/IP
# controllers' 16 root hubs, and no FTDI device among them.
GPIO_DEBUG=1:/scratch/no-adapter.debug LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/dev/null 2>&1
echo "# libgpio ftdi: GPIO_ScanInterface count=ptr -> 0 count=0: no FTDI device among the 16 on USB" >/scratch/expected.debug
if cmp -s /scratch/expected.debug /scratch/no-adapter.debug; then
    echo "ok: no-adapter-debug"
else
    echo "no-adapter-debug: the scan's line differs (- expected, + actual):"
    diff /scratch/expected.debug /scratch/no-adapter.debug
    failures=$((failures + 1))
fi

# Wired as the simulated board is: port A reads port C's pins, B reads D's.
# The report is the board's, byte for byte.
chip_case ftdi-ft4232h "$expected/board.out" FT4232H --wire ADBUS=CDBUS --wire BDBUS=DDBUS
chip_case ftdi-ft2232h "$expected/board.out" FT2232H --wire ADBUS=BDBUS --wire ACBUS=BCBUS
# One channel: ports C and D have no lines; A and B read their pulls.
chip_case ftdi-ft232h "$expected/ftdi-ft232h.out" FT232H --pull ADBUS=3c --pull ACBUS=81

[ $failures -eq 0 ]
