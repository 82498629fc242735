// The FTDI libgpio through its eight entry points, on fake chips
// (fake/fake_usb.h) in place of libusb and libftdi: what each chip
// receives for every call, the status of every failure, and that nothing
// taken from libusb or libftdi is left after a close or a failed open. The
// same library on a real kernel and an emulated chip: ftdi_kernel_test.cpp.
#include <gtest/gtest.h>

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fake_usb.h"
#include "gpio.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "library_checks.h"

namespace
{

namespace fake = gpio::ftdi::fake;
using fake::Chip;
using Log = std::vector<std::string>;

struct ChipType {
    const char *name;
    uint16_t product;
    uint16_t release;
    int channels;
    bool mpsse;
};
const ChipType kFT4232H = {"FT4232H", 0x6011, 0x0800, 4, false};
const ChipType kFT2232H = {"FT2232H", 0x6010, 0x0700, 2, true};
const ChipType kFT232H = {"FT232H", 0x6014, 0x0900, 1, true};
const ChipType kTypes[] = {kFT4232H, kFT2232H, kFT232H};

Chip &plug(const ChipType &type, uint8_t bus = 1, std::vector<uint8_t> path = {1},
           const std::string &serial = "")
{
    return fake::plug(type.product, type.release, bus, std::move(path), serial);
}

// What the chip was sent since the last call of this.
Log sent(Chip &chip)
{
    Log log;
    log.swap(chip.log);
    return log;
}

class Library : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("GPIO_FTDI_ADAPTERS");
        fake::reset();
    }
    void TearDown() override
    {
        // Every test closes what it opened: then nothing is held.
        const fake::Held held = fake::held();
        EXPECT_EQ(held.contexts, 0);
        EXPECT_EQ(held.lists, 0);
        EXPECT_EQ(held.handles, 0);
        EXPECT_EQ(held.channels, 0);
        unsetenv("GPIO_FTDI_ADAPTERS");
        fake::reset();
    }
};

TEST_F(Library, NothingAttachedOrNoUsbAtAll)
{
    expectNothingAttached();
    fake::bus().initError = LIBUSB_ERROR_OTHER;
    fake::bus().noUsb = true;
    expectNothingAttached();
    // USB there, and libusb failing: that is an error, not "no adapter".
    fake::bus().noUsb = false;
    uint32_t count = 12345;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_IO);
}

// The three chips, whatever else is on the bus, by bus and then port path.
TEST_F(Library, InterfacesAreTheSupportedChipsInBusAndPortOrder)
{
    Chip &last = plug(kFT232H, 2, {1});
    Chip &second = plug(kFT4232H, 1, {2, 1});
    fake::plug(0x6010, 0x0500, 1, {1}); // FT2232D: no MPSSE on its second byte
    Chip &first = plug(kFT2232H, 1, {2});
    Chip &other = fake::plug(0x6011, 0x0800, 1, {3});
    other.vendor = 0x1234;
    ASSERT_EQ(scan(), 3U);
    Chip *order[] = {&first, &second, &last};
    for (uint32_t i = 0; i < 3; ++i) {
        GPIO_HANDLE handle = openInterface(i);
        for (Chip *chip : order) {
            const Log log = sent(*chip);
            EXPECT_EQ(!log.empty() && log[0] == "open A", chip == order[i]) << i;
        }
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST_F(Library, EachAdapterIsDescribedByItsChipSerialPathAndChannels)
{
    plug(kFT232H, 2, {1}, "TAB\tX");
    plug(kFT4232H, 1, {2, 1});
    plug(kFT2232H, 1, {2}, "FT1");
    GPIO_HANDLE handle = openInterface(0); // an open adapter is described as well
    expectDescriptions({
        "FT2232H serial \"FT1\" at USB 1-2: A on channel A low, B on channel A high, C on channel B low, "
        "D on channel B high",
        "FT4232H at USB 1-2.1: A on channel A, B on channel B, C on channel C, D on channel D",
        "FT232H serial \"TAB?X\" at USB 2-1: A on channel A low, B on channel A high",
    });
    EXPECT_EQ(GPIO_Output(handle, 'A', 0x01), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST_F(Library, WhatCannotBeReadIsNotDescribed)
{
    fake::bus().initError = LIBUSB_ERROR_OTHER;
    expectNoDescription(GPIO_ERR_IO);
    fake::bus().initError = 0;
    setenv("GPIO_FTDI_ADAPTERS", "bad entry", 1);
    expectNoDescription(GPIO_ERR_BAD_MAP);
    // Chosen and not attached; attached at the listing and gone before it
    // could be described.
    setenv("GPIO_FTDI_ADAPTERS", "serial:NOPE", 1);
    EXPECT_EQ(describeInto(0, 64).status, GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(describeInto(0, 64).text, std::string(65, '#'));
    unsetenv("GPIO_FTDI_ADAPTERS");
    plug(kFT232H).listingsLeft = 1;
    const Described got = describeInto(0, 64);
    EXPECT_EQ(got.status, GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(got.text, std::string(65, '#'));
}

// Open: every channel in its mode with every pin an input. Close: every
// channel back to its serial function, then released.
TEST_F(Library, OpenMakesEveryPinAnInputAndCloseResetsEveryChannel)
{
    const struct {
        const ChipType &type;
        Log open, close;
    } cases[] = {
        {kFT4232H,
         {"open A", "bitmode A 01 00", "open B", "bitmode B 01 00", "open C", "bitmode C 01 00", "open D",
          "bitmode D 01 00"},
         {"bitmode A 00 00", "close A", "bitmode B 00 00", "close B", "bitmode C 00 00", "close C",
          "bitmode D 00 00", "close D"}},
        {kFT2232H,
         {"open A", "bitmode A 02 00", "mpsse A 80 00 00 82 00 00", "open B", "bitmode B 02 00",
          "mpsse B 80 00 00 82 00 00"},
         {"bitmode A 00 00", "close A", "bitmode B 00 00", "close B"}},
        {kFT232H, {"open A", "bitmode A 02 00", "mpsse A 80 00 00 82 00 00"}, {"bitmode A 00 00", "close A"}},
    };
    for (const auto &c : cases) {
        fake::reset();
        Chip &chip = plug(c.type);
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0);
        EXPECT_EQ(sent(chip), c.open) << c.type.name;
        openInterface(0, GPIO_ERR_ALREADY_OPEN);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(sent(chip), c.close) << c.type.name;
        for (int channel = 0; channel < c.type.channels; ++channel) {
            EXPECT_EQ(chip.driven(channel, false), 0) << c.type.name << channel;
            EXPECT_EQ(chip.driven(channel, true), 0) << c.type.name << channel;
        }
        EXPECT_TRUE(fake::held() == fake::Held{}) << c.type.name;
    }
}

// One call and what it must send and answer. op: 'O' GPIO_Output of arg,
// 'S' GPIO_BitSet and 'R' GPIO_BitReset of bit arg, 'I' GPIO_Input reading
// arg, 'T' GPIO_BitTest of bit arg.
struct Step {
    char op;
    char port;
    uint8_t arg;
    uint32_t status;
    Log sent;
};

uint32_t run(GPIO_HANDLE handle, const Step &step, uint8_t *value)
{
    switch (step.op) {
    case 'O':
        return GPIO_Output(handle, step.port, step.arg);
    case 'S':
        return GPIO_BitSet(handle, step.port, step.arg);
    case 'R':
        return GPIO_BitReset(handle, step.port, step.arg);
    case 'I':
        return GPIO_Input(handle, step.port, value);
    default:
        return GPIO_BitTest(handle, step.port, step.arg);
    }
}

// The steps on a chip of that type, just opened; afterOpen, if any, before
// the first.
void runSteps(const ChipType &type, const std::vector<Step> &steps,
              const std::function<void(Chip &)> &afterOpen = {})
{
    fake::reset();
    Chip &chip = plug(type);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    sent(chip);
    if (afterOpen)
        afterOpen(chip);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        uint8_t value = 0x77;
        EXPECT_EQ(run(handle, step, &value), step.status) << type.name << " step " << i;
        EXPECT_EQ(sent(chip), step.sent) << type.name << " step " << i;
        if (step.op == 'I') {
            EXPECT_EQ(value, step.status == GPIO_OK ? step.arg : 0x77) << type.name << " step " << i;
        }
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Writes come from the library's copy of each port's latch: the levels
// first, then a new direction, and nothing the chip has already.
TEST_F(Library, EachCallSendsItsPortsLatchAndNothingMore)
{
    // Undriven pins read 1 (the pulls), driven ones what they drive.
    runSteps(kFT4232H, {
                           {'S', 'C', 0, GPIO_OK, {"write C 01", "bitmode C 01 01"}},
                           // The latch holds bit 1 low already: only the direction goes.
                           {'R', 'C', 1, GPIO_OK, {"bitmode C 01 03"}},
                           {'S', 'C', 1, GPIO_OK, {"write C 03"}},
                           {'O', 'C', 0x55, GPIO_OK, {"write C 55", "bitmode C 01 ff"}},
                           {'O', 'C', 0xAA, GPIO_OK, {"write C aa"}},
                           {'O', 'C', 0xAA, GPIO_OK, {"write C aa"}},
                           // A latch never written is unknown: its level goes too.
                           {'R', 'D', 7, GPIO_OK, {"write D 00", "bitmode D 01 80"}},
                           {'T', 'D', 7, GPIO_OK, {"pins D"}},
                           {'T', 'D', 0, GPIO_BIT_SET, {"pins D"}},
                           {'I', 'D', 0x7F, GPIO_OK, {"pins D"}},
                           {'I', 'A', 0xFF, GPIO_OK, {"pins A"}},
                           {'I', 'C', 0xAA, GPIO_OK, {"pins C"}},
                       });
    runSteps(kFT2232H, {
                           {'O', 'C', 0x55, GPIO_OK, {"mpsse B 80 55 ff"}},
                           {'S', 'B', 0, GPIO_OK, {"mpsse A 82 01 01"}},
                           {'R', 'B', 7, GPIO_OK, {"mpsse A 82 01 81"}},
                           {'S', 'B', 0, GPIO_OK, {"mpsse A 82 01 81"}},
                           {'I', 'B', 0x7F, GPIO_OK, {"mpsse A 83 87"}},
                           {'T', 'D', 3, GPIO_BIT_SET, {"mpsse B 83 87"}},
                           {'T', 'C', 7, GPIO_OK, {"mpsse B 81 87"}},
                           {'I', 'A', 0xFF, GPIO_OK, {"mpsse A 81 87"}},
                       });
    runSteps(kFT232H, {
                          {'O', 'C', 0x01, GPIO_ERR_NO_SUCH_LINE, {}},
                          {'S', 'D', 0, GPIO_ERR_NO_SUCH_LINE, {}},
                          {'R', 'C', 0, GPIO_ERR_NO_SUCH_LINE, {}},
                          {'I', 'C', 0, GPIO_ERR_NO_SUCH_LINE, {}},
                          {'T', 'D', 0, GPIO_ERR_NO_SUCH_LINE, {}},
                          {'O', 'A', 0x0F, GPIO_OK, {"mpsse A 80 0f ff"}},
                          {'I', 'A', 0x0F, GPIO_OK, {"mpsse A 81 87"}},
                          {'R', 'B', 2, GPIO_OK, {"mpsse A 82 00 04"}},
                          {'T', 'B', 2, GPIO_OK, {"mpsse A 83 87"}},
                      });
}

// A call that fails answers why, and leaves the library's copy of the
// latch as the chip has it: the next write sends what that copy says.
TEST_F(Library, AFailedTransferAnswersItsStatusAndChangesNothing)
{
    const struct {
        const char *what;
        const ChipType &type;
        std::function<void(Chip &)> fault;
        Step failed;
        Step next;
    } cases[] = {
        {"a write that times out",
         kFT4232H,
         [](Chip &c) { c.failTransfer = LIBUSB_ERROR_TIMEOUT; },
         {'S', 'C', 0, GPIO_ERR_IO, {}},
         {'S', 'C', 1, GPIO_OK, {"write C 02", "bitmode C 01 02"}}},
        {"a new direction refused after its levels",
         kFT4232H,
         [](Chip &c) {
             c.failTransfer = LIBUSB_ERROR_PIPE;
             c.failAfter = 1;
         },
         {'S', 'C', 0, GPIO_ERR_IO, {"write C 01"}},
         // The levels reached the latch, the direction did not.
         {'R', 'C', 1, GPIO_OK, {"bitmode C 01 02"}}},
        {"a write cut short",
         kFT4232H,
         [](Chip &c) { c.shortWrite = true; },
         {'O', 'C', 0x55, GPIO_ERR_IO, {"write C"}},
         {'R', 'C', 0, GPIO_OK, {"write C 00", "bitmode C 01 01"}}},
        {"a pin read with no byte",
         kFT4232H,
         [](Chip &c) { c.emptyPinRead = true; },
         {'I', 'A', 0, GPIO_ERR_IO, {"pins A"}},
         {'I', 'A', 0xFF, GPIO_OK, {"pins A"}}},
        {"a device gone mid-write",
         kFT4232H,
         [](Chip &c) { c.failTransfer = LIBUSB_ERROR_NO_DEVICE; },
         {'O', 'B', 0x11, GPIO_ERR_DEVICE_GONE, {}},
         {'S', 'B', 4, GPIO_ERR_DEVICE_GONE, {}}},
        {"a busy endpoint",
         kFT4232H,
         [](Chip &c) { c.failTransfer = LIBUSB_ERROR_BUSY; },
         {'T', 'A', 0, GPIO_ERR_BUSY, {}},
         {'T', 'A', 0, GPIO_BIT_SET, {"pins A"}}},
        {"an MPSSE command that times out",
         kFT2232H,
         [](Chip &c) { c.failTransfer = LIBUSB_ERROR_TIMEOUT; },
         {'O', 'C', 0xF0, GPIO_ERR_IO, {}},
         {'S', 'C', 1, GPIO_OK, {"mpsse B 80 02 02"}}},
        {"an MPSSE answer of two bytes",
         kFT2232H,
         [](Chip &c) {
             c.reply = {0x12, 0x34};
         },
         {'I', 'A', 0, GPIO_ERR_IO, {"mpsse A 81 87", "purge A"}},
         {'I', 'A', 0xFF, GPIO_OK, {"mpsse A 81 87"}}},
        {"an MPSSE command refused",
         kFT232H,
         [](Chip &c) {
             c.reply = {0xFA, 0x83};
         },
         {'T', 'B', 5, GPIO_ERR_IO, {"mpsse A 83 87", "purge A"}},
         {'T', 'B', 5, GPIO_BIT_SET, {"mpsse A 83 87"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        runSteps(c.type, {c.failed, c.next}, c.fault);
    }
}

// Why an open fails, with the scan before it: the status, and every
// channel opened before the failure handed back.
TEST_F(Library, AFailedOpenAnswersWhyAndGivesBackWhatItTook)
{
    const struct {
        const char *what;
        std::function<void(Chip &)> fault;
        uint32_t status;
        Log sent;
    } cases[] = {
        // The open's own listing no longer counts it.
        {"unplugged since the scan", [](Chip &c) { fake::unplug(c); }, GPIO_ERR_NO_INTERFACE, {}},
        // Counted by the open's listing, gone when the open looks for it.
        {"unplugged within the open", [](Chip &c) { c.listingsLeft = 1; }, GPIO_ERR_DEVICE_GONE, {}},
        {"channel B claimed by another program",
         [](Chip &c) { c.openError[1] = -5; },
         GPIO_ERR_BUSY,
         {"open A", "bitmode A 01 00", "bitmode A 00 00", "close A"}},
        {"the serial driver would not let go",
         [](Chip &c) { c.openError[0] = -8; },
         GPIO_ERR_ACCESS_DENIED,
         {}},
        {"no permission on the device node",
         [](Chip &c) {
             c.openError[0] = -4;
             c.probeError = LIBUSB_ERROR_ACCESS;
         },
         GPIO_ERR_ACCESS_DENIED,
         {}},
        {"libftdi's reset refused",
         [](Chip &c) { c.openError[2] = -1; },
         GPIO_ERR_IO,
         {"open A", "bitmode A 01 00", "open B", "bitmode B 01 00", "bitmode A 00 00", "close A",
          "bitmode B 00 00", "close B"}},
        {"the bit mode refused",
         [](Chip &c) { c.failTransfer = LIBUSB_ERROR_PIPE; },
         GPIO_ERR_IO,
         {"open A", "bitmode A 00 00", "close A"}},
        {"gone during the open",
         [](Chip &c) {
             c.failTransfer = LIBUSB_ERROR_NO_DEVICE;
             c.failAfter = 1;
         },
         GPIO_ERR_DEVICE_GONE,
         {"open A", "bitmode A 01 00", "open B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        Chip &chip = plug(kFT4232H);
        ASSERT_EQ(scan(), 1U);
        c.fault(chip);
        GPIO_HANDLE handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(77));
        EXPECT_EQ(GPIO_OpenInterface(0, &handle), c.status);
        EXPECT_EQ(handle, reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(77)));
        EXPECT_EQ(sent(chip), c.sent);
        EXPECT_TRUE(fake::held() == fake::Held{});
        // A failed open holds nothing: with the fault gone, the chip opens.
        if (chip.attached) {
            for (int &error : chip.openError)
                error = 0;
            chip.probeError = 0;
            chip.failTransfer = 0;
            GPIO_HANDLE again = openInterface(0);
            EXPECT_EQ(GPIO_CloseInterface(again), GPIO_OK);
        }
    }
}

// Unplugged while open: every call on the handle answers 13, and the close
// still frees everything.
TEST_F(Library, AnAdapterUnpluggedWhileOpenIsGoneForEveryCall)
{
    for (const ChipType &type : kTypes) {
        SCOPED_TRACE(type.name);
        fake::reset();
        Chip &chip = plug(type);
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0);
        ASSERT_EQ(GPIO_Output(handle, 'A', 0x12), GPIO_OK);
        fake::unplug(chip);
        uint8_t value = 0x77;
        EXPECT_EQ(GPIO_Output(handle, 'A', 0x34), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_BitSet(handle, 'B', 0), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_BitReset(handle, 'A', 1), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_Input(handle, 'B', &value), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(value, 0x77);
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_ERR_DEVICE_GONE);
        // A is driven: its read and test are the device's all the same.
        EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(value, 0x77);
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_ERR_CLOSED_HANDLE);
        EXPECT_TRUE(fake::held() == fake::Held{});
        EXPECT_EQ(scan(), 0U);
    }
}

// Behind the deepest chain of hubs that USB allows (seven ports from the
// root), an adapter is still chosen by its whole path, and told from its
// neighbour on the last hub.
TEST_F(Library, AnAdapterBehindTheDeepestHubsIsChosenByItsPath)
{
    Chip *chips[] = {&plug(kFT232H, 1, {1, 2, 3, 4, 5, 6, 7}), &plug(kFT2232H, 1, {1, 2, 3, 4, 5, 6, 6})};
    const struct {
        const char *variable;
        int chip; // the chip interface 0 opens, or -1 for none
    } cases[] = {
        {"path:1-1.2.3.4.5.6.7", 0},
        {"path:1-1.2.3.4.5.6.6", 1},
        {"path:1-1.2.3.4.5.6", -1}, // the last hub, not an adapter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        setenv("GPIO_FTDI_ADAPTERS", c.variable, 1);
        for (Chip *chip : chips)
            chip->log.clear();
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0, c.chip < 0 ? GPIO_ERR_DEVICE_GONE : GPIO_OK);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(!sent(*chips[i]).empty(), i == c.chip) << "chip " << i;
        if (c.chip >= 0) {
            EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        }
    }
    // With no choice, the two in port order.
    unsetenv("GPIO_FTDI_ADAPTERS");
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_FALSE(sent(*chips[1]).empty());
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// GPIO_FTDI_ADAPTERS names an adapter by its whole serial number, escaped
// where it has bytes that would end an entry.
TEST_F(Library, ASerialNumberNamesExactlyItsAdapter)
{
    const std::string longest(68, 'S');
    const struct {
        const char *what;
        std::string variable;
        uint32_t scanStatus;
        int chip; // the chip interface 0 opens, or -1 for none
    } cases[] = {
        {"a whole serial of 68 bytes", "serial:" + longest, GPIO_OK, 0},
        {"only its first 63 bytes", "serial:" + longest.substr(0, 63), GPIO_OK, -1},
        {"more than it has", "serial:" + longest + "S", GPIO_OK, -1},
        {"a blank, escaped", "serial:LAB\\x20ONE", GPIO_OK, 1},
        {"a tab, escaped", "serial:TAB\\x09X", GPIO_OK, 2},
        {"a blank, as it is", "serial:LAB ONE", GPIO_ERR_BAD_MAP, -1},
        {"a backslash, escaped", "serial:back\\x5Cslash", GPIO_OK, 3},
        {"a backslash, not escaped", "serial:back\\slash", GPIO_ERR_BAD_MAP, -1},
    };
    Chip *chips[] = {&plug(kFT4232H, 1, {1}, longest), &plug(kFT2232H, 1, {2}, "LAB ONE"),
                     &plug(kFT232H, 1, {3}, "TAB\tX"), &plug(kFT232H, 1, {4}, "back\\slash")};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("GPIO_FTDI_ADAPTERS", c.variable.c_str(), 1);
        for (Chip *chip : chips)
            chip->log.clear();
        uint32_t count = 12345;
        ASSERT_EQ(GPIO_ScanInterface(&count), c.scanStatus);
        if (c.scanStatus != GPIO_OK)
            continue;
        ASSERT_EQ(count, 1U);
        GPIO_HANDLE handle = openInterface(0, c.chip < 0 ? GPIO_ERR_DEVICE_GONE : GPIO_OK);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(!sent(*chips[i]).empty(), i == c.chip) << "chip " << i;
        if (c.chip >= 0) {
            EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        }
    }
}

// GPIO_DEBUG: each failure says which channel, what was being done, and
// libusb's or libftdi's words, with what to do where that is known.
TEST_F(Library, GPIO_DEBUGSaysWhyAndWhatToDo)
{
    const char *file = "ftdi-debug.log";
    const struct {
        const char *what;
        std::function<void(Chip &)> fault;
        const char *line;
    } cases[] = {
        {"no permission on the device node",
         [](Chip &c) {
             c.openError[0] = -4;
             c.probeError = LIBUSB_ERROR_ACCESS;
         },
         "GPIO_OpenInterface index=0 handle=ptr -> 12 (access denied): channel A: opening "
         "/dev/bus/usb/001/001: "
         "Access denied (insufficient permissions) (no permission: docs/ftdi.md's udev rule gives a group "
         "the "
         "adapters)"},
        {"channel B claimed by another program", [](Chip &c) { c.openError[1] = -5; },
         "GPIO_OpenInterface index=0 handle=ptr -> 11 (busy): channel B: libftdi: fake: the open was refused "
         "(another program holds it: gpio-adapters shows which)"},
        {"the serial driver would not let go", [](Chip &c) { c.openError[0] = -8; },
         "GPIO_OpenInterface index=0 handle=ptr -> 12 (access denied): channel A: libftdi: fake: the open "
         "was "
         "refused (the kernel's serial driver would not let go of it)"},
        {"unplugged within the open", [](Chip &c) { c.listingsLeft = 1; },
         "GPIO_OpenInterface index=0 handle=ptr -> 13 (device gone): the adapter is no longer attached"},
        {"a transfer that stalls", [](Chip &c) { c.failTransfer = LIBUSB_ERROR_PIPE; },
         "GPIO_OpenInterface index=0 handle=ptr -> 15 (input/output error): channel A: a control request: "
         "Pipe error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file);
        setenv("GPIO_DEBUG", "1:ftdi-debug.log", 1);
        gpio::core::resetForTests();
        fake::reset();
        Chip &chip = plug(kFT4232H);
        ASSERT_EQ(scan(), 1U);
        c.fault(chip);
        GPIO_HANDLE handle = nullptr;
        EXPECT_NE(GPIO_OpenInterface(0, &handle), GPIO_OK);
        unsetenv("GPIO_DEBUG");
        gpio::core::resetForTests();
        const std::string linesText = fileText(file);
        EXPECT_EQ(linesText, std::string("# libgpio ftdi: ") + c.line + "\n");
    }
    std::remove(file);
}

TEST_F(Library, GPIO_DEBUGNamesTheMissingPortAndTheLostAdapter)
{
    const char *file = "ftdi-debug.log";
    std::remove(file);
    setenv("GPIO_DEBUG", "1:ftdi-debug.log", 1);
    gpio::core::resetForTests();
    Chip &chip = plug(kFT232H);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), GPIO_ERR_NO_SUCH_LINE);
    fake::unplug(chip);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 1), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    setenv("GPIO_FTDI_ADAPTERS", "serial:NOPE", 1);
    ASSERT_EQ(scan(), 1U);
    openInterface(0, GPIO_ERR_DEVICE_GONE);
    setenv("GPIO_FTDI_ADAPTERS", "serial:\\", 1);
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    unsetenv("GPIO_DEBUG");
    gpio::core::resetForTests();
    const std::string linesText = fileText(file);
    EXPECT_EQ(
        linesText,
        "# libgpio ftdi: GPIO_Output handle=0x1 port='C' value=0x1 -> 14 (no such line): an FT232H has no "
        "port C\n"
        "# libgpio ftdi: GPIO_BitSet handle=0x1 port='A' bit=1 -> 13 (device gone): channel A: writing: No "
        "such device (it may have been disconnected) (unplugged, or its USB/IP connection was lost)\n"
        "# libgpio ftdi: GPIO_OpenInterface index=0 handle=ptr -> 13 (device gone): GPIO_FTDI_ADAPTERS entry "
        "'serial:NOPE' names no attached adapter; none is attached\n"
        "# libgpio ftdi: GPIO_ScanInterface count=ptr -> 16 (bad adapter choice): GPIO_FTDI_ADAPTERS, column "
        "8, "
        "entry 'serial:\\': a backslash that is not \\xHH (docs/ftdi.md says how to name adapters)\n");
    std::remove(file);
}

} // namespace

namespace
{

// GPIO_DEBUG: a scan says every FTDI device it saw and why each that is
// not an interface was not taken; at level 1 only where it found nothing.
TEST_F(Library, GPIO_DEBUGSaysWhereTheScanLooked)
{
    const char *file = "ftdi-scan.log";
    const auto scanned = [&](const char *level) {
        std::remove(file);
        setenv("GPIO_DEBUG", (std::string(level) + ":" + file).c_str(), 1);
        gpio::core::resetForTests();
        uint32_t count = 12345;
        EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
        unsetenv("GPIO_DEBUG");
        gpio::core::resetForTests();
        std::string text = fileText(file);
        std::remove(file);
        return text;
    };
    const std::string head = "# libgpio ftdi: GPIO_ScanInterface count=ptr -> 0 count=";
    EXPECT_EQ(scanned("1"), head + "0: no FTDI device among the 0 on USB\n");
    fake::bus().initError = LIBUSB_ERROR_OTHER;
    fake::bus().noUsb = true;
    EXPECT_EQ(scanned("1"), head + "0: no USB on this machine (no /dev/bus/usb)\n");
    fake::bus() = fake::Bus{};
    fake::plug(0x6011, 0x0800, 1, {3}).vendor = 0x1234;
    fake::plug(0x6010, 0x0500, 1, {4}); // FT2232D
    EXPECT_EQ(scanned("1"), head + "0: 1-4: FTDI 0403:6010 release 0500, not a chip this library drives "
                                   "(FT4232H, FT2232H, FT232H)\n");
    plug(kFT232H, 2, {1, 2}, "LAB ONE");
    plug(kFT4232H, 1, {2});
    EXPECT_EQ(scanned("1"), "");
    EXPECT_EQ(scanned("2"), head + "2: 1-4: FTDI 0403:6010 release 0500, not a chip this library drives "
                                   "(FT4232H, FT2232H, FT232H); 1-2: FT4232H serial '', interface 0; 2-1.2: "
                                   "FT232H serial 'LAB\\x20ONE', interface 1\n");
    setenv("GPIO_FTDI_ADAPTERS", "type:FT232H", 1);
    EXPECT_EQ(scanned("2"), head + "1: 1-4: FTDI 0403:6010 release 0500, not a chip this library drives "
                                   "(FT4232H, FT2232H, FT232H); 1-2: FT4232H serial '', not chosen by "
                                   "GPIO_FTDI_ADAPTERS; 2-1.2: FT232H serial 'LAB\\x20ONE', interface 0\n");
}

} // namespace

namespace
{

// GPIO_FTDI_ADAPTERS: a choice that could never match is refused by the
// scan, naming the entry and the column of its fault; one that matches
// nothing attached fails its open naming the entry as written and the
// adapters that are attached.
TEST_F(Library, AChoiceIsCheckedAtTheScanAndAMissOfItNamesWhatIsThere)
{
    plug(kFT4232H, 1, {1}, "FT7QX3AB");
    plug(kFT232H, 2, {3, 1}, "LAB ONE");
    const char *file = "ftdi-choice.log";
    const std::string tail = " (docs/ftdi.md says how to name adapters)";
    const std::string refused =
        "GPIO_ScanInterface count=ptr -> 16 (bad adapter choice): GPIO_FTDI_ADAPTERS, ";
    const std::string missed =
        "GPIO_OpenInterface index=0 handle=ptr -> 13 (device gone): GPIO_FTDI_ADAPTERS entry ";
    const std::string attached =
        "names no attached adapter; attached: path:1-1 type:FT4232H serial:FT7QX3AB; attached: path:2-3.1 "
        "type:FT232H serial:LAB\\x20ONE";
    const struct {
        std::string variable;
        uint32_t scanStatus;
        uint32_t openStatus;
        std::string line; // "" for none
    } cases[] = {
        {"type:ft4232h", GPIO_OK, GPIO_OK, ""},
        {"type:Ft232H", GPIO_OK, GPIO_OK, ""},
        {"path:2-3.1", GPIO_OK, GPIO_OK, ""},
        {"type:FT232R", GPIO_ERR_BAD_MAP, 0,
         refused +
             "column 6, entry 'type:FT232R': no chip of that type is driven here (FT4232H, FT2232H or "
             "FT232H)" +
             tail},
        {"path:abc", GPIO_ERR_BAD_MAP, 0,
         refused +
             "column 6, entry 'path:abc': not a USB path: <bus>-<port>[.<port>]..., as gpio-adapters "
             "shows" +
             tail},
        {"serial:FT7QX3AB,path:1-0", GPIO_ERR_BAD_MAP, 0,
         refused +
             "column 22, entry 'path:1-0': not a USB path: <bus>-<port>[.<port>]..., as gpio-adapters "
             "shows" +
             tail},
        {"path:1-1.1.1.1.1.1.1.1", GPIO_ERR_BAD_MAP, 0,
         refused +
             "column 6, entry 'path:1-1.1.1.1.1.1.1.1': not a USB path: <bus>-<port>[.<port>]..., as "
             "gpio-adapters shows" +
             tail},
        {"path:256-1", GPIO_ERR_BAD_MAP, 0,
         refused +
             "column 6, entry 'path:256-1': not a USB path: <bus>-<port>[.<port>]..., as gpio-adapters "
             "shows" +
             tail},
        {"  serial:", GPIO_ERR_BAD_MAP, 0, refused + "column 10, entry 'serial:': empty" + tail},
        {"serial:a\\x00b", GPIO_ERR_BAD_MAP, 0,
         refused + "column 9, entry 'serial:a\\x00b': \\x00 stands for no byte" + tail},
        {"type:FT232H bus:3", GPIO_ERR_BAD_MAP, 0,
         refused + "column 13, entry 'bus:3': no kind of entry: serial:, path: or type:" + tail},
        {"serial:NOPE1234", GPIO_OK, GPIO_ERR_DEVICE_GONE, missed + "'serial:NOPE1234' " + attached},
        // The deepest path USB allows is a path, and names nothing here.
        {"path:1-1.2.3.4.5.6.7", GPIO_OK, GPIO_ERR_DEVICE_GONE,
         missed + "'path:1-1.2.3.4.5.6.7' " + attached},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        setenv("GPIO_FTDI_ADAPTERS", c.variable.c_str(), 1);
        std::remove(file);
        setenv("GPIO_DEBUG", "1:ftdi-choice.log", 1);
        gpio::core::resetForTests();
        uint32_t count = 12345;
        EXPECT_EQ(GPIO_ScanInterface(&count), c.scanStatus);
        EXPECT_EQ(count, c.scanStatus == GPIO_OK ? 1U : 0U);
        if (c.scanStatus == GPIO_OK) {
            GPIO_HANDLE handle = openInterface(0, c.openStatus);
            if (c.openStatus == GPIO_OK) {
                EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
            }
        }
        unsetenv("GPIO_DEBUG");
        gpio::core::resetForTests();
        EXPECT_EQ(fileText(file), c.line.empty() ? "" : "# libgpio ftdi: " + c.line + "\n");
    }
    std::remove(file);
}

} // namespace
