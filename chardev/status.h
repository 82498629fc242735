// status.h - what the Linux GPIO library answers for a fault of a chip or
// a line request, and how GPIO_DEBUG and gpio-ports say it in words.
// Needs no kernel, so that tests and fuzzers can call it on any machine.
#ifndef CHARDEV_STATUS_H
#define CHARDEV_STATUS_H

#include <stdint.h>

namespace gpio::chardev
{

// The status for an errno that a system call on a GPIO chip or line
// request left.
uint32_t statusFromErrno(int error);

// A few words for what went wrong with a chip: "permission denied" for
// GPIO_ERR_ACCESS_DENIED, and so on.
const char *statusText(uint32_t status);

// What to do about it, for GPIO_DEBUG, where the usual cause is known:
// " (no permission: ...)", or "".
const char *statusHint(uint32_t status);

} // namespace gpio::chardev

#endif // CHARDEV_STATUS_H
