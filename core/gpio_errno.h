// gpio_errno.h - the status for an errno that a system call on a device
// left, as every Linux library of ours answers it. A library whose device
// gives another errno a meaning of its own (EINVAL, to the GPIO chips: no
// such line) decides that one first.
#ifndef GPIO_ERRNO_H
#define GPIO_ERRNO_H

#include <errno.h>
#include <stdint.h>

#include "gpio_status.h"

namespace gpio::core
{

inline uint32_t statusOfErrno(int error)
{
    switch (error) {
    case EBUSY:
        return GPIO_ERR_BUSY;
    case EACCES:
    case EPERM:
        return GPIO_ERR_ACCESS_DENIED;
    case ENODEV:
    case ENXIO:
    case ENOENT:    // the node went away between the scan and the open
    case ESHUTDOWN: // a USB device pulled out while its transfer was under way
        return GPIO_ERR_DEVICE_GONE;
    default:
        return GPIO_ERR_IO;
    }
}

} // namespace gpio::core

#endif // GPIO_ERRNO_H
