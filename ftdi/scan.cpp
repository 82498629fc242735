/*
 * Walks the USB devices through libusb and keeps the supported ones, sorted by their place on the
 * bus. listAdapters opens a context, looks each descriptor up with findChip and inserts the hits
 * in comesBefore order. The entries borrow their device pointers from the list's array, so
 * freeAdapters must wait until the last of them is out of use. It is also what closes the context
 * when listing the devices fails.
 */
#include "scan.h"

#include "discovery.h"
#include "gpio_debug.h"
#include "gpio_status.h"
#include "status.h"

namespace gpio::ftdi
{

uint32_t usbFailed(const char *doing, int channel, int error)
{
    const uint32_t status = statusFromUsb(error);
    if (channel >= 0)
        gpio::debug::why("channel %c: %s: %s%s", 'A' + channel, doing, usb::errorText(error), hint(status));
    else
        gpio::debug::why("%s: %s%s", doing, usb::errorText(error), hint(status));
    return status;
}

void freeAdapters(AdapterList *list)
{
    // The devices go before the context they belong to. Clearing the pointers afterwards makes a
    // second call do nothing.
    if (list->all != nullptr)
        usb::freeDeviceList(list->all);
    if (list->usb != nullptr)
        usb::exit(list->usb);
    list->usb = nullptr;
    list->all = nullptr;
    list->count = 0;
}

namespace
{

Location locate(libusb_device *device)
{
    Location location{};
    location.bus = usb::busNumber(device);
    const int rc = usb::portNumbers(device, location.path, kMaxDepth);
    // An error or a device without port numbers gives depth 0, which sorts ahead of other devices
    // on its bus.
    location.depth = static_cast<uint8_t>(rc > 0 ? rc : 0);
    return location;
}

// An FTDI device that is not one of the chips driven here, for GPIO_DEBUG.
void sayOther(libusb_device *device, const libusb_device_descriptor &descriptor)
{
    char path[kUsbPathSize];
    usbPath(locate(device), path, sizeof path);
    gpio::debug::saw("%s: FTDI %04x:%04x release %04x, not a chip this library drives (FT4232H, FT2232H, "
                     "FT232H)",
                     path, descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice);
}

} // namespace

uint32_t listAdapters(AdapterList *list)
{
    list->count = 0;
    list->all = nullptr;
    int rc = usb::init(&list->usb);
    if (rc != 0) {
        // Null tells freeAdapters that there is no context to close.
        list->usb = nullptr;
        // A machine without USB has no adapter.
        if (!usb::noUsb())
            return usbFailed("starting libusb", -1, rc);
        gpio::debug::saw("no USB on this machine (no /dev/bus/usb)");
        return GPIO_OK;
    }
    const ssize_t deviceCount = usb::deviceList(list->usb, &list->all);
    if (deviceCount < 0) {
        list->all = nullptr;
        return usbFailed("listing the USB devices", -1, static_cast<int>(deviceCount));
    }
    uint32_t ftdiDevices = 0;
    // The limit applies in the order libusb lists devices, before sorting.
    for (ssize_t i = 0; i < deviceCount && list->count < kMaxAdapters; ++i) {
        libusb_device *device = list->all[i];
        libusb_device_descriptor descriptor;
        if (usb::deviceDescriptor(device, &descriptor) != 0)
            continue;
        ftdiDevices += descriptor.idVendor == kVendor ? 1 : 0;
        const ChipModel *chip = findChip(descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice);
        if (chip == nullptr) {
            if (descriptor.idVendor == kVendor && gpio::debug::looking())
                sayOther(device, descriptor);
            continue;
        }
        Adapter adapter{};
        adapter.device = device;
        adapter.chip = chip;
        adapter.location = locate(device);
        // Bus 3, address 5 gives 0x305; an address fits in the low eight bits.
        adapter.identity = uint64_t{adapter.location.bus} << 8 | usb::deviceAddress(device);
        // Insertion in order: a handful of adapters at most.
        uint32_t at = list->count++;
        // Later entries move up one place until the one before is not after the new adapter; equal
        // locations keep their scan order.
        for (; at > 0 && comesBefore(adapter.location, list->found[at - 1].location); --at)
            list->found[at] = list->found[at - 1];
        list->found[at] = adapter;
    }
    if (ftdiDevices == 0)
        gpio::debug::saw("no FTDI device among the %ld on USB", static_cast<long>(deviceCount));
    return GPIO_OK;
}

} // namespace gpio::ftdi
