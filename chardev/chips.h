// chips.h - the GPIO chips that /dev names, by number.
#ifndef CHARDEV_CHIPS_H
#define CHARDEV_CHIPS_H

#include <stdint.h>

namespace gpio::chardev
{

// The N of a directory entry named gpiochipN (decimal, no sign, no leading
// zero); false for any other name.
bool parseChipName(const char *name, uint32_t *number);

// The chip numbers found so far, ascending and without repeats. The kernel
// numbers its GPIO devices from 0 and rarely has more than a few; past
// kMaxChips names, the lowest numbers are the ones kept and unseen counts
// the rest, so that what misses one can say why.
constexpr uint32_t kMaxChips = 256;
struct ChipList {
    uint32_t count;
    uint32_t unseen;
    uint32_t number[kMaxChips];
};

// Adds the chip that a directory entry names, if it names one.
void addChip(ChipList *list, const char *name);

} // namespace gpio::chardev

#endif // CHARDEV_CHIPS_H
