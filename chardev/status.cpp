// A chip's faults as statuses and words: see status.h.
#include "status.h"

#include <errno.h>

#include "gpio_errno.h"
#include "gpio_status.h"

namespace gpio::chardev
{

uint32_t statusFromErrno(int error)
{
    // A GPIO chip's EINVAL is an offset past its lines, or a setting it
    // lacks; every other errno means what it means for any device.
    return error == EINVAL ? GPIO_ERR_NO_SUCH_LINE : gpio::core::statusOfErrno(error);
}

const char *statusText(uint32_t status)
{
    switch (status) {
    case GPIO_ERR_BUSY:
        return "busy";
    case GPIO_ERR_ACCESS_DENIED:
        return "permission denied";
    case GPIO_ERR_DEVICE_GONE:
        return "removed";
    case GPIO_ERR_NO_SUCH_LINE:
        return "no such line";
    default:
        return "input/output error";
    }
}

const char *statusHint(uint32_t status)
{
    switch (status) {
    case GPIO_ERR_ACCESS_DENIED:
        return " (no permission: libgpio1-chardev's udev rule gives the group gpio the chips, "
               "docs/linux-gpio.md#permissions)";
    case GPIO_ERR_DEVICE_GONE:
        return " (the chip was removed)";
    default:
        return "";
    }
}

} // namespace gpio::chardev
