// Checks that every libgpio must pass, whatever board is behind it.
#ifndef GPIO_TESTS_LIBRARY_CHECKS_H
#define GPIO_TESTS_LIBRARY_CHECKS_H

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_describe.h"
#include "gpio_status.h"

// A file's whole text, such as the lines GPIO_DEBUG wrote; "" where there
// is no file.
inline std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every port and bit operation answers status, once each, and the reads
// write nothing. Port C is read and tested as well as A: a caller that
// wrote C before this (as the checks of a removed device do) has a port
// that the library drives, and whose levels it knows without asking.
inline void expectEveryPortOperation(GPIO_HANDLE handle, uint32_t status)
{
    uint8_t value = 0x77;
    uint8_t driven = 0x77;
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_BitReset(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), status);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), status);
    EXPECT_EQ(GPIO_Input(handle, 'C', &driven), status) << "a read of a driven port";
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 0), status) << "a test of a driven bit";
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 1), status) << "a test of a driven bit";
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(driven, 0x77);
}

// The same, and the close too.
inline void expectEveryOperation(GPIO_HANDLE handle, uint32_t status)
{
    expectEveryPortOperation(handle, status);
    EXPECT_EQ(GPIO_CloseInterface(handle), status);
}

// Every operation on a port refuses a letter outside 'A' to 'D', and the
// read writes nothing.
inline void expectPortRefused(GPIO_HANDLE handle, char port)
{
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitSet(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitReset(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitTest(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(value, 0x77) << int(port);
}

// With nothing attached: the scan counts none, an open finds none and
// writes no handle, and a null count is still refused.
inline void expectNothingAttached()
{
    uint32_t count = 12345;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 0U);
    GPIO_HANDLE untouched = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(77));
    GPIO_HANDLE handle = untouched;
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(handle, untouched);
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
}

// GPIO_DescribeInterface into a buffer of '#' one byte longer than size:
// its status, and the buffer up to its NUL, or all of it where it has
// none (the byte past size too, which no call may touch).
struct Described {
    uint32_t status;
    std::string text;
};

inline Described describeInto(uint32_t index, uint32_t size, bool nullText = false)
{
    std::vector<char> buffer(size + 1, '#');
    Described got{GPIO_DescribeInterface(index, nullText ? nullptr : buffer.data(), size), {}};
    size_t length = 0;
    while (length < buffer.size() && buffer[length] != '\0')
        ++length;
    got.text.assign(buffer.data(), length);
    return got;
}

// GPIO_DescribeInterface as a caller uses it, where the library's
// interfaces are wanted, one text each in index order: each whole where
// there is room, cut where there is not, and a room of one byte holds the
// empty text. A null text, a room of 0 and the index at the count are
// refused, and leave the buffer as it was.
inline void expectDescriptions(const std::vector<std::string> &wanted)
{
    const auto count = static_cast<uint32_t>(wanted.size());
    for (uint32_t i = 0; i < count; ++i) {
        const std::string &text = wanted[i];
        const auto length = static_cast<uint32_t>(text.size());
        ASSERT_GT(length, 1U) << "interface " << i << " has a text to cut";
        const struct Row {
            uint32_t size;
            std::string text;
        } rows[] = {
            {256, text}, {length + 1, text}, {length, text.substr(0, length - 1)}, {2, text.substr(0, 1)},
            {1, ""},
        };
        for (const Row &row : rows) {
            const Described got = describeInto(i, row.size);
            EXPECT_EQ(got.status, GPIO_OK) << "interface " << i << " in " << row.size;
            EXPECT_EQ(got.text, row.text) << "interface " << i << " in " << row.size;
        }
    }
    const std::string untouched(65, '#');
    const struct Fault {
        const char *what;
        Described got;
        uint32_t status;
        std::string text;
    } faults[] = {
        {"a null text", describeInto(0, 64, true), GPIO_ERR_NULL_POINTER, untouched},
        {"a room of 0", describeInto(0, 0), GPIO_ERR_NULL_POINTER, "#"},
        {"the index at the count", describeInto(count, 64), GPIO_ERR_NO_INTERFACE, untouched},
        {"an index far past it", describeInto(UINT32_MAX, 64), GPIO_ERR_NO_INTERFACE, untouched},
    };
    for (const Fault &fault : faults) {
        EXPECT_EQ(fault.got.status, fault.status) << fault.what;
        EXPECT_EQ(fault.got.text, fault.text) << fault.what;
    }
}

// Where the library cannot read what is attached, GPIO_DescribeInterface
// answers what the scan answers and leaves the buffer as it was.
inline void expectNoDescription(uint32_t status)
{
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), status);
    const Described got = describeInto(0, 64);
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.text, std::string(65, '#'));
}

// When a call has several faults, the first in the order its arguments are
// passed is the answer: index, then pointer; handle, then port, then bit or
// pointer; and only then what the device itself says (a port that is input
// only, a line that is missing or busy). open is a handle to interface 0 of
// count, and closed one that was closed; ports C and D take writes, A and B
// reads, whatever the library. Nothing may be written through a pointer.
inline void expectFaultsInArgumentOrder(GPIO_HANDLE open, GPIO_HANDLE closed, uint32_t count)
{
    GPIO_HANDLE never = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(INT32_MAX));
    GPIO_HANDLE untouched = never;
    uint8_t value = 0x77;
    const struct Row {
        const char *call;
        uint32_t status;
        uint32_t wanted;
    } rows[] = {
        {"Scan(null)", GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER},
        {"Open(count, null)", GPIO_OpenInterface(count, nullptr), GPIO_ERR_NO_INTERFACE},
        {"Open(max, null)", GPIO_OpenInterface(UINT32_MAX, nullptr), GPIO_ERR_NO_INTERFACE},
        {"Open(0, null), 0 open", GPIO_OpenInterface(0, nullptr), GPIO_ERR_NULL_POINTER},
        {"Open(0), 0 open", GPIO_OpenInterface(0, &untouched), GPIO_ERR_ALREADY_OPEN},
        {"Output(never, bad port)", GPIO_Output(never, 'E', 0), GPIO_ERR_BAD_HANDLE},
        {"BitSet(never, bad port, bad bit)", GPIO_BitSet(never, 'a', 8), GPIO_ERR_BAD_HANDLE},
        {"Input(never, bad port, null)", GPIO_Input(never, 0, nullptr), GPIO_ERR_BAD_HANDLE},
        {"Input(never)", GPIO_Input(never, 'A', &value), GPIO_ERR_BAD_HANDLE},
        {"Close(never)", GPIO_CloseInterface(never), GPIO_ERR_BAD_HANDLE},
        {"Output(closed, bad port)", GPIO_Output(closed, '@', 0), GPIO_ERR_CLOSED_HANDLE},
        {"BitReset(closed, bad port, bad bit)", GPIO_BitReset(closed, 'Z', 255), GPIO_ERR_CLOSED_HANDLE},
        {"Input(closed, bad port, null)", GPIO_Input(closed, 'e', nullptr), GPIO_ERR_CLOSED_HANDLE},
        {"BitTest(closed, bad port, bad bit)", GPIO_BitTest(closed, 'E', 8), GPIO_ERR_CLOSED_HANDLE},
        {"Close(closed)", GPIO_CloseInterface(closed), GPIO_ERR_CLOSED_HANDLE},
        {"Output(bad port)", GPIO_Output(open, 'E', 0), GPIO_ERR_BAD_PORT},
        {"BitSet(bad port, bad bit)", GPIO_BitSet(open, 'c', 8), GPIO_ERR_BAD_PORT},
        {"BitReset(bad port, bad bit)", GPIO_BitReset(open, '\xC3', 200), GPIO_ERR_BAD_PORT},
        {"Input(bad port, null)", GPIO_Input(open, '@', nullptr), GPIO_ERR_BAD_PORT},
        {"Input(bad port)", GPIO_Input(open, 'E', &value), GPIO_ERR_BAD_PORT},
        {"BitTest(bad port, bad bit)", GPIO_BitTest(open, 'E', 8), GPIO_ERR_BAD_PORT},
        {"BitSet(C, bad bit)", GPIO_BitSet(open, 'C', 8), GPIO_ERR_BAD_BIT},
        {"BitReset(D, bad bit)", GPIO_BitReset(open, 'D', 255), GPIO_ERR_BAD_BIT},
        {"BitTest(B, bad bit)", GPIO_BitTest(open, 'B', 8), GPIO_ERR_BAD_BIT},
        // A and B take no writes on some boards: the bit is still looked at
        // first, as it comes first.
        {"BitSet(A, bad bit)", GPIO_BitSet(open, 'A', 8), GPIO_ERR_BAD_BIT},
        {"BitReset(B, bad bit)", GPIO_BitReset(open, 'B', 9), GPIO_ERR_BAD_BIT},
        {"Input(A, null)", GPIO_Input(open, 'A', nullptr), GPIO_ERR_NULL_POINTER},
        {"Input(D, null)", GPIO_Input(open, 'D', nullptr), GPIO_ERR_NULL_POINTER},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.status, row.wanted) << row.call;
    EXPECT_EQ(untouched, never);
    EXPECT_EQ(value, 0x77);
}

// Of many threads that open the same interface at once, exactly one gets
// it and the others hear it is open. The threads wait for each other before
// they call, so that the opens really overlap.
inline void expectOneOfRacingOpensWins(int rounds)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> opened{0};
        std::atomic<int> waiting{kThreads};
        std::vector<GPIO_HANDLE> handles(kThreads, nullptr);
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (GPIO_HANDLE &slot : handles) {
            threads.emplace_back([&opened, &waiting, &slot] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                const uint32_t status = GPIO_OpenInterface(0, &slot);
                if (status == GPIO_OK) {
                    ++opened;
                } else {
                    EXPECT_EQ(status, GPIO_ERR_ALREADY_OPEN);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_EQ(opened.load(), 1);
        for (GPIO_HANDLE slot : handles) {
            if (slot != nullptr) {
                EXPECT_EQ(GPIO_CloseInterface(slot), GPIO_OK);
            }
        }
    }
}

#endif
