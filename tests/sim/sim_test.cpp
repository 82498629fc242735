// The simulated board, driven through its eight entry points only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"
#include "library_checks.h"

namespace
{

// Forges a handle from a plain number. The tests use it for handles the board never issued, and as
// a marker (77) that shows whether a refused open wrote to its output.
GPIO_HANDLE handleOf(uintptr_t key)
{
    return reinterpret_cast<GPIO_HANDLE>(key);
}

// Returns the port's byte. A failed call is recorded without ending the test, and the result is
// then 0x5A unless the library wrote something.
uint8_t read(GPIO_HANDLE handle, char port)
{
    uint8_t value = 0x5A;
    EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_OK) << port;
    return value;
}

// Every test starts with the one interface open and ends with it closed.
class Board : public ::testing::Test
{
  protected:
    // A fatal failure here makes googletest skip the test body but still run TearDown, which then
    // finds a null handle.
    void SetUp() override { ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK); }
    void TearDown() override
    {
        // Null after a failed open, or after closeNow() with no new open; closing then would add a
        // second failure that says nothing.
        if (handle != nullptr) {
            EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        }
    }
    // Moves the open handle to closed, so that a test can go on using the stale value. If the
    // close fails, the assertion leaves only this method, and handle stays set for TearDown.
    void closeNow()
    {
        ASSERT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        closed = handle;
        handle = nullptr;
    }
    GPIO_HANDLE handle = nullptr;
    GPIO_HANDLE closed = nullptr;
};

TEST(Scan, CountsOneInterface)
{
    uint32_t count = 99;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
}

TEST(Open, RejectsIndexPastCountAndNullAndLeavesHandleAlone)
{
    GPIO_HANDLE handle = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(1, &handle), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(GPIO_OpenInterface(UINT32_MAX, &handle), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(handle, handleOf(77));
    // Index 0 exists and is not open, so the null pointer is the only fault left to report.
    EXPECT_EQ(GPIO_OpenInterface(0, nullptr), GPIO_ERR_NULL_POINTER);
    // The null-pointer open must not have opened anything.
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Open, HandlesArePositiveAndNeverReused)
{
    // Starting from 0 makes the first comparison demand a positive key; after that each key must
    // exceed the one before, which rules out reuse.
    uintptr_t last = 0;
    for (int i = 0; i < 5; ++i) {
        GPIO_HANDLE handle = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
        const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
        EXPECT_GT(key, last);
        EXPECT_LE(key, static_cast<uintptr_t>(INT32_MAX));
        last = key;
        ASSERT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST_F(Board, SecondOpenIsRefusedAndFirstHandleStillWorks)
{
    GPIO_HANDLE second = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(0, &second), GPIO_ERR_ALREADY_OPEN);
    EXPECT_EQ(second, handleOf(77));
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x12), GPIO_OK);
}

TEST_F(Board, PowersUpWithAllPortsLow)
{
    // Earlier tests in the same process may have left other levels, so this also relies on the
    // open in SetUp resetting the latches.
    for (char port : {'A', 'B', 'C', 'D'})
        EXPECT_EQ(read(handle, port), 0) << port;
}

TEST_F(Board, ReopenStartsFromPowerUp)
{
    ASSERT_EQ(GPIO_Output(handle, 'C', 0xFF), GPIO_OK);
    closeNow();
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    // A reads back what C latches, so a latch that survived the close would show here as 0xFF.
    EXPECT_EQ(read(handle, 'A'), 0);
}

TEST_F(Board, InputsReadBackTheirOwnLatchOnly)
{
    // The 36 pairs include many where c and d differ, so a read that takes the other port's latch
    // is caught.
    const uint8_t patterns[] = {0x00, 0x01, 0x55, 0xAA, 0x80, 0xFF};
    for (uint8_t c : patterns) {
        for (uint8_t d : patterns) {
            ASSERT_EQ(GPIO_Output(handle, 'C', c), GPIO_OK);
            ASSERT_EQ(GPIO_Output(handle, 'D', d), GPIO_OK);
            EXPECT_EQ(read(handle, 'A'), c);
            EXPECT_EQ(read(handle, 'B'), d);
            EXPECT_EQ(read(handle, 'C'), c);
            EXPECT_EQ(read(handle, 'D'), d);
        }
    }
}

// Traced for one port: 0xAA is 10101010; setting bit 0 gives 0xAB, and clearing bit 7 gives 0x2B.
// The earlier 0x55 must be gone entirely, as Output replaces the whole byte.
TEST_F(Board, TheExercisersSequenceLeaves2B)
{
    for (char port : {'C', 'D'}) {
        EXPECT_EQ(GPIO_Output(handle, port, 0x55), GPIO_OK);
        EXPECT_EQ(GPIO_Output(handle, port, 0xAA), GPIO_OK);
        EXPECT_EQ(GPIO_BitSet(handle, port, 0), GPIO_OK);
        EXPECT_EQ(GPIO_BitReset(handle, port, 7), GPIO_OK);
    }
    for (char port : {'A', 'B'}) {
        EXPECT_EQ(read(handle, port), 0x2B);
        EXPECT_EQ(GPIO_BitTest(handle, port, 0), GPIO_BIT_SET);
        // BitTest answers through its status: a clear bit is GPIO_OK, the same value as plain
        // success.
        EXPECT_EQ(GPIO_BitTest(handle, port, 7), GPIO_OK);
    }
}

TEST_F(Board, BitOperationsChangeOneBitOnly)
{
    for (char port : {'C', 'D'}) {
        for (uint8_t bit = 0; bit < 8; ++bit) {
            const uint8_t mask = static_cast<uint8_t>(1U << bit);
            ASSERT_EQ(GPIO_Output(handle, port, 0x00), GPIO_OK);
            ASSERT_EQ(GPIO_BitSet(handle, port, bit), GPIO_OK);
            EXPECT_EQ(read(handle, port), mask) << port << bit;
            // A set that toggled would bring the port back to 0x00 here.
            ASSERT_EQ(GPIO_BitSet(handle, port, bit), GPIO_OK); // idempotent
            EXPECT_EQ(read(handle, port), mask) << port << bit;

            ASSERT_EQ(GPIO_Output(handle, port, 0xFF), GPIO_OK);
            ASSERT_EQ(GPIO_BitReset(handle, port, bit), GPIO_OK);
            // For bit 3 the mask is 0x08 and the port must read 0xF7. The cast is needed because ~
            // works on an int and would leave the high bits set.
            EXPECT_EQ(read(handle, port), static_cast<uint8_t>(~mask)) << port << bit;
        }
    }
}

TEST_F(Board, BitTestAnswersOneForSetAndZeroForClearOnEveryPort)
{
    // 0x96 and 0x69 are complements, so C and D differ in every bit and a test of the wrong port
    // fails at each one.
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x96), GPIO_OK);
    ASSERT_EQ(GPIO_Output(handle, 'D', 0x69), GPIO_OK);
    for (uint8_t bit = 0; bit < 8; ++bit) {
        // For bit 1, 0x96 >> 1 is 0x4B, whose low bit is 1, while 0x69 >> 1 is 0x34, whose low bit
        // is 0.
        const uint32_t c = (0x96 >> bit) & 1U;
        const uint32_t d = (0x69 >> bit) & 1U;
        EXPECT_EQ(GPIO_BitTest(handle, 'A', bit), c) << int(bit);
        EXPECT_EQ(GPIO_BitTest(handle, 'C', bit), c) << int(bit);
        EXPECT_EQ(GPIO_BitTest(handle, 'B', bit), d) << int(bit);
        EXPECT_EQ(GPIO_BitTest(handle, 'D', bit), d) << int(bit);
    }
}

TEST_F(Board, InputPortsRefuseWritesAndKeepTheirLevel)
{
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x0F), GPIO_OK);
    ASSERT_EQ(GPIO_Output(handle, 'D', 0xF0), GPIO_OK);
    for (char port : {'A', 'B'}) {
        EXPECT_EQ(GPIO_Output(handle, port, 0x33), GPIO_ERR_INPUT_ONLY) << port;
        // On A, which carries 0x0F, bit 7 is clear and bit 0 is set, so either bit call would show
        // if it went through.
        EXPECT_EQ(GPIO_BitSet(handle, port, 7), GPIO_ERR_INPUT_ONLY) << port;
        EXPECT_EQ(GPIO_BitReset(handle, port, 0), GPIO_ERR_INPUT_ONLY) << port;
    }
    EXPECT_EQ(read(handle, 'A'), 0x0F);
    EXPECT_EQ(read(handle, 'B'), 0xF0);
}

TEST_F(Board, RejectsPortLettersOutsideAToD)
{
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x5A), GPIO_OK);
    // '@' and 'E' are the neighbours of the valid range. '\x80' and '\xff' are negative where char
    // is signed, so a check of the upper end alone would let them pass.
    for (char port : {'\0', '@', 'E', 'a', 'c', 'd', 'Z', '\x80', '\xff'}) {
        expectPortRefused(handle, port);
    }
    EXPECT_EQ(read(handle, 'C'), 0x5A);
    EXPECT_EQ(read(handle, 'D'), 0x00);
}

TEST_F(Board, RejectsBitNumbersAboveSeven)
{
    ASSERT_EQ(GPIO_Output(handle, 'D', 0x3C), GPIO_OK);
    // 8 is the first bad number. Cutting a number down to three bits instead of refusing it would
    // take 9 for bit 1 and 255 for bit 7.
    for (uint8_t bit : {8, 9, 16, 128, 255}) {
        EXPECT_EQ(GPIO_BitSet(handle, 'D', bit), GPIO_ERR_BAD_BIT) << int(bit);
        EXPECT_EQ(GPIO_BitReset(handle, 'D', bit), GPIO_ERR_BAD_BIT) << int(bit);
        EXPECT_EQ(GPIO_BitTest(handle, 'B', bit), GPIO_ERR_BAD_BIT) << int(bit);
    }
    EXPECT_EQ(read(handle, 'D'), 0x3C);
}

TEST_F(Board, InputRejectsNullPointer)
{
    EXPECT_EQ(GPIO_Input(handle, 'A', nullptr), GPIO_ERR_NULL_POINTER);
}

TEST_F(Board, AnswersTheFirstFaultInArgumentOrder)
{
    // Closing and reopening yields both handles the check needs, a stale one and a live one, from
    // the only interface there is.
    closeNow();
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    expectFaultsInArgumentOrder(handle, closed, 1);
}

TEST_F(Board, RejectsHandlesItNeverIssued)
{
    int local = 0;
    // Null, the largest key allowed, all bits set, and a real address that the library must not
    // follow.
    for (GPIO_HANDLE bogus :
         {handleOf(0), handleOf(INT32_MAX), handleOf(UINTPTR_MAX), reinterpret_cast<GPIO_HANDLE>(&local)}) {
        expectEveryOperation(bogus, GPIO_ERR_BAD_HANDLE);
    }
    // The real handle is untouched by all that.
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x42), GPIO_OK);
    EXPECT_EQ(read(handle, 'A'), 0x42);
}

TEST_F(Board, AClosedHandleNeverWorksAgain)
{
    closeNow();
    expectEveryOperation(closed, GPIO_ERR_CLOSED_HANDLE);
    // Not even once the interface is open under a new handle.
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    EXPECT_NE(handle, closed);
    // This includes a close through the old handle, which must not close the interface under the
    // new one; the write below proves that it did not.
    expectEveryOperation(closed, GPIO_ERR_CLOSED_HANDLE);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x24), GPIO_OK);
}

// Eight threads share one latch byte, each changing its own bit. If a read, change and write back
// could interleave, one thread would restore an old state of another's bit.
TEST_F(Board, ConcurrentBitOperationsLoseNoUpdate)
{
    std::vector<std::thread> threads;
    for (uint8_t bit = 0; bit < 8; ++bit) {
        threads.emplace_back([this, bit] {
            for (int i = 0; i < 2000; ++i) {
                EXPECT_EQ(GPIO_BitSet(handle, 'C', bit), GPIO_OK);
                EXPECT_EQ(GPIO_BitReset(handle, 'C', bit), GPIO_OK);
            }
            // Odd bits end set, even ones clear.
            if (bit % 2 == 1) {
                EXPECT_EQ(GPIO_BitSet(handle, 'C', bit), GPIO_OK);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Bits 1, 3, 5 and 7 are left set: 0x02 + 0x08 + 0x20 + 0x80 = 0xAA.
    EXPECT_EQ(read(handle, 'A'), 0xAA);
}

TEST(Threads, OnlyOneOfManyRacingOpensSucceeds)
{
    // Needs the interface closed on entry; each round closes the winner's handle, so the next one
    // starts the same way.
    expectOneOfRacingOpensWins(50);
}

// Run alone with GPIO_DEBUG=1:<file> (the sim.debug test): what the board
// says about the calls it refuses.
TEST(Describe, TheBoardSaysWhichPortsItLatchesAndWhereTheyReadBack)
{
    expectDescriptions({"simulated board: C and D latched, read back on A and B"});
}

TEST(SimDebug, TheBoardSaysWhichPortsItWrites)
{
    // Without a colon the setting names no file to read back, so an ordinary run skips the test.
    const char *setting = std::getenv("GPIO_DEBUG");
    if (setting == nullptr || std::strchr(setting, ':') == nullptr)
        GTEST_SKIP() << "for a run with GPIO_DEBUG naming a file";
    const char *path = std::strchr(setting, ':') + 1;
    // Removed before this test's first library call, as the whole file is compared and older lines
    // would break the match.
    std::remove(path);
    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    EXPECT_EQ(GPIO_Output(handle, 'A', 0x12), GPIO_ERR_INPUT_ONLY);
    EXPECT_EQ(GPIO_BitSet(handle, 'B', 1), GPIO_ERR_INPUT_ONLY);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x12), GPIO_OK);
    EXPECT_EQ(GPIO_Output(handle, 'E', 0x12), GPIO_ERR_BAD_PORT);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_ERR_CLOSED_HANDLE);
    char text[16] = {};
    EXPECT_EQ(GPIO_DescribeInterface(1, text, sizeof text), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(GPIO_DescribeInterface(0, text, sizeof text), GPIO_OK);
    EXPECT_EQ(GPIO_DescribeInterface(0, nullptr, 0), GPIO_ERR_NULL_POINTER);
    // Read while the process still runs, so the lines must have reached the file by the time each
    // call returns.
    const std::string linesText = fileText(path);
    // Only refused calls appear, in call order; the open, the write to C, the first close and the
    // good description leave no line. handle=0x1 holds only for the first open in the process,
    // since keys rise with each open.
    EXPECT_EQ(linesText,
              "# libgpio sim: GPIO_Output handle=0x1 port='A' value=0x12 -> 9 (input-only port): the "
              "board writes ports C and D; A and B read them back\n"
              "# libgpio sim: GPIO_BitSet handle=0x1 port='B' bit=1 -> 9 (input-only port): the "
              "board writes ports C and D; A and B read them back\n"
              "# libgpio sim: GPIO_Output handle=0x1 port='E' value=0x12 -> 7 (no such port)\n"
              "# libgpio sim: GPIO_CloseInterface handle=0x1 -> 6 (handle closed)\n"
              "# libgpio sim: GPIO_DescribeInterface index=1 text=ptr size=16 -> 3 (no such interface): 1 "
              "attached\n"
              "# libgpio sim: GPIO_DescribeInterface index=0 text=null size=0 -> 2 (null pointer)\n");
}

} // namespace
