// The chips that /dev names: see chips.h.
#include "chips.h"

#include <string.h>

namespace gpio::chardev
{

// Builds a sorted, duplicate-free list of chip numbers from directory entry names. addChip has
// parseChipName check and convert each name, then inserts the number in place in a fixed array, so
// names may come in whatever order. The list's count and unseen must be 0 before the first call.
bool parseChipName(const char *name, uint32_t *number)
{
    static const char prefix[] = "gpiochip";
    const size_t length = sizeof prefix - 1;
    if (strncmp(name, prefix, length) != 0)
        return false;
    const char *digit = name + length;
    if (*digit == '\0' || (digit[0] == '0' && digit[1] != '\0'))
        return false;
    uint64_t value = 0;
    for (; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
        // Tested after each digit, so the 64-bit value can't wrap however long the name is.
        if (value > UINT32_MAX)
            return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

void addChip(ChipList *list, const char *name)
{
    uint32_t number = 0;
    if (!parseChipName(name, &number))
        return;
    uint32_t at = 0;
    while (at < list->count && list->number[at] < number)
        ++at;
    if (at < list->count && list->number[at] == number)
        return;
    if (list->count == kMaxChips)
        ++list->unseen; // the highest number, this one or the last kept, drops out
    if (at == kMaxChips)
        return;
    // In a full list the shift starts at the final slot and overwrites the highest number there.
    uint32_t last = list->count < kMaxChips ? list->count : kMaxChips - 1;
    for (uint32_t i = last; i > at; --i)
        list->number[i] = list->number[i - 1];
    list->number[at] = number;
    if (list->count < kMaxChips)
        ++list->count;
}

} // namespace gpio::chardev
