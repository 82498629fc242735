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
#include "cli.h"
#include "environment_help.h"

namespace
{

const char kProgram[] = "gpio-adapters";

void usage(FILE *to)
{
    fprintf(to,
            "Usage: %s [OPTION]...\n"
            "List the FTDI adapters the FTDI libgpio can drive: type, serial number, USB path,\n"
            "where it comes from (local, or usbip HOST BUSID), who holds it. Tab-separated.\n"
            "\n"
            "Options:\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n" GPIO_ENVIRONMENT_GPIO_ADAPTERS "\n"
            "Exit status: 0 done (no adapter is no fault), 1 sysfs could not be read or the\n"
            "output not written, 2 a wrong command line.\n",
            kProgram);
}

int wrongUsage(const char *what, const char *argument)
{
    return gpio::cli::wrongUsage(kProgram, what, argument);
}

} // namespace

int main(int argc, char **argv)
{
    gpio::cli::start();
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (options && (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)) {
            usage(stdout);
            return gpio::cli::finish(kProgram, 0);
        }
        if (options && strcmp(word, "--version") == 0)
            return gpio::cli::version(kProgram);
        if (options && strcmp(word, "--") == 0)
            options = false;
        else if (options && word[0] == '-' && word[1] != '\0')
            return wrongUsage("unknown option", word);
        else
            return wrongUsage("takes no argument:", word);
    }
    return gpio::cli::finish(kProgram, gpio::adapters::list("", stdout, stderr));
}
