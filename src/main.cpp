// gpio-exerciser: drives the first GPIO interface through one fixed
// sequence of port writes, bit operations, reads and bit tests, and prints
// one report line per step. Reads no input; exits 0 on every path.
#include <csignal>
#include <cstdint>
#include <cstdio>

// The eight entry points of whichever libgpio the loader finds. Ours define
// them once, in core/core.cpp (the tracer in trace/trace.cpp); where each
// call goes from there: docs/architecture.md.
#include "gpio.h"
// On 32-bit Windows the calls below go through a thunk that is right for a
// cdecl and for a stdcall gpio.dll; elsewhere this changes nothing.
#include "either_convention.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

// The report prints 32-bit words with %d. Convert to the signed value with
// the same bits explicitly: the implicit conversion of a large unsigned
// value is implementation-defined before C++20.
static constexpr int as_signed(uint32_t word)
{
    return word <= INT32_MAX ? static_cast<int>(word) : -static_cast<int>(~word) - 1;
}
// Checked as the compiler evaluates it: a boundary off by one overflows
// there, while in a run the compiler folds the overflow into the right number.
static_assert(as_signed(0) == 0 && as_signed(INT32_MAX) == INT32_MAX, "the lower half as it is");
static_assert(as_signed(0x80000000U) == INT32_MIN && as_signed(UINT32_MAX) == -1,
              "the upper half below zero");

// A standard output that cannot be written loses the report but must not
// change how the run ends (POSIX only; Windows has neither problem below).
static void protect_standard_streams()
{
#ifndef _WIN32
    // Started with a standard descriptor closed, the program would hand its
    // number to the next file the library opens, and the report would be
    // written into that file: keep each one taken, by /dev/null.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int null = open("/dev/null", O_RDWR); // the lowest free number: fd
            if (null > 2)
                close(null);
        }
    }
    // A reader that has gone would kill the program with SIGPIPE at the
    // next write. Ignored, the write just fails: the run goes on to its
    // end, the close included, and exits 0.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int main()
{
    protect_standard_streams();
    uint32_t status = 0;
    uint32_t nmbr = 0; // a scan that writes nothing counts as no interface
    GPIO_HANDLE gpioHandle = nullptr;
    uint8_t dt = 0; // a read that writes nothing shows a defined byte

    status = GPIO_ScanInterface(&nmbr);
    if (nmbr == 0)
        return 0;

    status = GPIO_OpenInterface(0, &gpioHandle);
    if (status != 0) {
        std::printf("Error %d\n", as_signed(status));
        return 0;
    }
    // The handle may be wider than the %d it is shown with: show its low
    // 32 bits.
    std::printf("Interface opened.  Handle = %d\n",
                as_signed(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gpioHandle))));
    std::printf("\n");

    status = GPIO_Output(gpioHandle, 'C', 0x55);
    std::printf("Out 55h to Port C: status-%d\n", as_signed(status));
    status = GPIO_Output(gpioHandle, 'C', 0xAA);
    std::printf("Out AAh to Port C: status-%d\n", as_signed(status));
    std::printf("\n");

    status = GPIO_Output(gpioHandle, 'D', 0x55);
    std::printf("Out 55h to Port D: status-%d\n", as_signed(status));
    status = GPIO_Output(gpioHandle, 'D', 0xAA);
    std::printf("Out AAh to Port D: status-%d\n", as_signed(status));
    std::printf("\n");

    status = GPIO_BitSet(gpioHandle, 'C', 0);
    std::printf("BitSet #0 to Port C: status-%d\n", as_signed(status));
    status = GPIO_BitReset(gpioHandle, 'C', 7);
    std::printf("BitReSet #7 to Port C: status-%d\n", as_signed(status));
    std::printf("\n");

    status = GPIO_BitSet(gpioHandle, 'D', 0);
    std::printf("BitSet #0 to Port D: status-%d\n", as_signed(status));
    status = GPIO_BitReset(gpioHandle, 'D', 7);
    std::printf("BitReSet #7 to Port D: status-%d\n", as_signed(status));
    std::printf("\n");

    // dt is not cleared between the reads: a failed read of B shows A's byte.
    status = GPIO_Input(gpioHandle, 'A', &dt);
    std::printf("Port A: status-%d  data-%x\n", as_signed(status), static_cast<unsigned>(dt));
    std::printf("\n");
    status = GPIO_Input(gpioHandle, 'B', &dt);
    std::printf("Port B: status-%d  data-%x\n", as_signed(status), static_cast<unsigned>(dt));
    std::printf("\n");

    status = GPIO_BitTest(gpioHandle, 'A', 0);
    std::printf("BitTest #0 Port A: status-%d\n", as_signed(status));
    status = GPIO_BitTest(gpioHandle, 'A', 7);
    std::printf("BitTest #7 Port A: status-%d\n", as_signed(status));
    std::printf("\n");

    status = GPIO_BitTest(gpioHandle, 'B', 0);
    std::printf("BitTest #0 Port B: status-%d\n", as_signed(status));
    status = GPIO_BitTest(gpioHandle, 'B', 7);
    std::printf("BitTest #7 Port B: status-%d\n", as_signed(status));
    std::printf("\n");

    // The close's status is kept but, like the scan's, never shown.
    status = GPIO_CloseInterface(gpioHandle);
    (void)status;
    std::printf("Interface closed.\n\n");
    return 0;
}
