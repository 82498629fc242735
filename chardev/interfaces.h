// interfaces.h - what the Linux GPIO library's interfaces are: a port
// map's, where the map defines any, else the system's chips.
#ifndef CHARDEV_INTERFACES_H
#define CHARDEV_INTERFACES_H

#include "chips.h"
#include "gpio_core.h"
#include "portmap.h"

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

} // namespace gpio::chardev

#endif // CHARDEV_INTERFACES_H
