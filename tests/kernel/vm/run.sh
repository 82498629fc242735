# Shell helpers for the suites: modules of the prepared kernel, and the
# verdict on a run of the real exerciser.

# load_modules <module>...: loads them in that order; says which one failed.
load_modules() {
    for module in "$@"; do
        insmod /lib/modules/"$module".ko || { echo "cannot load $module"; return 1; }
    done
}

# check_run <name> <expected report>: the run that left its exit status in
# rc, its report in /scratch/<name>.out and its standard error in
# /scratch/<name>.err exited 0, wrote nothing on standard error and gave
# the expected report byte for byte. Says what differs; fails if anything
# does.
check_run() {
    ok=1
    [ "$rc" -eq 0 ] || { echo "$1: exit status $rc"; ok=0; }
    [ -s /scratch/"$1".err ] && { echo "$1: standard error:"; cat /scratch/"$1".err; ok=0; }
    if ! cmp -s "$2" /scratch/"$1".out; then
        echo "$1: the report differs (- expected, + actual):"
        diff "$2" /scratch/"$1".out
        ok=0
    fi
    [ $ok -eq 1 ]
}

# wait_until <seconds> <command>...: runs the command every 0.1 s until it
# succeeds; fails once <seconds> have passed without that.
wait_until() {
    tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# has_chip_on_hid: whether a HID device (hid-cp2112's) has registered a
# GPIO chip.
has_chip_on_hid() {
    ls /sys/bus/hid/devices/*/gpiochip* >/dev/null 2>&1
}

# wait_ready <name> <pid> <output>: waits up to 30 s until the emulator of
# that process id has printed its "ready" line into the output file; fails,
# saying why, if it ends first or takes longer.
wait_ready() {
    tries=0
    while ! grep -q '^ready' "$3"; do
        kill -0 "$2" 2>/dev/null || { echo "$1: the emulator ended"; return 1; }
        tries=$((tries + 1))
        [ $tries -lt 600 ] || { echo "$1: the emulator was not ready after 30 s"; return 1; }
        sleep 0.05
    done
}
