// comedi-map-check FILE: the comedi libgpio's own verdict on a port map, on
// the fake boards of tests/comedi in place of comedilib, so that a map the
// docs show is tried by the parser and the device lookup the library runs.
// The bench: comedi0 a USB-6501 ("ni6501", 24 DIO lines), comedi1 a K8055
// ("K8055 (VM110)", 5 inputs then 8 outputs), comedi2 a 16-in/16-out card
// ("pci1730"). Every interface of the map is opened and closed; the reasons
// are GPIO_DEBUG's, on standard error. Exit status: 0 the map works, 1 it
// does not, 2 a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_comedi.h"
#include "gpio.h"
#include "gpio_status.h"

namespace
{

namespace fake = gpio::comedi::fake;

int check(const char *path)
{
    fake::plugUsb6501(0);
    fake::plugK8055(1);
    fake::plug16In16Out(2);
    setenv("GPIO_COMEDI_PORTS", path, 1);
    setenv("GPIO_DEBUG", "1", 1);
    uint32_t count = 0;
    const uint32_t status = GPIO_ScanInterface(&count);
    if (status != GPIO_OK) {
        std::printf("the scan answers %u\n", status);
        return 1;
    }
    if (count == 0) {
        std::printf("the map has no interface\n");
        return 1;
    }
    int failed = 0;
    for (uint32_t index = 0; index < count; ++index) {
        GPIO_HANDLE handle{};
        const uint32_t opened = GPIO_OpenInterface(index, &handle);
        if (opened != GPIO_OK) {
            std::printf("interface %u opens with %u\n", index, opened);
            failed = 1;
            continue;
        }
        if (GPIO_CloseInterface(handle) != GPIO_OK)
            failed = 1;
    }
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "Usage: comedi-map-check FILE\nThe comedi libgpio's verdict on a port map, on fake boards.\n");
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "comedi-map-check: usage: comedi-map-check FILE\n");
        return 2;
    }
    const int result = check(argv[1]);
    return std::fflush(stdout) == 0 && result == 0 ? 0 : 1;
}
