# Not a test: counts the USB transfers of one exerciser run on the FTDI
# libgpio, as the emulated chip answers them, and times runs. Without the
# kernel's serial driver, whose own requests when it takes the chip back
# would count too. Prints figures; fails only when a run fails.
ftdi_serial_driver=no
. /opt/gpio-test/ftdi-usb.sh

# Time since boot; busybox's date has no finer unit than the second.
centiseconds() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}" | sed 's/^0*//'
}

# run <chip> <ftdi-emu arguments>...: one counted run, then timed runs.
run() {
    chip=$1
    emu_start bench "$@" || exit 1
    args="$*"
    LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/bench.out || exit 1
    emu_stop
    set -- $(grep '^transfers' /scratch/bench.trace)
    counted="$2 $4 $6 $8"
    # shellcheck disable=SC2086 # the emulator's arguments, none with a space
    emu_start bench $args || exit 1
    start=$(centiseconds)
    i=0
    while [ $i -lt 20 ]; do
        LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/dev/null || exit 1
        i=$((i + 1))
    done
    end=$(centiseconds)
    emu_stop
    # shellcheck disable=SC2086 # four numbers
    printf 'ftdi-bench:   %-8s %5s %8s %9s %8s %9d\n' "$chip" $counted $(((end - start) * 10 / 20))
}

echo "ftdi-bench: USB transfers in one exerciser run (open, 14 port and bit operations, close)"
echo "ftdi-bench:   chip       all  control  bulk-out  bulk-in  ms/run (TCG)"
run FT4232H --wire ADBUS=CDBUS --wire BDBUS=DDBUS
run FT2232H --wire ADBUS=BDBUS --wire ACBUS=BCBUS
run FT232H
echo "ftdi-bench: minimum for the 14 operations: 14; a bit-bang write that turns lines to outputs"
echo "ftdi-bench: adds its direction (FT4232H: 2 in a run), an MPSSE read its answer (6 in a run)."
echo "ftdi-bench: Open and close: libftdi's reset and baud rate and our bit mode per channel, and"
echo "ftdi-bench: the MPSSE's pins-to-inputs command; a bit-mode reset per channel at close."
