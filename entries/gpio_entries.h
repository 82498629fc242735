// gpio_entries.h - the eight entry points of libgpio in one order, which
// every table by entry point follows, each with the bytes of arguments that
// a stdcall function removes (one 32-bit word each).
#ifndef GPIO_ENTRIES_H
#define GPIO_ENTRIES_H

namespace gpio::entries
{

enum Entry { kScan, kOpen, kOutput, kBitSet, kBitReset, kInput, kBitTest, kClose, kCount };

struct Named {
    const char *name;
    int stdcallBytes;
};

// One entry a line, as cmake/GpioDllAbi.cmake reads it.
// clang-format off
inline constexpr Named kEntries[kCount] = {
    {"GPIO_ScanInterface", 4},
    {"GPIO_OpenInterface", 8},
    {"GPIO_Output", 12},
    {"GPIO_BitSet", 12},
    {"GPIO_BitReset", 12},
    {"GPIO_Input", 12},
    {"GPIO_BitTest", 12},
    {"GPIO_CloseInterface", 4},
};
// clang-format on

} // namespace gpio::entries

#endif // GPIO_ENTRIES_H
