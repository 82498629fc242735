// A libgpio that ends the process inside a call, as some vendor libraries
// do on a fatal error: GPIO_BitSet calls exit(0). The calls before it
// answer as a board with one interface would.
#include <cstdlib>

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

GPIO_API uint32_t GPIO_Output(GPIO_HANDLE, char, uint8_t)
{
    return 0;
}

GPIO_API uint32_t GPIO_BitSet(GPIO_HANDLE, char, uint8_t)
{
    std::exit(0);
}

} // extern "C"
