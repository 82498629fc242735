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
# Exits 0 when the suite passed on every host, after printing the serial
# logs. Otherwise prints the failing log's tail (all of each is in
# <work dir>/[<host>/]serial.log) and exits 1.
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
        -append "console=ttyS0 quiet panic=-1 gpiotest=$suite $append" "$@" </dev/null
}

# judge <status> <log> <what>: the verdict of one VM from qemu's exit
# status. The VM writes 0 to the exit port for a pass and 1 for a failure;
# qemu exits with twice that plus one. Anything else is no verdict.
judge() {
    case $1 in
    1) return 0 ;;
    3) echo "run-suite: suite $suite failed $3" ;;
    124 | 137) echo "run-suite: no verdict $3: the VM was still running after $timeout s" ;;
    *) echo "run-suite: no verdict $3: qemu exited with status $1" ;;
    esac
    echo "--- last lines of $2"
    tail -n 100 "$2" | tr -d '\r'
    return 1
}

if [ -z "$hosts" ]; then
    status=0
    (boot "$work/serial.log" "" -net none) || status=$?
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
# Whether a VM started in the background still runs (an ended one stays a
# zombie until it is waited for).
running() {
    [ -r /proc/"$1"/stat ] && [ "$(sed 's/.*) \(.\).*/\1/' /proc/"$1"/stat)" != Z ]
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

failed=0
n=2
for host in $rest; do
    boot "$work/$host/serial.log" "gpiohost=$host gpiohosts=$list" \
        -netdev socket,id=lab,connect=127.0.0.1:$port -device e1000,netdev=lab,mac=52:54:00:00:02:0$n &
    pid=$!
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
