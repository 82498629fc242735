// The Linux GPIO library where no kernel GPIO chip is needed: the entry
// points' answers to arguments they must refuse, and the kernel-free core
// (chardev/lines.h) that turns ports and bits into line requests, and the
// status for each errno (chardev/status.h). What the lines then do is
// tested on a real kernel (tests/kernel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "chips.h"
#include "gpio.h"
#include "gpio_status.h"
#include "lines.h"
#include "status.h"

namespace gpio::chardev
{
namespace
{

// The kernel refuses a structure whose padding is not zero, so the bytes,
// padding included, are what must match.
template <typename T> bool sameBytes(const T &actual, const T &wanted)
{
    const auto *a = reinterpret_cast<const unsigned char *>(&actual);
    const auto *w = reinterpret_cast<const unsigned char *>(&wanted);
    return std::equal(a, a + sizeof(T), w);
}

GPIO_HANDLE handleOf(uintptr_t key)
{
    return reinterpret_cast<GPIO_HANDLE>(key);
}

// These hold whatever chips the machine has.
TEST(EntryPoints, RefuseNullPointersAndIndicesPastTheCount)
{
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
    // The index comes first, as it is passed first.
    EXPECT_EQ(GPIO_OpenInterface(UINT32_MAX, nullptr), GPIO_ERR_NO_INTERFACE);
    GPIO_HANDLE handle = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(UINT32_MAX, &handle), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(handle, handleOf(77));
}

TEST(EntryPoints, RefuseHandlesTheyNeverIssued)
{
    int local = 0;
    for (GPIO_HANDLE bogus : {handleOf(0), handleOf(1), handleOf(INT32_MAX), handleOf(UINTPTR_MAX),
                              reinterpret_cast<GPIO_HANDLE>(&local)}) {
        uint8_t value = 0x77;
        EXPECT_EQ(GPIO_Output(bogus, 'C', 1), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_BitSet(bogus, 'C', 1), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_BitReset(bogus, 'C', 1), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_Input(bogus, 'A', &value), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_Input(bogus, 'A', nullptr), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_BitTest(bogus, 'A', 1), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(GPIO_CloseInterface(bogus), GPIO_ERR_BAD_HANDLE);
        EXPECT_EQ(value, 0x77);
    }
}

TEST(Mapping, BitNOfPortPIsLine8PPlusN)
{
    const char ports[] = {'A', 'B', 'C', 'D'};
    for (uint32_t p = 0; p < 4; ++p) {
        uint32_t first = 99;
        EXPECT_EQ(portMask(ports[p], &first), UINT32_C(0xFF) << (8 * p));
        EXPECT_EQ(first, 8 * p);
        for (uint8_t bit = 0; bit < 8; ++bit)
            EXPECT_EQ(bitMask(ports[p], bit), UINT32_C(1) << (8 * p + bit)) << ports[p] << int(bit);
    }
}

TEST(Errors, KernelErrorsBecomeNamedStatuses)
{
    const struct {
        int error;
        uint32_t status;
    } cases[] = {
        {EBUSY, GPIO_ERR_BUSY},
        {EACCES, GPIO_ERR_ACCESS_DENIED},
        {EPERM, GPIO_ERR_ACCESS_DENIED},
        {ENODEV, GPIO_ERR_DEVICE_GONE},
        {ENXIO, GPIO_ERR_DEVICE_GONE},
        {ENOENT, GPIO_ERR_DEVICE_GONE},
        {ESHUTDOWN, GPIO_ERR_DEVICE_GONE},
        {EINVAL, GPIO_ERR_NO_SUCH_LINE},
        {EIO, GPIO_ERR_IO},
        {ENOTTY, GPIO_ERR_IO},
        {ENOMEM, GPIO_ERR_IO},
        {0, GPIO_ERR_IO},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusFromErrno(c.error), c.status) << c.error;
}

TEST(ChipNames, OnlyCanonicalGpiochipNamesCount)
{
    const struct {
        const char *name;
        bool chip;
        uint32_t number;
    } cases[] = {
        {"gpiochip0", true, 0},
        {"gpiochip7", true, 7},
        {"gpiochip255", true, 255},
        {"gpiochip4294967295", true, UINT32_MAX},
        {"gpiochip4294967296", false, 0},
        {"gpiochip99999999999999999999", false, 0},
        {"gpiochip", false, 0},
        {"gpiochip01", false, 0},
        {"gpiochip00", false, 0},
        {"gpiochip-1", false, 0},
        {"gpiochip+1", false, 0},
        {"gpiochip1a", false, 0},
        {"gpiochip 1", false, 0},
        {"gpiochi", false, 0},
        {"xgpiochip1", false, 0},
        {"gpiomem", false, 0},
        {".", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        uint32_t number = 12345;
        EXPECT_EQ(parseChipName(c.name, &number), c.chip) << c.name;
        EXPECT_EQ(number, c.chip ? c.number : 12345U) << c.name;
    }
}

TEST(ChipNames, ListIsInNumberOrderNotNameOrder)
{
    ChipList list;
    list.count = 0;
    list.unseen = 0;
    for (const char *name :
         {"gpiochip10", "tty0", "gpiochip2", "gpiochip0", "gpiochip2", "gpiochip100", "gpiochip1"})
        addChip(&list, name);
    ASSERT_EQ(list.count, 5U);
    const uint32_t want[] = {0, 1, 2, 10, 100};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(list.number[i], want[i]) << i;
}

TEST(ChipNames, AFullListKeepsTheLowestNumbers)
{
    ChipList list;
    list.count = 0;
    list.unseen = 0;
    // Descending, so that every name after the list is full is lower than
    // everything in it.
    for (uint32_t n = kMaxChips + 50; n-- > 0;)
        addChip(&list, ("gpiochip" + std::to_string(n)).c_str());
    addChip(&list, "gpiochip100000");
    ASSERT_EQ(list.count, kMaxChips);
    for (uint32_t i = 0; i < kMaxChips; ++i)
        ASSERT_EQ(list.number[i], i);
    EXPECT_EQ(list.unseen, 51U) << "every chip left out is counted";
}

// A 12-line chip whose lines 0 and 5 are held elsewhere: the request holds
// the other ten, and line n no longer sits in place n.
Lines twelveLinesTwoHeld()
{
    Lines lines;
    planLines(12, (1U << 0) | (1U << 5), &lines);
    return lines;
}

TEST(Lines, PlanClaimsEveryFreeLineThatAPortReaches)
{
    Lines lines;
    planLines(40, 0, &lines);
    EXPECT_EQ(lines.present, UINT32_MAX);
    EXPECT_EQ(lines.claimed, UINT32_MAX);
    EXPECT_EQ(lines.count, 32U);

    lines = twelveLinesTwoHeld();
    EXPECT_EQ(lines.present, 0xFFFU);
    EXPECT_EQ(lines.claimed, 0xFDEU);
    EXPECT_EQ(lines.count, 10U);

    planLines(8, 0xFF, &lines);
    EXPECT_EQ(lines.count, 0U);
}

TEST(Lines, MissingLinesComeBeforeHeldOnes)
{
    const Lines lines = twelveLinesTwoHeld();
    const struct {
        uint32_t mask;
        uint32_t status;
    } cases[] = {
        {0xFFU, GPIO_ERR_BUSY},                          // port A: 0 and 5 held
        {0xFF00U, GPIO_ERR_NO_SUCH_LINE},                // port B: 8-11 of 8-15
        {1U << 5, GPIO_ERR_BUSY},                        // a held bit
        {1U << 12, GPIO_ERR_NO_SUCH_LINE},               // a missing bit
        {(1U << 5) | (1U << 12), GPIO_ERR_NO_SUCH_LINE}, // both
        {(1U << 0) | (1U << 31), GPIO_ERR_NO_SUCH_LINE}, // both, far apart
        {(1U << 1) | (1U << 11), GPIO_OK},               // claimed only
    };
    for (const auto &c : cases)
        EXPECT_EQ(checkLines(lines, c.mask), c.status) << std::hex << c.mask;

    // A port with both: 12 lines, line 9 held, so port B has a held line
    // and four missing ones.
    Lines heldInB;
    planLines(12, 1U << 9, &heldInB);
    EXPECT_EQ(checkLines(heldInB, 0xFF00U), GPIO_ERR_NO_SUCH_LINE);
}

TEST(Lines, ValueMasksCountInRequestPlacesNotLineNumbers)
{
    const Lines lines = twelveLinesTwoHeld();
    EXPECT_EQ(toRequest(lines, 1U << 1), 1U << 0);
    EXPECT_EQ(toRequest(lines, 1U << 6), 1U << 4);
    EXPECT_EQ(toRequest(lines, 1U << 11), 1U << 9);
    EXPECT_EQ(toRequest(lines, (1U << 0) | (1U << 5) | (1U << 20)), 0U); // not claimed
    for (uint32_t bits : {0U, 0xFDEU, 0x842U, 0x100U})
        EXPECT_EQ(fromRequest(lines, toRequest(lines, bits)), bits) << bits;
    EXPECT_EQ(fromRequest(lines, UINT64_MAX), lines.claimed);
}

// The kernel refuses a request with anything in its padding, so the whole
// structure is compared, not just the fields that were meant.
TEST(Lines, RequestHoldsTheClaimedLinesWithTheirDirectionsAsTheyAre)
{
    const Lines lines = twelveLinesTwoHeld();
    gpio_v2_line_request request;
    std::memset(&request, 0xA5, sizeof request);
    fillRequest(lines, &request);

    gpio_v2_line_request want;
    std::memset(&want, 0, sizeof want);
    const uint32_t offsets[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11};
    std::memcpy(want.offsets, offsets, sizeof offsets);
    std::strcpy(want.consumer, "libgpio");
    want.num_lines = 10; // no flags: an input flag would drop lines left driven
    EXPECT_TRUE(sameBytes(request, want));
}

// Lines never written get no flag, so the kernel leaves their direction
// as it is: an input flag would turn a line something left driven into an
// input at the first write to any other line.
TEST(Lines, ConfigMakesOutputsAtTheirLevelsAndLeavesTheRestAsTheyAre)
{
    Lines lines = twelveLinesTwoHeld();
    gpio_v2_line_config config;
    std::memset(&config, 0xA5, sizeof config);
    fillConfig(lines, &config);
    gpio_v2_line_config want;
    std::memset(&want, 0, sizeof want);
    EXPECT_TRUE(sameBytes(config, want)) << "nothing written";

    // Lines 6 and 7 (places 4 and 5) driven high and low, line 11 (place 9)
    // high.
    EXPECT_TRUE(drive(&lines, (1U << 6) | (1U << 7), 1U << 6));
    EXPECT_TRUE(drive(&lines, 1U << 11, 1U << 11));
    std::memset(&config, 0xA5, sizeof config);
    fillConfig(lines, &config);
    want.num_attrs = 2;
    want.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    want.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    want.attrs[0].mask = (1U << 4) | (1U << 5) | (1U << 9);
    want.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    want.attrs[1].attr.values = (1U << 4) | (1U << 9);
    want.attrs[1].mask = (1U << 4) | (1U << 5) | (1U << 9);
    EXPECT_TRUE(sameBytes(config, want)) << "three outputs";
}

TEST(Lines, DriveSaysWhenALineChangesDirection)
{
    Lines lines;
    planLines(32, 0, &lines);
    EXPECT_TRUE(drive(&lines, 0xFF0000, 0x550000));
    EXPECT_FALSE(drive(&lines, 0xFF0000, 0xAA0000)); // outputs already
    EXPECT_FALSE(drive(&lines, 1U << 16, 1U << 16));
    EXPECT_TRUE(drive(&lines, 1U << 24, 0xFFFFFFFF)); // one new output
    EXPECT_EQ(lines.outputs, 0x1FF0000U);
    EXPECT_EQ(lines.levels, 0x1AB0000U);
    // Outputs read back what they drive; inputs what the kernel read.
    EXPECT_EQ(readBack(lines, 0xFFFFFFFF, 0xFFFFFFFF), 0xFFABFFFFU);
    EXPECT_EQ(readBack(lines, 0x00FF0000, 0x00000000), 0xAB0000U);
    EXPECT_EQ(readBack(lines, 0xFF000000, 0x00000000), 0x01000000U);
}

// Callers check the lines first, but drive keeps the rule of Lines by
// itself: a line outside the request never becomes an output.
TEST(Lines, DriveLeavesLinesOutsideTheRequestAlone)
{
    Lines lines = twelveLinesTwoHeld();
    // Held (0, 5) and missing (12, 31) lines only: nothing to switch.
    const uint32_t outside = (1U << 0) | (1U << 5) | (1U << 12) | (1U << 31);
    EXPECT_FALSE(drive(&lines, outside, UINT32_MAX));
    EXPECT_EQ(lines.outputs, 0U);
    EXPECT_EQ(lines.levels, 0U);
    EXPECT_EQ(readBack(lines, outside, 0), 0U);
    gpio_v2_line_config config;
    fillConfig(lines, &config);
    EXPECT_EQ(config.num_attrs, 0U);

    // Mixed with a claimed line, only that one is driven.
    EXPECT_TRUE(drive(&lines, outside | (1U << 6), UINT32_MAX));
    EXPECT_EQ(lines.outputs, 1U << 6);
    EXPECT_EQ(lines.levels, 1U << 6);
    fillConfig(lines, &config);
    ASSERT_EQ(config.num_attrs, 2U);
    EXPECT_EQ(config.attrs[0].mask, 1U << 4);
    EXPECT_EQ(config.attrs[1].mask, 1U << 4);
}

} // namespace
} // namespace gpio::chardev
