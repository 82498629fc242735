// gpio-ports: see gpio-ports.cpp.
#include "gpio-ports.h"

int main(int argc, char **argv)
{
    return gpio::chardev::runPorts(argc, argv);
}
