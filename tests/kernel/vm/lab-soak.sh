# Not a test: a soak over USB/IP. x lends an FT4232H with gpio-usbip
# usbipd; y attaches it with gpio-usbip attach and runs the exerciser 200
# times, with a 20 ms delay on what it sends (as kernel.lab.cut). In each
# tenth of the runs one, chosen at random, is cut at a random point of the
# run: y's link goes down, and comes up again once the run has ended and
# y has let the chip go. For
# each cut run y prints when the run ended after its cut and x when it had
# the chip back; then the maximum and the 99th percentile over the cuts (nearest rank: with 20 cuts, the
# largest).
# Both hosts' open descriptors, memory, vhci-hcd ports and processes are sampled
# at the start, after half the runs and at the end, to show what grows.
# Prints figures; fails only when the lab itself breaks (an attach, a
# message, a run that never ends).
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
runs=200
block=10 # one run cut in every block of this many

# sample: this host's open file descriptors, memory, vhci-hcd ports in use and
# processes, on one line.
sample() {
    files=$(ls /proc/[0-9]*/fd 2>/dev/null | grep -c '^[0-9]')
    available=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo)
    slab=$(sed -n 's/^Slab: *\([0-9]*\) kB/\1/p' /proc/meminfo)
    # A port's line: hub, port, state (004 free), speed, device, socket, busid.
    ports=$(cat /sys/devices/platform/vhci_hcd.*/status* 2>/dev/null | awk '$3 ~ /^[0-9]+$/ && $3 != "004"' | wc -l)
    processes=$(ls -d /proc/[0-9]* | wc -l)
    usbipd=0
    for pid in $(pidof usbipd); do
        usbipd=$((usbipd + $(ls /proc/"$pid"/fd | wc -l)))
    done
    echo "$files $available $slab $ports $processes $usbipd"
}

# percentile <p> <file of numbers>: the nearest-rank p-th percentile.
percentile() {
    sort -n "$2" | awk -v p="$1" '{ v[NR] = $1 } END { r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r] }'
}

case $GPIO_HOST in
x)
    ftdi_serial_driver=no
    . /opt/gpio-test/ftdi-usb.sh
    lab_lend_to y || exit 1
    while lab_next; do
        case $lab_got in
        "sample "*) lab_send y "sample $(sample)" || exit 1 ;;
        "cut "*)
            # Told just before the cut: the time from here bounds the
            # time from the cut.
            if lab_wait_freed "$busid" "$(lab_now)"; then
                lab_send y "freed $lab_freed" || exit 1
            else
                lab_send y "freed none" || exit 1
            fi
            ;;
        done) break ;;
        *)
            echo "x: got '$lab_got'"
            exit 1
            ;;
        esac
    done
    emu_stop
    ;;
y)
    . /opt/gpio-test/ftdi-usb.sh
    load_modules sch_netem || exit 1
    /opt/gpio/bin/tc qdisc add dev eth0 root netem delay 20ms || exit 1
    lab_next || exit 1
    busid=${lab_got#lent }
    lab_attach x "$busid" LENT1 || exit 1
    sed 's/status-[-0-9]*/status-S/; s/data-[0-9a-f]*/data-X/' /opt/gpio-test/expected/board.out >/scratch/board.shape
    : >/scratch/ended
    : >/scratch/freed
    : >/scratch/samples

    # take_samples <when>: both hosts' figures, into /scratch/samples.
    take_samples() {
        echo "y $1 $(sample)" >>/scratch/samples
        lab_send x "sample $1" || return 1
        lab_next || return 1
        echo "x $1 ${lab_got#sample }" >>/scratch/samples
    }

    # gone <serial>: no USB device of that serial number is left.
    gone() {
        ! grep -qsx "$1" /sys/bus/usb/devices/*/serial
    }

    take_samples start || exit 1
    i=1
    bad=0
    whole=0
    cuts=0
    before=0
    span=0
    while [ $i -le $runs ]; do
        # The run of this block that is cut.
        [ $(((i - 1) % block)) -eq 0 ] && cut_at=$((i + RANDOM % block))
        if [ $i -ne $cut_at ] || [ $span -eq 0 ]; then
            begin=$(lab_now)
            LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/soak.out 2>/scratch/soak.err
            rc=$?
            # The cut's point is drawn from the last whole run's time.
            span=$(($(lab_now) - begin))
            if ! check_run soak /opt/gpio-test/expected/board.out >/scratch/soak.why; then
                echo "lab-soak: run $i:"
                cat /scratch/soak.why
                bad=$((bad + 1))
            fi
            [ $i -eq $cut_at ] && cut_at=$((cut_at + 1)) # the first run is never cut: draw it again
        else
            point=$((RANDOM % span))
            begin=$(lab_now)
            LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/soak.out 2>/scratch/soak.err &
            pid=$!
            while [ $(($(lab_now) - begin)) -lt $point ]; do sleep 0.01; done
            lab_send x "cut $i" || exit 1
            ip link set eth0 down
            start=$(lab_now)
            running=yes
            lab_alive $pid || running=no
            cuts=$((cuts + 1))
            while lab_alive $pid && [ $(($(lab_now) - start)) -le 6000 ]; do
                sleep 0.05
            done
            ended=$(($(lab_now) - start))
            [ $ended -le 6000 ] || { echo "lab-soak: run $i still runs 60 s after its cut"; exit 1; }
            wait $pid
            rc=$?
            sed 's/status-[-0-9]*/status-S/; s/data-[0-9a-f]*/data-X/' /scratch/soak.out >/scratch/soak.shape
            # Whole: every line of a run, or a failed open's one line.
            report=whole
            if [ $rc -ne 0 ] || [ -s /scratch/soak.err ]; then
                report="NOT whole (exit status $rc)"
            elif grep -Eqx 'Error -?[0-9]+' /scratch/soak.out && [ "$(wc -l </scratch/soak.out)" -eq 1 ]; then
                report="whole, the open failed: $(cat /scratch/soak.out)"
            elif ! cmp -s /scratch/board.shape /scratch/soak.shape; then
                report="NOT whole"
            fi
            case $report in
            whole*) whole=$((whole + 1)) ;;
            *) sed 's/^/lab-soak:   /' /scratch/soak.out ;;
            esac
            # A run that had ended before its cut says nothing of the cut.
            if [ $running = no ]; then
                report="$report, ended before the cut"
                before=$((before + 1))
            else
                echo $ended >>/scratch/ended
            fi
            # The cut lasts until y has given the chip up too: a run that
            # ended before it leaves the chip attached, and idle, until
            # keepalive finds the silence.
            wait_until 60 gone LENT1 || { echo "lab-soak: the cut chip is still on y after 60 s"; exit 1; }
            ip link set eth0 up
            lab_next || exit 1
            freed=${lab_got#freed }
            echo "$freed" >>/scratch/freed
            [ "$freed" = none ] || freed="$(lab_seconds "$freed") s"
            echo "lab-soak: run $i cut $(lab_seconds $((start - begin))) s in: ended $(lab_seconds $ended) s after the cut, report $report; x had the chip back after $freed"
            lab_attach x "$busid" LENT1 || exit 1
        fi
        [ $i -eq $((runs / 2)) ] && { take_samples middle || exit 1; }
        i=$((i + 1))
    done
    take_samples end || exit 1
    lab_send x done || exit 1

    echo "lab-soak: $runs runs of the exerciser on an FT4232H lent by x over USB/IP (gpio-usbip, 5 s), round trip +20 ms, TCG"
    echo "lab-soak: $((runs - cuts)) runs not cut: $bad of them wrong (the simulated board's report byte for byte, exit status 0)"
    counted=$(wc -l </scratch/ended)
    echo "lab-soak: $cuts runs cut at a random point of the last whole run's time: reports whole $whole/$cuts, $before ended before the cut"
    if [ "$counted" -gt 0 ]; then
        echo "lab-soak:   the run's end after its cut, over $counted: max $(lab_seconds "$(percentile 100 /scratch/ended)") s, p99 $(lab_seconds "$(percentile 99 /scratch/ended)") s, median $(lab_seconds "$(percentile 50 /scratch/ended)") s"
    fi
    back=$(grep -cv none /scratch/freed)
    echo "lab-soak:   x had the chip back after $back of $cuts cuts"
    if [ "$back" -gt 0 ]; then
        grep -v none /scratch/freed >/scratch/freed.cs
        echo "lab-soak:   x's time to have it back, from just before the cut: max $(lab_seconds "$(percentile 100 /scratch/freed.cs)") s, p99 $(lab_seconds "$(percentile 99 /scratch/freed.cs)") s"
    fi
    echo "lab-soak: host when    files  MemAvailable kB  Slab kB  vhci ports  processes  usbipd's files"
    while read -r host when files available slab ports processes usbipd; do
        printf 'lab-soak: %-4s %-7s %5s %16s %8s %11s %10s %15s\n' "$host" "$when" "$files" "$available" "$slab" "$ports" "$processes" "$usbipd"
    done </scratch/samples
    ;;
esac
