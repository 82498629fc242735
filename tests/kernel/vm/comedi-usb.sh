# Shell helpers for the comedi suites: the USB core, the USB/IP host
# controller, the comedi core and the drivers of the two emulated boards,
# from the modules of Debian's image, and emulated boards on that controller
# (comedi-emu, tests/vhci/comedi). A suite that sets comedi_drivers=no
# before sourcing this goes without comedi: a host that only lends boards.

. /opt/gpio-test/run.sh

modules="usb-common usbcore usbip-core vhci-hcd"
[ "${comedi_drivers:-yes}" = no ] || modules="$modules comedi comedi_usb ni_usb6501 vmk80xx"
# shellcheck disable=SC2086 # module names, none with a space
load_modules $modules || exit 1

# board_start <name> <comedi-emu arguments>...: plugs a board in, tracing its
# pins to /scratch/<name>.trace and its requests to /scratch/<name>.requests,
# and waits until the kernel's driver has it. Sets board_pid, board_usb (its
# USB device) and board_dev (its comedi device, /dev/comediN, or /dev/-
# with --remote).
board_start() {
    name=$1
    shift
    /opt/gpio/bin/comedi-emu "$@" --trace /scratch/"$name".trace --requests /scratch/"$name".requests \
        >/scratch/"$name".emu &
    board_pid=$!
    wait_ready "$name" $board_pid /scratch/"$name".emu || return 1
    board_usb=$(sed -n 's/^ready \([^ ]*\) .*/\1/p' /scratch/"$name".emu)
    board_dev=/dev/$(sed -n 's/^ready [^ ]* \(.*\)/\1/p' /scratch/"$name".emu)
    # devtmpfs makes the node as the driver registers the device (none for
    # a board lent to another host), however long that takes under load.
    while [ "$board_dev" != /dev/- ] && [ ! -c "$board_dev" ]; do
        sleep 0.05
    done
}

# detached <device>: waits until comedi has let the unplugged board of
# /dev/comediN go, which it does before it removes the node: from then on
# every call on a file still open on it fails, however long the kernel took
# under load (the emulator waits only so long for the USB device to go).
detached() {
    while [ -e "$1" ]; do
        sleep 0.05
    done
}

# holding <file> <pid>: waits until the comedi-dio of pid says in file that
# it holds the device, however long that takes; false if it ended first
# (file then says why).
holding() {
    until grep -q '^held' "$1"; do
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
}

# board_stop: unplugs the board that board_start plugged in, and waits for
# it.
board_stop() {
    kill -TERM $board_pid
    wait $board_pid
}

# same <what> <expected file> <actual file>: whether they match; if not,
# says so with the difference.
same() {
    cmp -s "$2" "$3" && return 0
    echo "$1 differ (- expected, + actual):"
    diff "$2" "$3"
    return 1
}

# The USB-6501's requests (ni_usb6501.c), as the requests file spells them.
req_dir() { echo "00 01 00 18 00 14 01 12 02 10 00 00 00 05 $1 $2 $3 00 05 00 00 00 00 00"; }
req_write() { echo "00 01 00 14 00 10 01 0f 02 10 00 00 00 03 0$1 00 03 $2 00 00"; }
req_read() { echo "00 01 00 10 00 0c 01 0e 02 10 00 00 00 03 0$1 00"; }
# One bits instruction: the ports it writes, then all three read back.
req_reads() { req_read 0; req_read 1; req_read 2; }

# The USB-6501 of usb6501_run: P0 reads P2's pins, P1 sees a5 from outside
# (comedi-emu's arguments).
usb6501_board="--wire P0=P2 --inputs P1=a5"

# usb6501_run <device>: through comedilib, lines 16-23 made outputs one by
# one, written as a port (55) and as a bit (bit 16 cleared), then read.
usb6501_run() {
    /opt/gpio/bin/comedi-dio "$1" info config 0 16 out config 0 17 out config 0 18 out config 0 19 out \
        config 0 20 out config 0 21 out config 0 22 out config 0 23 out \
        bits 0 ff0000 550000 bits 0 010000 000000 bits 0 0 0
}

# usb6501_check <name>: the requests the board got from usb6501_run and
# its pins are the expected ones.
usb6501_check() {
    {
        for dir in 01 03 07 0f 1f 3f 7f ff; do req_dir 00 00 $dir; done
        req_write 2 55
        req_reads
        req_write 2 54
        req_reads
        req_reads
    } >/scratch/expected.requests
    ok_check=0
    same "$1: the requests" /scratch/expected.requests /scratch/"$1".requests || ok_check=1
    same "$1: the pins" /opt/gpio-test/expected/comedi-usb6501.trace /scratch/"$1".trace || ok_check=1
    return $ok_check
}

# wait_comedi_device: waits up to 30 s until a USB board attached over
# USB/IP has its comedi device and node; sets comedi_dev to the node.
wait_comedi_device() {
    tries=0
    until dev=$(ls -d /sys/bus/usb/devices/*:1.0/comedi/comedi* 2>/dev/null) && [ -c /dev/"${dev##*/}" ]; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$GPIO_HOST: no comedi device on the attached board after 30 s"; return 1; }
        sleep 0.1
    done
    comedi_dev=/dev/${dev##*/}
}
