// The first call of a process through the tracing libgpio is the one that
// loads the real library: whichever entry point it is, it must reach the
// real library (the board, named by GPIO_TRACE_LIBRARY in the test), not
// answer as if the library lacked it. One process per entry point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gpio.h"
#include "gpio_status.h"

namespace
{

const auto kNever = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(0x99));

// The board's answer to each entry point called first, on a handle it
// never issued.
uint32_t callFirst(const char *entry)
{
    uint8_t value = 0;
    if (std::strcmp(entry, "Output") == 0)
        return GPIO_Output(kNever, 'C', 1);
    if (std::strcmp(entry, "BitSet") == 0)
        return GPIO_BitSet(kNever, 'C', 0);
    if (std::strcmp(entry, "BitReset") == 0)
        return GPIO_BitReset(kNever, 'C', 0);
    if (std::strcmp(entry, "BitTest") == 0)
        return GPIO_BitTest(kNever, 'C', 0);
    if (std::strcmp(entry, "Input") == 0)
        return GPIO_Input(kNever, 'C', &value);
    return GPIO_CloseInterface(kNever);
}

TEST(TraceFirstCall, ReachesTheRealLibrary)
{
    const char *entry = std::getenv("FIRST_CALL");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(callFirst(entry), GPIO_ERR_BAD_HANDLE) << entry << " called first";
}

} // namespace
