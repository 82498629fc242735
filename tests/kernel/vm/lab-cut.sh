# The network cut in the middle of a run: x lends an FT4232H with
# gpio-usbip usbipd, y attaches it with gpio-usbip attach and runs the
# exerciser; when the chip has seen both of port D's patterns, it stops
# answering until y has been told, and y's link goes down: a loaded
# machine cannot let the run go on past the cut's point while the message
# is on its way. Both connections are bounded (GPIO_USBIP_TIMEOUT_MS, 5 s
# here): the run on y must end within 10 s of the cut with its report
# whole, every call after the cut answering an error, exit status 0; x
# must have the chip available again within 10 s. Then the same again,
# with the exerciser killed at the cut: it must be gone within 10 s.
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
bound=1000 # centiseconds: the promise, twice the connections' timeout

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    load_modules usbip-host || exit 1
    lab_lend lent FT4232H --serial LENT1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || exit 1
    failures=0
    for round in run kill; do
        lines=$(wc -l </scratch/lent.trace)
        # After a cut, once usbipd lends the chip again, as y's attach will
        # find it.
        lab_wait_lent "$busid" || exit 1
        lab_send y "lent $busid" || exit 1
        # Port D's two patterns: 4 lines of the trace, 2 per write.
        lab_wait_lines /scratch/lent.trace $((lines + 8)) || exit 1
        kill -STOP $emu_pid
        lab_send y cut || { kill -CONT $emu_pid; exit 1; }
        # y has it and cuts now: the transfer held gets its answer, which
        # reaches y only while the link is still up, so the run gets one
        # call past the point at most.
        start=$(lab_now)
        kill -CONT $emu_pid
        lab_wait_freed "$busid" "$start" || exit 1
        echo "lab-cut: $round: x had the chip back $(lab_seconds $lab_freed) s after the cut"
        [ "$lab_freed" -le $bound ] || { echo "lab-cut: $round: later than 10 s"; failures=$((failures + 1)); }
        lab_receive "done $round" || exit 1
    done
    emu_stop
    [ $failures -eq 0 ]
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    load_modules sch_netem || exit 1
    # 20 ms more on each round trip: a run then takes long enough to be cut
    # in its middle.
    /opt/gpio/bin/tc qdisc add dev eth0 root netem delay 20ms || exit 1
    failures=0
    for round in run kill; do
        lab_next || exit 1
        lab_attach x "${lab_got#lent }" LENT1 || exit 1
        LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/$round.out 2>/scratch/$round.err &
        pid=$!
        lab_receive cut || exit 1
        # First the message's close to x, or x's messenger waits for it
        # until the link is up again, and holds the chip's answers as long.
        lab_closed || exit 1
        ip link set eth0 down
        start=$(lab_now)
        [ $round = kill ] && kill -KILL $pid
        while lab_alive $pid && [ $(($(lab_now) - start)) -le 6000 ]; do
            sleep 0.05
        done
        ended=$(($(lab_now) - start))
        if [ $ended -gt 6000 ]; then
            # Stuck in the kernel, where waiting for it would hang the suite.
            echo "lab-cut: $round: the exerciser still runs 60 s after the cut"
            exit 1
        fi
        wait $pid
        rc=$?
        echo "lab-cut: $round: the exerciser ended $(lab_seconds $ended) s after the cut, exit status $rc"
        ok=1
        [ $ended -le $bound ] || { echo "lab-cut: $round: later than 10 s"; ok=0; }
        if [ $round = run ]; then
            [ $rc -eq 0 ] || ok=0
            [ -s /scratch/run.err ] && { echo "lab-cut: standard error:"; cat /scratch/run.err; ok=0; }
            # The report is whole, the same lines as a full run's but for
            # the statuses and bytes; the last calls, past the cut, failed.
            sed 's/status-[-0-9]*/status-S/; s/data-[0-9a-f]*/data-X/' /scratch/run.out >/scratch/run.shape
            sed 's/status-[-0-9]*/status-S/; s/data-[0-9a-f]*/data-X/' /opt/gpio-test/expected/board.out >/scratch/board.shape
            cmp -s /scratch/board.shape /scratch/run.shape || {
                echo "lab-cut: the report is not whole:"
                cat /scratch/run.out
                ok=0
            }
            tail -n 4 /scratch/run.out | grep -q 'BitTest #7 Port B: status-13$' || {
                echo "lab-cut: the last bit test did not answer 13 (device gone):"
                cat /scratch/run.out
                ok=0
            }
            sed -n 's/^/lab-cut:   /p' /scratch/run.out | grep -v ':   $'
        fi
        [ $ok -eq 1 ] || failures=$((failures + 1))
        # The chip is gone from y; a new attach takes it again.
        ip link set eth0 up
        lab_send x "done $round" || exit 1
    done
    [ $failures -eq 0 ]
    ;;
esac
