// sysfs.h - a sysfs attribute's text, read whole, for the FTDI libgpio and
// gpio-adapters alike, so that both see the same serial number.
#ifndef FTDI_SYSFS_H
#define FTDI_SYSFS_H

#include <stddef.h>

namespace ftdi_sysfs
{

// The text of the file at path without the one newline sysfs ends it with.
// False, with text empty, when the file cannot be read or does not fit in
// size bytes with a terminating zero: a text cut short would name another
// adapter.
bool readAttribute(const char *path, char *text, size_t size);

} // namespace ftdi_sysfs

#endif
