#!/bin/sh
# Boots the kernel that prepare-kernel.sh left, under qemu's software
# emulation, with a small initramfs: busybox, the modules prepared, the
# files of tests/kernel/vm, and the given programs with the shared
# libraries they load. The VM runs one suite and powers off; the suite's verdict comes
# back as qemu's exit status through isa-debug-exit.
#
#   run-suite.sh [--hosts "<host>..."] <kernel dir> <work dir> <suite> [<file>=<path in the VM>]...
#
# With --hosts, a lab: one VM per host, each running the suite with
# GPIO_HOST set to its name, all on one Ethernet link carried by qemu's
# socket network over the loopback address. The first host is up for the
# whole suite; the others come up one after another, each once the one
# before it has powered off (so a later host can take the place of one
# that went away).
#
# Each VM must start its suite within GPIO_VM_BOOT_TIMEOUT seconds (default
# 90) and end it within GPIO_VM_TIMEOUT (default 240). A VM whose kernel
# locks up panics (softlockup_panic) and stops qemu (panic=-1 with
# -no-reboot); one that never reaches its suite is stopped at the first
# bound, as a boot hang.
#
# Exits 0 when the suite passed on every host, after printing the serial
# logs. Otherwise prints the failing log's tail (all of each is in
# <work dir>/[<host>/]serial.log), and the kernel's own words on a lockup
# or panic, and exits 1.
set -eu

hosts=""
if [ "$1" = --hosts ]; then
    hosts=$2
    shift 2
fi
kernel=$1
work=$2
suite=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
timeout=${GPIO_VM_TIMEOUT:-240}
boot_timeout=${GPIO_VM_BOOT_TIMEOUT:-90}

for f in vmlinuz configfs.ko gpio-sim.ko; do
    [ -f "$kernel/$f" ] || { echo "run-suite: $kernel/$f missing: run prepare-kernel.sh first" >&2; exit 1; }
done

rm -rf "$work"
root=$work/root
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/scratch" "$root/opt/gpio-test"
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$kernel"/*.ko "$root/lib/modules/"
cp "$here/vm/init" "$root/init"
cp -R "$here/vm/." "$root/opt/gpio-test/"

# Copies a file to the same path inside the VM.
mirror() {
    mkdir -p "$root$(dirname "$1")"
    cp -L "$1" "$root$1"
}
for pair in "$@"; do
    from=${pair%%=*}
    to=${pair#*=}
    mkdir -p "$root$(dirname "$to")"
    cp -L "$from" "$root$to"
    # The libraries it loads, but never a libgpio: which one a program
    # gets in the VM is the test's choice, not the build machine's.
    for lib in $(ldd "$from" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
        case $lib in
        */libgpio.so*) ;;
        *) [ -e "$root$lib" ] || mirror "$lib" ;;
        esac
    done
done

(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# boot <log> <kernel arguments> <qemu arguments>...: one VM, to its end.
# It takes the place of the shell it runs in, so that a VM started in the
# background is the job that a signal reaches; call it in a subshell.
boot() {
    log=$1
    append=$2
    shift 2
    exec timeout -k 10 "$timeout" qemu-system-x86_64 -accel tcg -smp 2 -m 512 -display none -no-reboot -nodefaults \
        -serial "file:$log" -monitor none -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 quiet panic=-1 softlockup_panic=1 gpiotest=$suite $append" "$@" </dev/null
}

# Whether a VM started in the background still runs (an ended one stays a
# zombie until it is waited for).
running() {
    [ -r /proc/"$1"/stat ] && [ "$(sed 's/.*) \(.\).*/\1/' /proc/"$1"/stat)" != Z ]
}

# tail_of <log>: what the kernel said of a lockup or a panic, then the
# log's last lines.
tail_of() {
    [ -s "$1" ] || { echo "run-suite: $1 is empty: the VM wrote nothing"; return 0; }
    tr -d '\r' <"$1" | grep -E 'soft lockup|hard LOCKUP|blocked for more than|Kernel panic|BUG:|Oops' | head -n 5 |
        sed 's/^/run-suite: the kernel: /'
    echo "--- last lines of $1"
    tail -n 100 "$1" | tr -d '\r'
}

# booted <pid> <log> <what>: waits until the VM has started its suite
# (init's first line), or has ended. A VM still booting after
# $boot_timeout s is stopped, and that is a boot hang.
booted() {
    tries=0
    while running "$1" && ! grep -q '^gpio-test: running' "$2" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -ge $((boot_timeout * 10)) ]; then
            kill "$1" 2>/dev/null || :
            wait "$1" || :
            echo "run-suite: boot hang $3: the suite did not start within $boot_timeout s"
            tail_of "$2"
            return 1
        fi
        sleep 0.1
    done
}

# judge <status> <log> <what>: the verdict of one VM from qemu's exit
# status. The VM writes 0 to the exit port for a pass and 1 for a failure;
# qemu exits with twice that plus one. Anything else is no verdict: 0 is
# a reboot, which a panic makes, or qemu stopped by a signal.
judge() {
    case $1 in
    1) return 0 ;;
    3) echo "run-suite: suite $suite failed $3" ;;
    124 | 137) echo "run-suite: no verdict $3: the VM was still running after $timeout s" ;;
    0) echo "run-suite: no verdict $3: qemu ended with status 0 (the VM rebooted, as a panic does, or qemu was stopped)" ;;
    *) echo "run-suite: no verdict $3: qemu exited with status $1" ;;
    esac
    tail_of "$2"
    return 1
}

if [ -z "$hosts" ]; then
    (boot "$work/serial.log" "" -net none) &
    pid=$!
    booted $pid "$work/serial.log" "in the VM" || exit 1
    status=0
    wait $pid || status=$?
    judge $status "$work/serial.log" "in the VM" || exit 1
    tr -d '\r' <"$work/serial.log"
    exit 0
fi

# A lab. Whether a TCP port of the loopback address is taken, as listener
# or connection.
port_taken() {
    hex=$(printf '%04X' "$1")
    awk -v p=":$hex" 'NR > 1 && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
list=$(echo $hosts | tr ' ' ,)
first=${hosts%% *}
rest=${hosts#"$first"}
for host in $hosts; do
    mkdir -p "$work/$host"
done

# The first host listens; a port another program took meanwhile makes qemu
# fail at once, and the next one is tried.
port=$((20000 + $$ % 20000))
tries=0
while :; do
    while port_taken $port; do port=$((port + 1)); done
    boot "$work/$first/serial.log" "gpiohost=$first gpiohosts=$list" \
        -netdev socket,id=lab,listen=127.0.0.1:$port -device e1000,netdev=lab,mac=52:54:00:00:02:01 \
        2>"$work/$first/qemu.err" &
    first_pid=$!
    waited=0
    while running $first_pid && ! port_taken $port && [ $waited -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    running $first_pid && break
    tries=$((tries + 1))
    if [ $tries -ge 5 ] || ! grep -q 'in use' "$work/$first/qemu.err"; then
        cat "$work/$first/qemu.err"
        echo "run-suite: host $first did not come up"
        exit 1
    fi
    port=$((port + 1))
done
booted $first_pid "$work/$first/serial.log" "on host $first" || exit 1

failed=0
n=2
for host in $rest; do
    boot "$work/$host/serial.log" "gpiohost=$host gpiohosts=$list" \
        -netdev socket,id=lab,connect=127.0.0.1:$port -device e1000,netdev=lab,mac=52:54:00:00:02:0$n &
    pid=$!
    if ! booted $pid "$work/$host/serial.log" "on host $host"; then
        kill $first_pid 2>/dev/null || :
        wait $first_pid || :
        exit 1
    fi
    # The first host ends last: once it has ended, a host still running
    # waits for nothing but it, and gets 20 s to see that for itself.
    while running $pid && running $first_pid; do sleep 0.2; done
    grace=0
    while running $pid && [ $grace -lt 100 ]; do
        sleep 0.2
        grace=$((grace + 1))
    done
    status=0
    if running $pid; then
        kill $pid
        echo "run-suite: host $host stopped 20 s after host $first had ended"
    fi
    wait $pid || status=$?
    judge $status "$work/$host/serial.log" "on host $host" || failed=1
    n=$((n + 1))
done
status=0
wait $first_pid || status=$?
judge $status "$work/$first/serial.log" "on host $first" || failed=1
[ $failed -eq 0 ] || exit 1
for host in $hosts; do
    echo "--- host $host"
    tr -d '\r' <"$work/$host/serial.log"
done
