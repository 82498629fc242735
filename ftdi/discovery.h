// discovery.h - how an attached FTDI adapter is named: its USB path, its
// device node and its serial number, as the kernel gives them. The FTDI
// libgpio and gpio-adapters both name adapters through these, so that the
// two cannot disagree about what an adapter is called.
//
// No C++ runtime: linked into the library.
#ifndef FTDI_DISCOVERY_H
#define FTDI_DISCOVERY_H

#include <stddef.h>

#include "plan.h"

namespace gpio::ftdi
{

// Room for any USB path that usbPath writes.
constexpr size_t kUsbPathSize = 32;

// The adapter's USB path as sysfs names it: "<bus>-<port>.<port>...".
void usbPath(const Location &location, char *path, size_t size);

// The device node through which a program opens the adapter:
// "/dev/bus/usb/<bus>/<address>", each three digits at least. The size
// holds the node of any two numbers, so that no two nodes end alike.
constexpr size_t kDeviceNodeSize = 64;
void deviceNode(long bus, long address, char *node, size_t size);

// The serial number the kernel read from the adapter at that USB path
// ("3-1.2"), whole, from sysfs under root ("" for the system's own);
// empty when it has none or it cannot be read.
void readSerial(const char *root, const char *path, char *text, size_t size);

// The text of the file at path without the one newline sysfs ends it with.
// False, with text empty, when the file cannot be read or does not fit in
// size bytes with a terminating zero: a text cut short would name another
// adapter.
bool readAttribute(const char *path, char *text, size_t size);

} // namespace gpio::ftdi

#endif
