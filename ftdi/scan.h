// scan.h - the FTDI libgpio's scan of the bus: the attached adapters that
// it supports, in the order of its interfaces, through usb.h.
#ifndef FTDI_SCAN_H
#define FTDI_SCAN_H

#include <stdint.h>

#include "gpio_core.h"
#include "plan.h"
#include "usb.h"

namespace gpio::ftdi
{

// How many adapters a scan sees; any past these are left out.
constexpr uint32_t kMaxAdapters = gpio::device::kMaxListed;

struct Adapter {
    libusb_device *device;
    const ChipModel *chip;
    Location location;
    uint64_t identity; // bus and address: a re-plugged adapter is a new one
};

// What a scan found: the adapters point into all, which holds a reference
// to every device of the context usb.
struct AdapterList {
    libusb_context *usb;
    libusb_device **all;
    uint32_t count;
    Adapter found[kMaxAdapters];
};

// Lists the supported adapters in order. The caller frees the list; a
// context of its own each time, so that what was plugged in since is seen.
uint32_t listAdapters(AdapterList *list);

// Frees the list's devices and its context, and empties it.
void freeAdapters(AdapterList *list);

// A libusb error: its status, and for GPIO_DEBUG what was being done, on
// which channel (0 to 3 for A to D; -1 for none), and libusb's words for it.
uint32_t usbFailed(const char *doing, int channel, int error);

} // namespace gpio::ftdi

#endif
