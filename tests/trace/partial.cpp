// A libgpio that lacks two of the eight entry points (GPIO_Output and
// GPIO_BitTest), for the tracing library to stand in front of. The others
// answer as a board with one interface would.
#include "gpio.h"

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

GPIO_API uint32_t GPIO_BitSet(GPIO_HANDLE, char, uint8_t)
{
    return 0;
}

GPIO_API uint32_t GPIO_BitReset(GPIO_HANDLE, char, uint8_t)
{
    return 0;
}

GPIO_API uint32_t GPIO_Input(GPIO_HANDLE, char, uint8_t *value)
{
    *value = 0x2b;
    return 0;
}

GPIO_API uint32_t GPIO_CloseInterface(GPIO_HANDLE)
{
    return 0;
}

} // extern "C"
