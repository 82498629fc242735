#!/bin/sh
# Boots the kernel that prepare-kernel.sh left, under qemu's software
# emulation, with a small initramfs: busybox, the modules prepared, the
# files of tests/kernel/vm, and the given programs with the shared
# libraries they load. The VM runs one suite and powers off; the suite's
# verdict comes back as qemu's exit status through isa-debug-exit.
#
#   run-suite.sh <kernel dir> <work dir> <suite> [<file>=<path in the VM>]...
#
# Exits 0 when the suite passed, after printing the serial log. Otherwise
# prints the log's tail (all of it is in <work dir>/serial.log) and exits 1.
set -eu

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

log=$work/serial.log
status=0
timeout -k 10 "$timeout" qemu-system-x86_64 -accel tcg -smp 2 -m 512 -display none -no-reboot -nodefaults \
    -serial "file:$log" -monitor none -net none -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 gpiotest=$suite" </dev/null || status=$?

# The VM writes 0 to the exit port for a pass and 1 for a failure; qemu
# exits with twice that plus one. Anything else is no verdict.
case $status in
1)
    tr -d '\r' <"$log"
    exit 0
    ;;
3) echo "run-suite: suite $suite failed in the VM" ;;
124 | 137) echo "run-suite: no verdict: the VM was still running after $timeout s" ;;
*) echo "run-suite: no verdict: qemu exited with status $status" ;;
esac
echo "--- last lines of $log"
tail -n 100 "$log" | tr -d '\r'
exit 1
