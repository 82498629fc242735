/*
 * Maps libusb and FTDI open errors to GPIO statuses, and statuses to hints for messages. Errors
 * without a case become GPIO_ERR_IO, which has no hint.
 */
#include "status.h"

#include "gpio_status.h"

namespace gpio::ftdi
{

uint32_t statusFromUsb(int error)
{
    switch (error) {
    case kUsbErrorAccess:
        return GPIO_ERR_ACCESS_DENIED;
    case kUsbErrorNoDevice:
        return GPIO_ERR_DEVICE_GONE;
    case kUsbErrorBusy:
        return GPIO_ERR_BUSY;
    default:
        return GPIO_ERR_IO;
    }
}

uint32_t statusFromFtdiOpen(int error)
{
    switch (error) {
    case kFtdiClaimFailed:
        return GPIO_ERR_BUSY;
    case kFtdiDetachDenied:
        return GPIO_ERR_ACCESS_DENIED;
    default:
        return GPIO_ERR_IO;
    }
}

namespace
{

struct Hint {
    uint32_t status;
    const char *text;
};

// Each text starts with a blank because usbFailed appends it directly to the error text.
const Hint kHints[] = {
    {GPIO_ERR_ACCESS_DENIED, " (no permission: docs/ftdi.md's udev rule gives a group the adapters)"},
    {GPIO_ERR_BUSY, " (another program holds it: gpio-adapters shows which)"},
    {GPIO_ERR_DEVICE_GONE, " (unplugged, or its USB/IP connection was lost)"},
};

} // namespace

const char *hint(uint32_t status)
{
    for (const Hint &known : kHints) {
        if (known.status == status)
            return known.text;
    }
    // Empty rather than null, so the result can go straight to a %s.
    return "";
}

const char *ftdiOpenHint(int error)
{
    // Tested on the raw error, because its status is GPIO_ERR_ACCESS_DENIED, whose hint would
    // point to the udev rule instead.
    if (error == kFtdiDetachDenied)
        return " (the kernel's serial driver would not let go of it)";
    return hint(statusFromFtdiOpen(error));
}

} // namespace gpio::ftdi
