// The character-device libgpio on a chip whose driver keeps each line's
// direction and level in the device across requests: the kernel's own
// hid-cp2112 driver, bound to a CP2112 emulated through UHID
// (tests/chardev/cp2112). gpio-sim resets a line when it is released, so it
// cannot show what an open or a close does to lines that were left driven;
// here the device's registers and the log of what the driver did can.
//
// Runs as root inside the test VM (tests/kernel/vm/cp2112.sh), where the
// emulated CP2112 is the only GPIO chip, so it is interface 0. The chip has
// 8 lines: port A.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cp2112/emulator.h"
#include "gpio.h"
#include "gpio_status.h"

namespace
{

const char kEmulator[] = "/opt/gpio/bin/cp2112-emulator";

// Pins 0-3 outputs, driving 0 and 2 high; pins 4-7 inputs, 5 and 7 pulled
// high from outside. What a relay board left as it was might look like.
const std::vector<std::string> kLeftDriven = {"--direction=0f", "--latch=05", "--inputs=a0"};

std::string registers(int direction, int latch, int levels)
{
    char text[64];
    snprintf(text, sizeof text, "direction=%02x push-pull=ff latch=%02x levels=%02x", direction, latch,
             levels);
    return text;
}

std::string lines(const std::vector<std::string> &log)
{
    std::string text;
    for (const std::string &line : log)
        text += line + "\n";
    return text;
}

GPIO_HANDLE openInterface()
{
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 1U);
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    return handle;
}

uint8_t input(GPIO_HANDLE handle)
{
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    return value;
}

TEST(KeptState, OpeningReadingAndClosingChangeNoPin)
{
    Cp2112Emulator device(kEmulator, kLeftDriven, "/scratch/open-close.log");
    ASSERT_TRUE(device.ready());
    const std::string before = registers(0x0f, 0x05, 0xa5);
    ASSERT_EQ(device.state(), before);

    GPIO_HANDLE handle = openInterface();
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(device.changes(), std::vector<std::string>{}) << "open and close:\n" << lines(device.log());
    EXPECT_EQ(device.state(), before);

    // Reads see what the pins carry, driven or not, and drive nothing.
    handle = openInterface();
    EXPECT_EQ(input(handle), 0xa5);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_BIT_SET); // an output left high
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_OK);      // an output left low
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 7), GPIO_BIT_SET); // an input
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(device.changes(), std::vector<std::string>{}) << "reads:\n" << lines(device.log());
    EXPECT_EQ(device.state(), before);
}

TEST(KeptState, WritesChangeOnlyTheirLinesAndCloseKeepsThem)
{
    Cp2112Emulator device(kEmulator, kLeftDriven, "/scratch/writes.log");
    ASSERT_TRUE(device.ready());
    GPIO_HANDLE handle = openInterface();

    // An input made an output high, an output left high driven low, an
    // input made an output low: each time the device's direction and latch
    // change in that line only.
    const struct {
        bool set;
        uint8_t bit;
        int direction;
        int latch;
        int levels;
    } steps[] = {
        {true, 6, 0x4f, 0x45, 0xe5},
        {false, 0, 0x4f, 0x44, 0xe4},
        {false, 4, 0x5f, 0x44, 0xe4},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(step.set ? GPIO_BitSet(handle, 'A', step.bit) : GPIO_BitReset(handle, 'A', step.bit),
                  GPIO_OK);
        EXPECT_EQ(device.state(), registers(step.direction, step.latch, step.levels))
            << (step.set ? "BitSet " : "BitReset ") << int(step.bit) << "\n"
            << lines(device.log());
    }
    EXPECT_EQ(input(handle), 0xe4);

    const size_t mark = device.log().size();
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(device.changes(mark), std::vector<std::string>{}) << "close";
    EXPECT_EQ(device.state(), registers(0x5f, 0x44, 0xe4));

    // The next open finds them as the last one left them.
    handle = openInterface();
    EXPECT_EQ(input(handle), 0xe4);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(device.state(), registers(0x5f, 0x44, 0xe4));
}

// When the device refuses a change of direction, the library must still
// take the port's lines as inputs: a later write has to make them outputs
// again rather than only set levels, which the kernel would refuse for a
// line it knows as an input, and which would leave the device's direction
// as it was.
TEST(KeptState, ARefusedChangeOfDirectionIsNotTakenAsDone)
{
    Cp2112Emulator device(kEmulator, {}, "/scratch/refused.log");
    ASSERT_TRUE(device.ready());
    GPIO_HANDLE handle = openInterface();
    ASSERT_TRUE(device.refuseConfigs(1));
    EXPECT_EQ(GPIO_Output(handle, 'A', 0xff), GPIO_ERR_IO);
    EXPECT_EQ(device.state(), registers(0x00, 0x00, 0x00));

    EXPECT_EQ(GPIO_BitSet(handle, 'A', 0), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 1), GPIO_OK);
    EXPECT_EQ(device.state(), registers(0x03, 0x03, 0x03)) << lines(device.log());
    EXPECT_EQ(input(handle), 0x03);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// The emulator's own wiring and input levels, which other tests lean on:
// pin 7 wired to pin 0 reads what pin 0 drives; pin 6 what it is given.
TEST(Emulator, WiredPinsFollowTheirSourceAndInputsTheirLevels)
{
    Cp2112Emulator device(kEmulator, {"--wire=7:0"}, "/scratch/wired.log");
    ASSERT_TRUE(device.ready());
    GPIO_HANDLE handle = openInterface();
    for (const bool high : {true, false, true}) {
        EXPECT_EQ(high ? GPIO_BitSet(handle, 'A', 0) : GPIO_BitReset(handle, 'A', 0), GPIO_OK);
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 7), high ? GPIO_BIT_SET : GPIO_OK) << high;
    }
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 6), GPIO_OK);
    ASSERT_TRUE(device.setInputs(0x40));
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 6), GPIO_BIT_SET);
    EXPECT_EQ(input(handle), 0xc1);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

} // namespace
