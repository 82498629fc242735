# A lab of two hosts, each with an FT4232H (ftdi-emu): x lends its chip
# (serial LENT1) over USB/IP with Debian's usbipd; y attaches it with
# Debian's usbip beside its own (LOCAL1) and runs the real gpio-exerciser
# on the FTDI libgpio, choosing the chip by serial number. Each run's
# report must be the simulated board's, byte for byte; the chosen chip's
# pins must follow the same trace as on a local bus, and the other chip's
# must not move. A chosen chip that is not there fails the open.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
expected=/opt/gpio-test/expected

# pins <name> <expected trace>: the chip's pin changes, without the
# transfer counts, are the expected ones.
pins() {
    grep -v '^transfers' /scratch/"$1".trace >/scratch/"$1".pins
    cmp -s "$2" /scratch/"$1".pins && return 0
    echo "$1: the pins differ (- expected, + actual):"
    diff "$2" /scratch/"$1".pins
    return 1
}

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    load_modules usbip-host || exit 1
    emu_start lent FT4232H --serial LENT1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    busid=$(sed -n 's/^ready //p' /scratch/lent.emu)
    lab_export "$busid" || exit 1
    lab_serve usbipd || exit 1
    lab_send y "lent $busid" || exit 1
    lab_receive done || exit 1
    emu_stop
    # Driven once: by y's run that chose it, and by no other.
    pins lent "$expected/ftdi-ft4232h.trace" && echo "ok: lent ($(grep '^transfers' /scratch/lent.trace))"
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    emu_start local FT4232H --port 1 --serial LOCAL1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    lab_next || exit 1
    usbip attach -r x -b "${lab_got#lent }" || exit 1
    lab_wait_adapter LENT1 || exit 1
    failures=0
    # gpio-adapters sees both, and where each comes from. The local chip is
    # emulated on vhci-hcd too, which usbip attach never recorded: no host.
    tab=$(printf '\t')
    for serial in LENT1 LOCAL1; do
        file=$(grep -lx $serial /sys/bus/usb/devices/*/serial)
        dev=${file%/serial}
        echo "${dev##*/}$tab$serial"
    done >/scratch/paths
    {
        echo "FT4232H${tab}LENT1$tab$(sed -n 's/\tLENT1$//p' /scratch/paths)${tab}usbip x ${lab_got#lent }${tab}ftdi_sio"
        echo "FT4232H${tab}LOCAL1$tab$(sed -n 's/\tLOCAL1$//p' /scratch/paths)${tab}usbip - -${tab}ftdi_sio"
    } | sort >/scratch/adapters.expected
    /opt/gpio/bin/gpio-adapters | sort >/scratch/adapters.out
    if cmp -s /scratch/adapters.expected /scratch/adapters.out; then
        echo "ok: gpio-adapters"
    else
        echo "gpio-adapters: (- expected, + actual)"
        diff /scratch/adapters.expected /scratch/adapters.out
        failures=$((failures + 1))
    fi
    # run <name> <choice> <expected report>
    run() {
        GPIO_FTDI_ADAPTERS=$2 LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser \
            >/scratch/"$1".out 2>/scratch/"$1".err
        rc=$?
        if check_run "$1" "$3"; then echo "ok: $1"; else failures=$((failures + 1)); fi
    }
    run remote "serial:LENT1" "$expected/board.out"
    # Not a pin of the local chip moved.
    [ ! -s /scratch/local.trace ] || { echo "remote: the local chip was driven:"; cat /scratch/local.trace; failures=$((failures + 1)); }
    run local "serial:LOCAL1" "$expected/board.out"
    run absent "serial:NOTHERE serial:LOCAL1" "$expected/ftdi-absent.out"
    lab_send x done || exit 1
    emu_stop
    pins local "$expected/ftdi-ft4232h.trace" || failures=$((failures + 1))
    [ $failures -eq 0 ]
    ;;
esac
