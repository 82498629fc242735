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

const char *hint(uint32_t status)
{
    switch (status) {
    case GPIO_ERR_ACCESS_DENIED:
        return " (no permission: docs/ftdi.md's udev rule gives a group the adapters)";
    case GPIO_ERR_BUSY:
        return " (another program holds it: gpio-adapters shows which)";
    case GPIO_ERR_DEVICE_GONE:
        return " (unplugged, or its USB/IP connection was lost)";
    default:
        return "";
    }
}

const char *ftdiOpenHint(int error)
{
    if (error == kFtdiDetachDenied)
        return " (the kernel's serial driver would not let go of it)";
    return hint(statusFromFtdiOpen(error));
}

} // namespace gpio::ftdi
