# Shell helpers for the FTDI suites: the USB core, the USB/IP host
# controller and the FTDI serial driver, from the modules of Debian's image,
# and emulated chips on that controller (ftdi-emu). A suite that sets
# ftdi_serial_driver=no before sourcing this goes without the serial driver.

. /opt/gpio-test/run.sh

modules="usb-common usbcore usbip-core vhci-hcd"
[ "${ftdi_serial_driver:-yes}" = no ] || modules="$modules usbserial ftdi_sio"
# shellcheck disable=SC2086 # module names, none with a space
load_modules $modules || exit 1

# emu_start <name> <ftdi-emu arguments>...: plugs a chip in, tracing its
# pins to /scratch/<name>.trace, and waits until the kernel has configured
# it. Sets emu_pid.
emu_start() {
    name=$1
    shift
    /opt/gpio/bin/ftdi-emu "$@" --trace /scratch/"$name".trace >/scratch/"$name".emu &
    emu_pid=$!
    wait_ready "$name" $emu_pid /scratch/"$name".emu
}

# emu_stop: unplugs the chip that emu_start plugged in, and waits for it.
emu_stop() {
    kill -TERM $emu_pid
    wait $emu_pid
}
