# Shell helpers for the FTDI suites: the USB core, the USB/IP host
# controller and the FTDI serial driver, from the modules of Debian's image,
# and emulated chips on that controller (ftdi-emu). A suite that sets
# ftdi_serial_driver=no before sourcing this goes without the serial driver.

modules="usb-common usbcore usbip-core vhci-hcd"
[ "${ftdi_serial_driver:-yes}" = no ] || modules="$modules usbserial ftdi_sio"
for module in $modules; do
    insmod /lib/modules/$module.ko || { echo "cannot load $module"; exit 1; }
done

# emu_start <name> <ftdi-emu arguments>...: plugs a chip in, tracing its
# pins to /scratch/<name>.trace, and waits until the kernel has configured
# it. Sets emu_pid.
emu_start() {
    name=$1
    shift
    /opt/gpio/bin/ftdi-emu "$@" --trace /scratch/"$name".trace >/scratch/"$name".emu &
    emu_pid=$!
    tries=0
    while ! grep -q '^ready' /scratch/"$name".emu; do
        kill -0 $emu_pid 2>/dev/null || { echo "$name: the emulator ended"; return 1; }
        tries=$((tries + 1))
        [ $tries -lt 600 ] || { echo "$name: the emulator was not ready after 30 s"; return 1; }
        sleep 0.05
    done
}

# emu_stop: unplugs the chip that emu_start plugged in, and waits for it.
emu_stop() {
    kill -TERM $emu_pid
    wait $emu_pid
}
