# Shell helpers for the comedi suites: the USB core, the USB/IP host
# controller, the comedi core and the drivers of the two emulated boards,
# from the modules of Debian's image, and emulated boards on that controller
# (comedi-emu, tests/vhci/comedi).

for module in usb-common usbcore usbip-core vhci-hcd comedi comedi_usb ni_usb6501 vmk80xx; do
    insmod /lib/modules/$module.ko || { echo "cannot load $module"; exit 1; }
done

# board_start <name> <comedi-emu arguments>...: plugs a board in, tracing its
# pins to /scratch/<name>.trace and its requests to /scratch/<name>.requests,
# and waits until the kernel's driver has it. Sets board_pid, board_usb (its
# USB device) and board_dev (its comedi device, /dev/comediN).
board_start() {
    name=$1
    shift
    /opt/gpio/bin/comedi-emu "$@" --trace /scratch/"$name".trace --requests /scratch/"$name".requests \
        >/scratch/"$name".emu &
    board_pid=$!
    tries=0
    while ! grep -q '^ready' /scratch/"$name".emu; do
        kill -0 $board_pid 2>/dev/null || { echo "$name: the emulator ended"; return 1; }
        tries=$((tries + 1))
        [ $tries -lt 600 ] || { echo "$name: the emulator was not ready after 30 s"; return 1; }
        sleep 0.05
    done
    board_usb=$(sed -n 's/^ready \([^ ]*\) .*/\1/p' /scratch/"$name".emu)
    board_dev=/dev/$(sed -n 's/^ready [^ ]* \(.*\)/\1/p' /scratch/"$name".emu)
    # devtmpfs makes the node as the driver registers the device.
    tries=0
    while [ ! -c "$board_dev" ] && [ $tries -lt 100 ]; do
        tries=$((tries + 1))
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
