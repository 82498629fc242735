// The library's interfaces: see interfaces.h.
#include "interfaces.h"

#include <string.h>

#include "record.h"

namespace gpio::chardev
{

// Lists the interfaces a user can choose from and describes a mapped one as text. A map with at
// least one interface hides the chips altogether; an empty map falls back to them. The describing
// function that takes a name looks the interface up and hands it to the one that writes the text.
static_assert(kMaxChips <= gpio::device::kMaxListed && kMaxInterfaces <= gpio::device::kMaxListed,
              "every chip and every interface of a map is listed");
static_assert(kNameSize <= gpio::device::kIdentityName, "an interface's name fits its identity");

void listInterfaces(const Map &map, const ChipList &chips, gpio::device::Listing *listing)
{
    // Zeroing first leaves a chip's name empty, as only its number is set below.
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

// A map's interface as the map places its bits, runs of a port's bits on
// a chip's lines in a row written as one: "[bench] A0-7=gpiochip0 0-7,
// C0=GPIO17".
void describeMapped(const MapInterface &interface, gpio::trace::Text &text)
{
    text.add("[%s]", interface.name);
    const char *separator = " ";
    for (uint32_t bit = 0; bit < kMapBits;) {
        const MapEntry &entry = interface.bit[bit];
        if (!entry.mapped) {
            ++bit;
            continue;
        }
        uint32_t end = bit + 1;
        while (!entry.byLineName && end % kBitsPerPort != 0 && interface.bit[end].mapped &&
               !interface.bit[end].byLineName && strcmp(interface.bit[end].name, entry.name) == 0 &&
               interface.bit[end].offset == entry.offset + (end - bit))
            ++end;
        const char port = static_cast<char>('A' + bit / kBitsPerPort);
        const uint32_t last = end - 1;
        if (entry.byLineName)
            text.add("%s%c%u=%s", separator, port, bit % kBitsPerPort, entry.name);
        else if (last == bit)
            text.add("%s%c%u=%s %u", separator, port, bit % kBitsPerPort, entry.name, entry.offset);
        else
            text.add("%s%c%u-%u=%s %u-%u", separator, port, bit % kBitsPerPort, last % kBitsPerPort,
                     entry.name, entry.offset, entry.offset + (last - bit));
        separator = ", ";
        // Resumes after the run, so no bit is written twice.
        bit = end;
    }
}

uint32_t describeMapped(const Map &map, const char *name, gpio::trace::Text &text)
{
    const MapInterface *mapped = findInterface(map, name);
    if (mapped == nullptr)
        return GPIO_ERR_NO_INTERFACE;
    describeMapped(*mapped, text);
    return GPIO_OK;
}

} // namespace gpio::chardev
