// gpio-adapters - lists the FTDI adapters that the FTDI libgpio can drive,
// as the kernel sees them now (docs/lab.md), so that a user can name them
// in GPIO_FTDI_ADAPTERS.
//
// One adapter a line, fields separated by tabs, "-" for a field that is
// empty: chip type, serial number (escaped as GPIO_FTDI_ADAPTERS takes it,
// so that it can be named as printed), USB path, where it comes from
// ("local", or "usbip <host> <busid>" for an adapter attached over USB/IP,
// from what usbip attach recorded), and who holds it (the kernel's serial
// driver "ftdi_sio", a program as "<pid> <name>" through its USB device
// node, a control character or backslash in the name as "\xHH", or "-").
// It reads sysfs and /proc only: it sends the adapters nothing. Exit
// status: 0 done (no USB is no adapter), 1 sysfs could not be read or the
// output not written, 2 a wrong command line.
#include <stdio.h>
#include <string.h>

#include "adapters.h"

int main(int argc, char **argv)
{
    if (argc > 1) {
        const bool help = strcmp(argv[1], "--help") == 0;
        fprintf(help ? stdout : stderr,
                "Usage: gpio-adapters\n"
                "List the FTDI adapters the FTDI libgpio can drive: type, serial number, USB path,\n"
                "where it comes from (local, or usbip HOST BUSID), who holds it. Tab-separated.\n");
        return help ? 0 : 2;
    }
    const int status = gpio::adapters::list("", stdout, stderr);
    return fflush(stdout) == 0 && !ferror(stdout) ? status : 1;
}
