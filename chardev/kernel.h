// kernel.h - every call that the Linux GPIO library and gpio-ports make on
// the kernel's GPIO devices: finding the chips under /dev, opening and
// closing them and their line requests, and the six ioctls. Nothing else
// in chardev/ touches a device, so a test can put fake chips behind these
// functions and drive the library through its entry points on any host.
//
// Each returns GPIO_OK, or the status for the errno the kernel left
// (status.h); errno stays as the kernel left it, for a message.
#ifndef CHARDEV_KERNEL_H
#define CHARDEV_KERNEL_H

#include <stdint.h>

#include <linux/gpio.h>

#include "chips.h"

namespace gpio::chardev
{

// The GPIO chips under /dev: the lowest kMaxChips of them, and how many
// more there are.
uint32_t listChips(ChipList *list);

// Opens /dev/gpiochip<number> with flags, close-on-exec; -1 and errno as
// open leaves them.
int openChip(uint32_t number, int flags);

// Closes a chip or a line request. Linux frees it even when close fails.
void closeDevice(int fd);

uint32_t readChipInfo(int chipFd, gpiochip_info *info);

// What the kernel says of line offset of the chip.
uint32_t readLineInfo(int chipFd, uint32_t offset, gpio_v2_line_info *info);

// Claims request->offsets; the request's descriptor is then request->fd.
uint32_t requestLines(int chipFd, gpio_v2_line_request *request);

// The request's values, masks in places of request->offsets.
uint32_t setValues(int requestFd, uint64_t mask, uint64_t bits);
uint32_t getValues(int requestFd, uint64_t mask, uint64_t *bits);

// A new configuration for the whole request.
uint32_t setConfig(int requestFd, gpio_v2_line_config *config);

} // namespace gpio::chardev

#endif // CHARDEV_KERNEL_H
