// The simulated board's cost per call, through its entry points.
#include <benchmark/benchmark.h>

#include "gpio.h"

namespace
{

// Holds the interface open for one benchmark.
struct Open {
    // Callers declare this before their state loop, so opening interface 0 and closing it again
    // stay outside the measured time.
    Open() { GPIO_OpenInterface(0, &handle); }
    ~Open() { GPIO_CloseInterface(handle); }
    GPIO_HANDLE handle = nullptr;
};

void Scan(benchmark::State &state)
{
    uint32_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(GPIO_ScanInterface(&count));
}

void OpenClose(benchmark::State &state)
{
    GPIO_HANDLE handle = nullptr;
    for (auto _ : state) {
        // One iteration is an open and its close, so the figure is for the pair; the close needs
        // the handle just stored.
        benchmark::DoNotOptimize(GPIO_OpenInterface(0, &handle));
        benchmark::DoNotOptimize(GPIO_CloseInterface(handle));
    }
}

void Output(benchmark::State &state)
{
    Open open;
    uint8_t value = 0;
    // The byte wraps from 255 to 0, so each write differs from the one before.
    for (auto _ : state)
        benchmark::DoNotOptimize(GPIO_Output(open.handle, 'C', value++));
}

void BitSet(benchmark::State &state)
{
    Open open;
    // Nothing clears bit 3 between passes, so from the second on the call repeats a request
    // already made.
    for (auto _ : state)
        benchmark::DoNotOptimize(GPIO_BitSet(open.handle, 'D', 3));
}

void Input(benchmark::State &state)
{
    Open open;
    uint8_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GPIO_Input(open.handle, 'A', &value));
        benchmark::DoNotOptimize(value);
    }
}

void BitTest(benchmark::State &state)
{
    Open open;
    for (auto _ : state)
        benchmark::DoNotOptimize(GPIO_BitTest(open.handle, 'B', 7));
}

void BadHandle(benchmark::State &state)
{
    // The handle is cast from a plain number, with no open before it, to time a call given a
    // handle that GPIO_OpenInterface did not supply.
    for (auto _ : state)
        benchmark::DoNotOptimize(GPIO_Output(reinterpret_cast<GPIO_HANDLE>(uintptr_t{12345}), 'C', 0));
}

} // namespace

BENCHMARK(Scan);
BENCHMARK(OpenClose);
BENCHMARK(Output);
BENCHMARK(BitSet);
BENCHMARK(Input);
BENCHMARK(BitTest);
BENCHMARK(BadHandle);
BENCHMARK_MAIN();
