// Many threads through the tracing libgpio at once, in front of a board
// with four interfaces (GPIO_TRACE_LIBRARY and GPIO_TRACE_FILE are set by
// the test). Each thread drives an interface of its own; afterwards the log
// must hold every call whole, on a line of its own, with each thread's
// calls in the order it made them and with the answers it got. Under the
// tsan preset any data race fails the test too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

namespace
{

constexpr int kThreads = 4;
constexpr int kRounds = 200;

// What one thread did, to be checked against the log after the join.
struct Driven {
    uintptr_t handle = 0;
    std::vector<uint8_t> written; // to port C, in order
    std::vector<uint8_t> read;    // from port A, which shows C
    int failures = 0;
};

void drive(uint32_t index, Driven *run)
{
    GPIO_HANDLE handle = nullptr;
    if (GPIO_OpenInterface(index, &handle) != GPIO_OK) {
        ++run->failures;
        return;
    }
    run->handle = reinterpret_cast<uintptr_t>(handle);
    for (int i = 0; i < kRounds; ++i) {
        const auto value = static_cast<uint8_t>(index * 64 + i);
        uint8_t got = 0;
        if (GPIO_Output(handle, 'C', value) != GPIO_OK || GPIO_Input(handle, 'A', &got) != GPIO_OK)
            ++run->failures;
        run->written.push_back(value);
        run->read.push_back(got);
    }
    if (GPIO_CloseInterface(handle) != GPIO_OK)
        ++run->failures;
}

TEST(TraceThreads, EveryCallIsLoggedWholeAndInOrder)
{
    const char *path = std::getenv("GPIO_TRACE_FILE");
    ASSERT_NE(path, nullptr);
    std::vector<Driven> runs(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(drive, static_cast<uint32_t>(t), &runs[t]);
    for (std::thread &thread : threads)
        thread.join();
    for (const Driven &run : runs) {
        ASSERT_EQ(run.failures, 0);
        for (int i = 0; i < kRounds; ++i)
            ASSERT_EQ(run.read[i], run.written[i]) << "the board read back something else";
    }

    // Each thread's closing call wrote out what was held.
    std::ifstream log(path);
    ASSERT_TRUE(log.good());
    const std::regex output(R"( *\d+ GPIO_Output handle=0x([0-9a-f]+) port='C' value=0x([0-9a-f]+) -> 0)");
    const std::regex input(
        R"( *\d+ GPIO_Input handle=0x([0-9a-f]+) port='A' value=ptr -> 0 value=0x([0-9a-f]+))");
    const std::regex other(R"( *\d+ GPIO_(OpenInterface index=\d handle=ptr -> 0 handle=0x[0-9a-f]+|)"
                           R"(CloseInterface handle=0x[0-9a-f]+ -> 0))");
    std::map<uintptr_t, std::vector<uint8_t>> outputs, inputs;
    std::string line;
    int calls = 0;
    long long last = -1;
    while (std::getline(log, line)) {
        if (line.rfind("# ", 0) == 0)
            continue;
        ++calls;
        std::smatch m;
        if (std::regex_match(line, m, output)) {
            outputs[std::stoul(m[1], nullptr, 16)].push_back(
                static_cast<uint8_t>(std::stoul(m[2], nullptr, 16)));
        } else if (std::regex_match(line, m, input)) {
            inputs[std::stoul(m[1], nullptr, 16)].push_back(
                static_cast<uint8_t>(std::stoul(m[2], nullptr, 16)));
        } else {
            ASSERT_TRUE(std::regex_match(line, other)) << "not a whole call: " << line;
        }
        // One lock from the call's start to its record: times never go back.
        const long long micros = std::stoll(line);
        ASSERT_GE(micros, last) << line;
        last = micros;
    }
    EXPECT_EQ(calls, kThreads * (2 + 2 * kRounds));
    for (const Driven &run : runs) {
        EXPECT_EQ(outputs[run.handle], run.written);
        EXPECT_EQ(inputs[run.handle], run.read);
    }
}

} // namespace
