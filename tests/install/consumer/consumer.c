/* Uses the library from C through its installed headers. */
#include <gpio.h>
#include <gpio_status.h>
#include <stdio.h>

/* Exits with 1 at the first call that fails, so the handle is used only after a successful open;
   an empty scan counts as a failure too. */
int main(void)
{
    uint32_t count = 0;
    GPIO_HANDLE handle;
    uint8_t value = 0;
    if (GPIO_ScanInterface(&count) != GPIO_OK || count == 0)
        return 1;
    if (GPIO_OpenInterface(0, &handle) != GPIO_OK)
        return 1;
    if (GPIO_Output(handle, 'C', 0x5A) != GPIO_OK || GPIO_Input(handle, 'A', &value) != GPIO_OK)
        return 1;
    if (GPIO_CloseInterface(handle) != GPIO_OK)
        return 1;
    printf("%x\n", value);
    return 0;
}
