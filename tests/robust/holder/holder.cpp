// A libgpio that, like one for a real device, opens its device when it
// scans and keeps it open for the rest of the process. The device is the
// file named by GPIO_HOLDER_DEVICE. Every call succeeds and writes zeros.
//
// A program started with its standard output closed would see the device
// take descriptor 1, the lowest free one, and its report go into it.
#include <fcntl.h>
#include <stdlib.h>

#include "gpio.h"

namespace
{
int device = -1;
}

extern "C" {

GPIO_API uint32_t GPIO_ScanInterface(uint32_t *count)
{
    const char *path = getenv("GPIO_HOLDER_DEVICE");
    if (device < 0 && path != nullptr)
        device = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    *count = 1;
    return 0;
}

GPIO_API uint32_t GPIO_OpenInterface(uint32_t, GPIO_HANDLE *handle)
{
    *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(1));
    return 0;
}

GPIO_API uint32_t GPIO_Output(GPIO_HANDLE, char, uint8_t)
{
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
    *value = 0;
    return 0;
}

GPIO_API uint32_t GPIO_BitTest(GPIO_HANDLE, char, uint8_t)
{
    return 0;
}

// Keeps the device open, as a library that opened it at scan may well do.
GPIO_API uint32_t GPIO_CloseInterface(GPIO_HANDLE)
{
    return 0;
}

} // extern "C"
