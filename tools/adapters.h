// adapters.h - the listing of gpio-adapters: the FTDI adapters that the
// FTDI libgpio can drive, as the kernel sees them now, read from sysfs,
// /proc and what usbip attach recorded, under a root of the caller's ("" for
// the system's own), so that a test can give it a made-up one.
#ifndef GPIO_ADAPTERS_H
#define GPIO_ADAPTERS_H

#include <stdio.h>

namespace gpio::adapters
{

// Writes one line an adapter to out (the format in gpio-adapters.cpp).
// 0 when done (no USB at all is no adapter), 1 when sysfs cannot be read,
// with why on err.
int list(const char *root, FILE *out, FILE *err);

} // namespace gpio::adapters

#endif
