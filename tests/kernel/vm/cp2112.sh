# The character-device libgpio on hid-cp2112 over an emulated CP2112
# (tests/chardev/cp2112), a chip that keeps its lines' direction and level
# across requests. Every case runs twice: the device through UHID, straight
# to the HID core, and as a USB device on the USB/IP host controller, where
# usbhid binds to it through the real USB stack.
. /opt/gpio-test/run.sh
load_modules hid uhid usb-common usbcore usbip-core vhci-hcd usbhid hid-cp2112 || exit 1
failures=0

# exerciser_case <name> <map file or -> <registers at the end or -> <emulator options>...:
# the real exerciser on the emulated chip, with GPIO_PORTS naming the map
# (with -, none: the chip's lines as they come);
# its report must match expected/<name>.out byte for byte. At the end the
# device must hold the registers given, or with - the ones it started
# with, and then nothing may have changed it.
exerciser_case() {
    name=$1 map=$2 registers=$3
    shift 3
    log=/scratch/$name-$transport.log
    ports=
    [ "$map" = - ] || ports="GPIO_PORTS=$map"
    /opt/gpio/bin/cp2112-emulator $transport_option "$@" "$log" -- \
        sh -c "$ports LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser \
            >/scratch/$name.out 2>/scratch/$name.err"
    rc=$?
    check_run "$name" /opt/gpio-test/expected/"$name".out
    start=$(sed -n 's/^ready [^ ]* //p' "$log")
    end=$(sed -n 's/^end //p' "$log")
    if [ "$registers" = - ]; then
        if grep -Eq '^(config|set|refused-)' "$log"; then
            echo "$name: the exerciser changed the device:"
            cat "$log"
            ok=0
        fi
        [ -n "$start" ] && [ "$start" = "$end" ] || { echo "$name: registers before: '$start', after: '$end'"; ok=0; }
    else
        [ "$end" = "$registers" ] || { echo "$name: registers at the end: '$end'"; ok=0; }
    fi
    if [ $ok -eq 1 ]; then echo "ok: $name over $transport"; else failures=$((failures + 1)); fi
}

for transport in uhid usb; do
    transport_option=
    [ $transport = usb ] && transport_option=--usb=0
    echo "--- the CP2112 over $transport"
    CP2112_EMULATOR_OPTIONS=$transport_option LD_LIBRARY_PATH=/opt/gpio/chardev \
        /opt/gpio/bin/cp2112_kernel_test --gtest_color=no || failures=$((failures + 1))

    # Pins 0-3 left driven, and no map: the chip's 8 lines are port A, and
    # since the exerciser writes no line the chip has (ports C and D are
    # past them) the device must see no change.
    exerciser_case cp2112 - - --direction=0f --latch=05 --inputs=a0
    # The map, with pins 0-3 wired to 4-7 as the simulated board wires A to
    # C. The device keeps what the run left: pins 4 (C0, set) and 7 (C7,
    # cleared) outputs, and pin 0 reading pin 4.
    exerciser_case cp2112-map /opt/gpio-test/cp2112.map "direction=90 push-pull=ff latch=10 levels=11" \
        --wire=0:4 --wire=1:5 --wire=2:6 --wire=3:7
done

# On USB the device is a real one: usbhid holds its interface, the HID core
# reports it on the USB bus, and unplugging it takes the chip away.
log=/scratch/usb-device.log
/opt/gpio/bin/cp2112-emulator --usb=0 "$log" -- sh -c '
    for d in /sys/bus/usb/devices/*:1.0; do
        [ "$(cat "$d/../idVendor"):$(cat "$d/../idProduct")" = 10c4:ea90 ] || continue
        echo "driver $(basename "$(readlink "$d/driver")")"
        echo "class $(cat "$d/bInterfaceClass") endpoints $(cat "$d/bNumEndpoints")"
        for e in "$d"/ep_*; do echo "$(basename "$e") $(cat "$e/type") $(cat "$e/direction")"; done
    done >/scratch/usb-device.out' || failures=$((failures + 1))
cat >/scratch/usb-device.expected <<OUT
driver usbhid
class 03 endpoints 02
ep_01 Interrupt out
ep_81 Interrupt in
OUT
if cmp -s /scratch/usb-device.expected /scratch/usb-device.out && ! grep -qs ea90 /sys/bus/usb/devices/*/idProduct; then
    echo "ok: usb-device"
else
    echo "usb-device: the interface as the kernel sees it (- expected, + actual), then what is left:"
    diff /scratch/usb-device.expected /scratch/usb-device.out
    ls /sys/bus/usb/devices/
    failures=$((failures + 1))
fi

[ $failures -eq 0 ]
