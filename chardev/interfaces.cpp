// The library's interfaces: see interfaces.h.
#include "interfaces.h"

#include <string.h>

namespace gpio::chardev
{

static_assert(kMaxChips <= gpio::device::kMaxListed && kMaxInterfaces <= gpio::device::kMaxListed,
              "every chip and every interface of a map is listed");
static_assert(kNameSize <= gpio::device::kIdentityName, "an interface's name fits its identity");

void listInterfaces(const Map &map, const ChipList &chips, gpio::device::Listing *listing)
{
    memset(listing, 0, sizeof *listing);
    if (map.count > 0) {
        for (uint32_t i = 0; i < map.count; ++i) {
            listing->identity[i].number = kMapped;
            memcpy(listing->identity[i].name, map.interface[i].name, sizeof map.interface[i].name);
        }
        listing->count = map.count;
        return;
    }
    for (uint32_t i = 0; i < chips.count; ++i)
        listing->identity[i].number = chips.number[i];
    listing->count = chips.count;
}

} // namespace gpio::chardev
