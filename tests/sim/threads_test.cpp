// Many threads on one board at once, through the eight entry points. Built
// against a test-only board with four interfaces, and run under
// ThreadSanitizer by the tsan preset, which reports any data race.
//
// The threads only count what they see; the checks run on the main thread
// after the join, so that nothing but the library is shared while they run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

namespace
{

constexpr uint32_t kInterfaces = 4;

// Starts every thread's work at the same moment, so that the calls overlap.
class StartLine
{
  public:
    void wait() const
    {
        while (!go_.load())
            std::this_thread::yield();
    }
    void open() { go_.store(true); }

  private:
    std::atomic<bool> go_{false};
};

void joinAll(std::vector<std::thread> &threads)
{
    for (std::thread &thread : threads)
        thread.join();
}

TEST(Threads, TheTestBoardHasFourInterfaces)
{
    uint32_t count = 0;
    ASSERT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    ASSERT_EQ(count, kInterfaces);
}

// Two threads per interface take turns holding it. Only the holder can
// change it, so what the holder reads back is what it wrote, and a handle
// from an earlier turn never works again.
TEST(Threads, HoldersOfDifferentInterfacesDoNotDisturbEachOther)
{
    constexpr int kThreadsPerInterface = 2;
    constexpr int kRounds = 300;
    struct Seen {
        int opened = 0;
        int refused = 0;     // the other thread held it
        int openFailed = 0;  // any other answer to the open
        int callFailed = 0;  // a call on the held interface failed
        int wrongRead = 0;   // read back something it did not write
        int staleWorked = 0; // an earlier handle still worked
        int closeFailed = 0;
    };
    std::atomic<int> holders[kInterfaces] = {};
    std::atomic<int> doubleHeld{0};
    std::vector<Seen> seen(size_t{kInterfaces} * kThreadsPerInterface);
    StartLine start;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            Seen &mine = seen[t];
            const uint32_t index = static_cast<uint32_t>(t % kInterfaces);
            const uint8_t pattern = static_cast<uint8_t>(0x11 * (t + 1));
            GPIO_HANDLE stale = nullptr;
            start.wait();
            for (int round = 0; round < kRounds; ++round) {
                GPIO_HANDLE handle = nullptr;
                const uint32_t status = GPIO_OpenInterface(index, &handle);
                if (status == GPIO_ERR_ALREADY_OPEN) {
                    ++mine.refused;
                    continue;
                }
                if (status != GPIO_OK) {
                    ++mine.openFailed;
                    continue;
                }
                ++mine.opened;
                if (holders[index].fetch_add(1) != 0)
                    ++doubleHeld;
                uint8_t c = 0;
                uint8_t d = 0;
                const uint32_t calls[] = {
                    GPIO_Output(handle, 'C', pattern),
                    GPIO_Output(handle, 'D', static_cast<uint8_t>(~pattern)),
                    GPIO_BitSet(handle, 'C', 7),
                    GPIO_BitReset(handle, 'D', 7),
                    GPIO_Input(handle, 'A', &c),
                    GPIO_Input(handle, 'B', &d),
                };
                for (uint32_t call : calls)
                    mine.callFailed += call == GPIO_OK ? 0 : 1;
                if (c != (pattern | 0x80) || d != (static_cast<uint8_t>(~pattern) & 0x7F))
                    ++mine.wrongRead;
                if (GPIO_BitTest(handle, 'A', 7) != GPIO_BIT_SET)
                    ++mine.wrongRead;
                if (stale != nullptr) {
                    const uint32_t old = GPIO_Output(stale, 'C', 0);
                    if (old != GPIO_ERR_CLOSED_HANDLE)
                        ++mine.staleWorked;
                }
                holders[index].fetch_sub(1);
                if (GPIO_CloseInterface(handle) != GPIO_OK)
                    ++mine.closeFailed;
                stale = handle;
            }
        });
    }
    start.open();
    joinAll(threads);

    EXPECT_EQ(doubleHeld.load(), 0) << "two threads held one interface at once";
    // A thread is refused only while its twin holds the interface, so every
    // interface was held at least once; no thread is promised a turn.
    for (uint32_t index = 0; index < kInterfaces; ++index) {
        int opened = 0;
        for (size_t t = index; t < seen.size(); t += kInterfaces)
            opened += seen[t].opened;
        EXPECT_GT(opened, 0) << "interface " << index;
    }
    for (size_t t = 0; t < seen.size(); ++t) {
        const Seen &mine = seen[t];
        EXPECT_EQ(mine.opened + mine.refused, kRounds) << "thread " << t;
        EXPECT_EQ(mine.openFailed, 0) << "thread " << t;
        EXPECT_EQ(mine.callFailed, 0) << "thread " << t;
        EXPECT_EQ(mine.wrongRead, 0) << "thread " << t;
        EXPECT_EQ(mine.staleWorked, 0) << "thread " << t;
        EXPECT_EQ(mine.closeFailed, 0) << "thread " << t;
    }
}

// Threads race to close the same handle: the handle is released once, and
// every other close is told it was closed.
TEST(Threads, ExactlyOneOfManyRacingClosesSucceeds)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 200; ++round) {
        const uint32_t index = static_cast<uint32_t>(round % kInterfaces);
        GPIO_HANDLE handle = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(index, &handle), GPIO_OK);
        std::vector<uint32_t> status(kThreads, UINT32_MAX);
        StartLine start;
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (uint32_t &mine : status) {
            threads.emplace_back([&start, &mine, handle] {
                start.wait();
                mine = GPIO_CloseInterface(handle);
            });
        }
        start.open();
        joinAll(threads);
        int closed = 0;
        for (uint32_t mine : status) {
            if (mine == GPIO_OK)
                ++closed;
            else
                EXPECT_EQ(mine, GPIO_ERR_CLOSED_HANDLE) << "round " << round;
        }
        ASSERT_EQ(closed, 1) << "round " << round;
        // Released: the interface opens again, under a new handle.
        GPIO_HANDLE again = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(index, &again), GPIO_OK);
        EXPECT_NE(again, handle);
        ASSERT_EQ(GPIO_CloseInterface(again), GPIO_OK);
    }
}

// Threads drive a handle while others close it. Every call is answered;
// before the close a call works, after it the call is refused, and once a
// thread has been refused the handle never works for it again.
TEST(Threads, AHandleClosedUnderBusyThreadsStopsWorkingForAll)
{
    constexpr int kUsers = 6;
    constexpr int kClosers = 2;
    for (int round = 0; round < 100; ++round) {
        const uint32_t index = static_cast<uint32_t>(round % kInterfaces);
        GPIO_HANDLE handle = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(index, &handle), GPIO_OK);
        std::atomic<int> closes{0};
        std::atomic<int> workedAfterRefusal{0};
        std::atomic<int> unexpected{0};
        StartLine start;
        std::vector<std::thread> threads;
        threads.reserve(kUsers + kClosers);
        for (int u = 0; u < kUsers; ++u) {
            threads.emplace_back([&, u] {
                start.wait();
                bool refused = false;
                for (int i = 0; i < 200; ++i) {
                    uint8_t value = 0;
                    uint32_t status = 0;
                    switch ((u + i) % 4) {
                    case 0:
                        status = GPIO_Output(handle, 'C', static_cast<uint8_t>(i));
                        break;
                    case 1:
                        status = GPIO_BitSet(handle, 'D', static_cast<uint8_t>(i % 8));
                        break;
                    case 2:
                        status = GPIO_Input(handle, 'B', &value);
                        break;
                    default:
                        status = GPIO_BitTest(handle, 'A', static_cast<uint8_t>(i % 8));
                        break;
                    }
                    const bool worked = status == GPIO_OK || status == GPIO_BIT_SET;
                    if (worked && refused)
                        ++workedAfterRefusal;
                    else if (status == GPIO_ERR_CLOSED_HANDLE)
                        refused = true;
                    else if (!worked)
                        ++unexpected;
                }
            });
        }
        for (int c = 0; c < kClosers; ++c) {
            threads.emplace_back([&] {
                start.wait();
                std::this_thread::yield();
                const uint32_t status = GPIO_CloseInterface(handle);
                if (status == GPIO_OK)
                    ++closes;
                else if (status != GPIO_ERR_CLOSED_HANDLE)
                    ++unexpected;
            });
        }
        start.open();
        joinAll(threads);
        ASSERT_EQ(closes.load(), 1) << "round " << round;
        EXPECT_EQ(workedAfterRefusal.load(), 0) << "round " << round;
        EXPECT_EQ(unexpected.load(), 0) << "round " << round;
        uint8_t value = 0x77;
        EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_ERR_CLOSED_HANDLE);
        EXPECT_EQ(value, 0x77);
    }
}

} // namespace
