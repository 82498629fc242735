#include "scan.h"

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
    if (list->all != nullptr)
        usb::freeDeviceList(list->all);
    if (list->usb != nullptr)
        usb::exit(list->usb);
    list->usb = nullptr;
    list->all = nullptr;
    list->count = 0;
}

uint32_t listAdapters(AdapterList *list)
{
    list->count = 0;
    list->all = nullptr;
    int rc = usb::init(&list->usb);
    if (rc != 0) {
        list->usb = nullptr;
        // A machine without USB has no adapter.
        return usb::noUsb() ? GPIO_OK : usbFailed("starting libusb", -1, rc);
    }
    const ssize_t deviceCount = usb::deviceList(list->usb, &list->all);
    if (deviceCount < 0) {
        list->all = nullptr;
        return usbFailed("listing the USB devices", -1, static_cast<int>(deviceCount));
    }
    for (ssize_t i = 0; i < deviceCount && list->count < kMaxAdapters; ++i) {
        libusb_device *device = list->all[i];
        libusb_device_descriptor descriptor;
        if (usb::deviceDescriptor(device, &descriptor) != 0)
            continue;
        const ChipModel *chip = findChip(descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice);
        if (chip == nullptr)
            continue;
        Adapter adapter{};
        adapter.device = device;
        adapter.chip = chip;
        adapter.location.bus = usb::busNumber(device);
        rc = usb::portNumbers(device, adapter.location.path, kMaxDepth);
        adapter.location.depth = static_cast<uint8_t>(rc > 0 ? rc : 0);
        adapter.identity = uint64_t{adapter.location.bus} << 8 | usb::deviceAddress(device);
        // Insertion in order: a handful of adapters at most.
        uint32_t at = list->count++;
        for (; at > 0 && comesBefore(adapter.location, list->found[at - 1].location); --at)
            list->found[at] = list->found[at - 1];
        list->found[at] = adapter;
    }
    return GPIO_OK;
}

} // namespace gpio::ftdi
