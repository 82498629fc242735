// A libgpio whose GPIO_Output stays inside the call until it is told to
// return: it writes a byte to the descriptor BLOCKING_ENTERED names, then
// waits for one on BLOCKING_RELEASE. The rest answers as a board with one
// interface would.
#include <cstdlib>

#include <unistd.h>

#include "gpio.h"

namespace
{
int descriptor(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? static_cast<int>(std::strtol(value, nullptr, 10)) : -1;
}
} // namespace

extern "C" {

GPIO_API uint32_t GPIO_ScanInterface(uint32_t *count)
{
    *count = 1;
    return 0;
}

GPIO_API uint32_t GPIO_OpenInterface(uint32_t, GPIO_HANDLE *handle)
{
    *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(7));
    return 0;
}

GPIO_API uint32_t GPIO_Output(GPIO_HANDLE, char, uint8_t)
{
    char byte = 'e';
    if (write(descriptor("BLOCKING_ENTERED"), &byte, 1) != 1 ||
        read(descriptor("BLOCKING_RELEASE"), &byte, 1) != 1)
        return 15;
    return 0;
}

} // extern "C"
