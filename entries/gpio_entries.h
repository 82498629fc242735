// gpio_entries.h - the eight entry points of libgpio in one order, which
// every table by entry point follows, each with the bytes of arguments that
// a stdcall function removes (one 32-bit word each); and after them the one
// that only this project's libraries export (gpio_describe.h).
#ifndef GPIO_ENTRIES_H
#define GPIO_ENTRIES_H

namespace gpio::entries
{

enum Entry { kScan, kOpen, kOutput, kBitSet, kBitReset, kInput, kBitTest, kClose, kDescribe };

// The eight, which every libgpio has; with GPIO_DescribeInterface, all.
constexpr int kCount = kDescribe;
constexpr int kAll = kDescribe + 1;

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

// Apart from the eight, in a line of its own form, so that what reads the
// eight's lines never takes it for one of them.
inline constexpr Named kDescribeEntry = {"GPIO_DescribeInterface", 12};

// Any entry point's name and bytes, the ninth included.
constexpr const Named &named(int entry)
{
    return entry == kDescribe ? kDescribeEntry : kEntries[entry];
}

} // namespace gpio::entries

#endif // GPIO_ENTRIES_H
