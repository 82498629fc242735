# Not a test: a whole exerciser run on an FT4232H lent over USB/IP against
# the same run with the chip local, and how the run grows with the link's
# delay. y has a chip of its own and attaches x's with gpio-usbip; the
# delay is netem's on what y sends, so each round trip takes that much
# longer. Without the kernel's
# serial driver, whose requests would count too. Prints figures; fails only
# when a run fails.
ftdi_serial_driver=no
. /opt/gpio-test/ftdi-usb.sh
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
runs=10

case $GPIO_HOST in
x)
    lab_lend_to y || exit 1
    lab_receive done || exit 1
    emu_stop
    ;;
y)
    load_modules sch_netem || exit 1
    # time_runs <choice>: milliseconds per run, over $runs runs.
    time_runs() {
        start=$(lab_now)
        i=0
        while [ $i -lt $runs ]; do
            GPIO_FTDI_ADAPTERS=$1 LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/dev/null || exit 1
            i=$((i + 1))
        done
        echo $((($(lab_now) - start) * 10 / runs))
    }
    # One run counted by the chip: the library's transfers, wherever the chip is.
    emu_start local FT4232H --port 1 --serial LOCAL1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    GPIO_FTDI_ADAPTERS=serial:LOCAL1 LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/dev/null || exit 1
    emu_stop
    set -- $(grep '^transfers' /scratch/local.trace)
    transfers=$2
    emu_start local FT4232H --port 1 --serial LOCAL1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    local_ms=$(time_runs serial:LOCAL1)
    lab_next || exit 1
    lab_attach x "${lab_got#lent }" LENT1 || exit 1
    echo "lab-bench: one exerciser run on an FT4232H, $transfers USB transfers, ms per run over $runs runs (TCG)"
    echo "lab-bench:   where                       ms/run  more than local  per transfer  round trips (ms more per ms of delay)"
    printf 'lab-bench:   %-27s %6d\n' "local (vhci-hcd)" "$local_ms"
    for delay in 0 2 5 10 20; do
        if [ $delay -gt 0 ]; then
            /opt/gpio/bin/tc qdisc replace dev eth0 root netem delay ${delay}ms || exit 1
        fi
        ms=$(time_runs serial:LENT1)
        [ $delay -eq 0 ] && base_ms=$ms
        more=$((ms - local_ms))
        trips=-
        [ $delay -gt 0 ] && trips=$(((ms - base_ms) / delay))
        printf 'lab-bench:   %-27s %6d %16d %10d.%02d  %s\n' "USB/IP, round trip +$delay ms" "$ms" "$more" \
            $((more / transfers)) $((more * 100 / transfers % 100)) "$trips"
    done
    echo "lab-bench: every transfer waits for its answer: a run grows by one delay per round trip it makes"
    emu_stop
    lab_send x done
    ;;
esac
