#!/bin/sh
# Fetches Debian's current amd64 kernel and builds the kernel's GPIO
# simulator, gpio-sim, for it as an out-of-tree module (Debian's kernels
# do not ship it).
#
#   prepare-kernel.sh <dir>
#
# Leaves in <dir>: vmlinuz, configfs.ko, gpio-sim.ko, the modules of
# extra_modules and abi (the kernel ABI they belong to). The work is done
# once: a second run finds them and stops. Packages are downloaded, never
# installed.
set -eu

dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# Modules of the image that suites load themselves, by their path under
# kernel/. The FTDI suites: the USB core, the USB/IP host controller and the
# FTDI serial driver.
extra_modules="drivers/usb/common/usb-common.ko drivers/usb/core/usbcore.ko drivers/usb/usbip/usbip-core.ko"
extra_modules="$extra_modules drivers/usb/usbip/vhci-hcd.ko drivers/usb/serial/usbserial.ko drivers/usb/serial/ftdi_sio.ko"
# The CP2112 suites: HID, UHID, USB HID and the CP2112 driver
# (tests/chardev/cp2112). Debian builds all of them as modules, none into
# the image.
extra_modules="$extra_modules drivers/hid/hid.ko drivers/hid/uhid.ko drivers/hid/usbhid/usbhid.ko"
extra_modules="$extra_modules drivers/hid/hid-cp2112.ko"
# A lab of several VMs: their network card, a delay on the link, and
# USB/IP's exporting side.
extra_modules="$extra_modules drivers/net/ethernet/intel/e1000/e1000.ko net/sched/sch_netem.ko"
extra_modules="$extra_modules drivers/usb/usbip/usbip-host.ko"
# The comedi suites: the comedi core, its USB glue, and the drivers of the
# two emulated boards (tests/vhci/comedi), the NI USB-6501 and the Velleman
# K8061.
extra_modules="$extra_modules drivers/comedi/comedi.ko drivers/comedi/comedi_usb.ko"
extra_modules="$extra_modules drivers/comedi/drivers/ni_usb6501.ko drivers/comedi/drivers/vmk80xx.ko"

# Whether every extra module is in <dir>.
have_extra_modules() {
    for m in $extra_modules; do
        [ -f "$dir/$(basename "$m")" ] || return 1
    done
}

# Whatever kernel was prepared here stays: the tests need a kernel, not the
# newest one, and a prepared tree needs no package list.
if [ -f "$dir/abi" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/configfs.ko" ] && [ -f "$dir/gpio-sim.ko" ] && have_extra_modules; then
    echo "prepare-kernel: kernel $(cat "$dir/abi") ready in $dir"
    exit 0
fi

# A kernel prepared before a module was added to the list: only the image
# is needed for the rest, and gpio-sim stays as it was built.
if [ -f "$dir/abi" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/configfs.ko" ] && [ -f "$dir/gpio-sim.ko" ]; then
    abi=$(cat "$dir/abi")
    work=$dir/work
    rm -rf "$work"
    mkdir -p "$work"
    if (cd "$work" && apt-get download -q "linux-image-$abi-amd64-unsigned" >download.log 2>&1); then
        dpkg-deb --fsys-tarfile "$work"/linux-image-"$abi"-amd64-unsigned_*.deb |
            tar -x -C "$work" $(for m in $extra_modules; do echo "./lib/modules/$abi-amd64/kernel/$m"; done)
        for m in $extra_modules; do
            cp "$work/lib/modules/$abi-amd64/kernel/$m" "$dir/"
        done
        rm -rf "$work"
        echo "prepare-kernel: kernel $abi ready in $dir, its modules completed"
        exit 0
    fi
    # That kernel is gone from the archive: prepare the current one.
    rm -rf "$work"
fi

# The kernel that linux-image-amd64 currently points at, e.g. 6.1.0-59.
current_abi() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: linux-image-\([0-9][^ ]*\)-amd64$/\1/p' | head -n 1
}

work=$dir/work
rm -rf "$work" "$dir/abi"
mkdir -p "$work/debs" "$work/root" "$work/module"
cd "$work/debs"

# Downloads the packages of kernel $abi into the current folder.
download() {
    [ -n "$abi" ] || return 1
    series=${abi%%-*}   # 6.1.0-59 -> 6.1.0
    series=${series%.*} # 6.1.0 -> 6.1
    apt-get download -q "linux-image-$abi-amd64-unsigned" "linux-headers-$abi-amd64" \
        "linux-headers-$abi-common" "linux-kbuild-$series" "linux-source-$series" >download.log 2>&1
}

start=$(date +%s)
abi=$(current_abi)
if ! download; then
    # Package lists that were never fetched, or name a kernel the archive
    # no longer has.
    echo "prepare-kernel: updating the package lists"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    abi=$(current_abi)
    download || { cat download.log >&2; echo "prepare-kernel: cannot download kernel '$abi'" >&2; exit 1; }
fi
echo "prepare-kernel: downloaded kernel $abi packages in $(($(date +%s) - start)) s"

root=$work/root
# From the image only the kernel and the one module that gpio-sim needs.
dpkg-deb --fsys-tarfile linux-image-"$abi"-amd64-unsigned_*.deb |
    tar -x -C "$root" "./boot/vmlinuz-$abi-amd64" "./lib/modules/$abi-amd64/kernel/fs/configfs/configfs.ko" \
        $(for m in $extra_modules; do echo "./lib/modules/$abi-amd64/kernel/$m"; done)
for deb in linux-headers-*.deb linux-kbuild-*.deb; do
    dpkg-deb -x "$deb" "$root"
done

# The three source files, out of a tarball of the whole kernel. tar stops
# reading once it has them all; the stages before it then see a closed
# pipe, which is no error here.
src=$work/module
dpkg-deb --fsys-tarfile linux-source-"$series"_*.deb 2>/dev/null |
    tar -xO "./usr/src/linux-source-$series.tar.xz" 2>/dev/null |
    xz -dc 2>/dev/null |
    tar -x -C "$src" --strip-components=3 --occurrence \
        "linux-source-$series/drivers/gpio/gpio-sim.c" \
        "linux-source-$series/drivers/gpio/gpiolib.h" \
        "linux-source-$series/kernel/irq/irq_sim.c"
for f in gpio-sim.c gpiolib.h irq_sim.c; do
    [ -f "$src/$f" ] || { echo "prepare-kernel: $f missing from linux-source-$series" >&2; exit 1; }
done

# irq_to_desc() is not exported to modules in this kernel; the exported
# generic_handle_irq() does the same for a plain interrupt number.
sed -i 's/handle_simple_irq(irq_to_desc(irqnum))/generic_handle_irq(irqnum)/' "$src/irq_sim.c"
if grep -q 'irq_to_desc' "$src/irq_sim.c"; then
    echo "prepare-kernel: irq_sim.c no longer has the call this script rewrites" >&2
    exit 1
fi
printf 'obj-m := gpio-sim-module.o\ngpio-sim-module-y := gpio-sim.o irq_sim.o\n' >"$src/Kbuild"

# The headers' Makefile includes the common headers by absolute path.
headers=$root/usr/src/linux-headers-$abi-amd64
sed -i "s|/usr/src/|$root/usr/src/|" "$headers/Makefile"
make -s -C "$headers" M="$src" -j2 modules >"$work/module.log" 2>&1 ||
    { cat "$work/module.log" >&2; exit 1; }

cp "$root/boot/vmlinuz-$abi-amd64" "$dir/vmlinuz"
cp "$root/lib/modules/$abi-amd64/kernel/fs/configfs/configfs.ko" "$dir/configfs.ko"
cp "$src/gpio-sim-module.ko" "$dir/gpio-sim.ko"
for m in $extra_modules; do
    cp "$root/lib/modules/$abi-amd64/kernel/$m" "$dir/"
done
echo "$abi" >"$dir/abi"
rm -rf "$work"
echo "prepare-kernel: kernel $abi and gpio-sim ready in $dir after $(($(date +%s) - start)) s"
