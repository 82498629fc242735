// interfaces.h - what the Linux GPIO library's interfaces are: a port
// map's, where the map defines any, else the system's chips.
#ifndef CHARDEV_INTERFACES_H
#define CHARDEV_INTERFACES_H

#include "chips.h"
#include "gpio_core.h"
#include "portmap.h"
#include "record.h"

namespace gpio::chardev
{

// A map's interface is known by its name, so that it stays the same one
// when the map is rewritten in another order; a chip by its number, which
// it keeps while it is attached. Below kMapped, identity numbers are chip
// numbers.
constexpr uint64_t kMapped = UINT64_C(1) << 32;

// The map's interfaces in its order, or where it defines none, the chips
// in number order.
void listInterfaces(const Map &map, const ChipList &chips, gpio::device::Listing *listing);

// What a map's interface is, for GPIO_DescribeInterface: the map's name
// for it and where it places each bit, a port's bits on one chip's lines
// in a row written as one run: "[bench] A0-7=gpiochip0 0-7, C0=GPIO17".
void describeMapped(const MapInterface &interface, gpio::trace::Text &text);
// The same for a map's interface by its name; GPIO_ERR_NO_INTERFACE where
// the map has none of that name.
uint32_t describeMapped(const Map &map, const char *name, gpio::trace::Text &text);

} // namespace gpio::chardev

#endif // CHARDEV_INTERFACES_H
