# The emulated CP2112 (tests/chardev/cp2112) exported with Debian's USB/IP
# tools and attached again, as one lab host attaches another's adapter:
# usbip-host and usbipd have the device on its USB port, `usbip attach`
# imports it over TCP onto another port of the host controller, and
# hid-cp2112 binds to the import. The real exerciser with the port map
# drives it there; its report must match byte for byte, and the device
# must hold what the run left. Both ends are this VM, over its loopback.
# The emulated device sits on the second controller (vhci_hcd.1, port 30)
# and the import on the first: with both on one root hub, the import's
# SET_CONFIGURATION, which usbip-host carries out on the device, waits for
# the hub that the import's own enumeration holds, and neither ends.
. /opt/gpio-test/run.sh
load_modules usb-common usbcore usbip-core vhci-hcd usbip-host hid usbhid hid-cp2112 || exit 1
ip link set lo up
mkdir -p /var/run/vhci_hcd # where usbip attach records what it attached

# What runs while the emulator has the device plugged in: exports it,
# attaches it, runs the exerciser on the import, and takes it all down.
cat >/scratch/over-usbip.sh <<'RUN'
. /opt/gpio-test/lab.sh
. /opt/gpio-test/run.sh
for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idProduct" 2>/dev/null)" = ea90 ] && busid=${d##*/}
done
usbipd -4 >/scratch/usbipd.log 2>&1 &
usbipd=$!
lab_export "$busid" || exit 1
listed() { usbip list -r 127.0.0.1 2>/dev/null | grep -q "$busid:"; }
wait_until 10 listed || { echo "usbipd does not list $busid"; exit 1; }
usbip attach -r 127.0.0.1 -b "$busid" || exit 1
wait_until 30 has_chip_on_hid || { echo "no GPIO chip on the attached device"; exit 1; }
GPIO_PORTS=/opt/gpio-test/cp2112.map LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser \
    >/scratch/cp2112-map.out 2>/scratch/cp2112-map.err
echo $? >/scratch/cp2112-map.rc
port=$(usbip port 2>/dev/null | sed -n 's/^Port \([0-9]*\):.*/\1/p' | head -n 1)
usbip detach -p "$port"
printf %s "$busid" >/sys/bus/usb/drivers/usbip-host/unbind
printf 'del %s' "$busid" >/sys/bus/usb/drivers/usbip-host/match_busid
kill $usbipd
RUN

log=/scratch/cp2112-usbip.log
/opt/gpio/bin/cp2112-emulator --usb=30 --remote --wire=0:4 --wire=1:5 --wire=2:6 --wire=3:7 "$log" -- \
    sh /scratch/over-usbip.sh
status=$?
rc=$(cat /scratch/cp2112-map.rc 2>/dev/null || echo 127)
check_run cp2112-map /opt/gpio-test/expected/cp2112-map.out # sets ok
if [ $status -ne 0 ]; then
    echo "cp2112-usbip: export, attach and run ended with $status; usbipd said:"
    cat /scratch/usbipd.log
    ok=0
fi
end=$(sed -n 's/^end //p' "$log")
[ "$end" = "direction=90 push-pull=ff latch=10 levels=11" ] || { echo "cp2112-usbip: registers at the end: '$end'"; ok=0; }
[ $ok -eq 1 ] && echo "ok: cp2112-map over usbip"
