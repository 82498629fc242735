// A libgpio that needs a shared library the loader cannot find
// (gpio_trace_needed, left off its search path): the tracing library
// cannot load it, and says why.
#include "gpio.h"

int gpioTraceNeeded();

extern "C" {

GPIO_API uint32_t GPIO_ScanInterface(uint32_t *count)
{
    *count = static_cast<uint32_t>(gpioTraceNeeded());
    return 0;
}

} // extern "C"
