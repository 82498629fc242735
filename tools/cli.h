// cli.h - what every command-line tool of ours does the same way: its
// version, its standard streams, and the end of its output.
#ifndef GPIO_CLI_H
#define GPIO_CLI_H

#include <stddef.h>

namespace gpio::cli
{

// A name that a driver, the kernel or a program gave, as one field of a
// tab-separated record: "-" where it is empty or missing, each control
// character a '?', so that it makes no field or record of its own; cut to
// Size - 1 bytes.
template <size_t Size> struct Field {
    char text[Size];
};
template <size_t Size> Field<Size> field(const char *name)
{
    Field<Size> out{};
    if (name == nullptr || name[0] == '\0') {
        out.text[0] = '-';
        return out;
    }
    for (size_t i = 0; i + 1 < Size && name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out.text[i] = c < 0x20 || c == 0x7f ? '?' : name[i];
    }
    return out;
}

// At the start of main: a reader that has gone makes a write fail with
// EPIPE, told and exit status 1, instead of SIGPIPE ending the program
// without a word; and a standard stream that was closed is held by
// /dev/null, so that no file or device the program opens takes its number
// and receives its output. A closed standard output stays one that cannot
// be written (read-only), so that its failure is still told.
void start();

// "PROGRAM VERSION" on standard output, the project's one version; the
// exit status, as finish() gives it.
int version(const char *program);

// A wrong command line: "PROGRAM: WHAT 'ARGUMENT'" and the way to the
// help on standard error; exit status 2.
int wrongUsage(const char *program, const char *what, const char *argument);

// The result, unless the output could not all be written (a full disk, a
// closed pipe or stream): then 1, told on standard error. A listing cut
// short is a failure.
int finish(const char *program, int result);

} // namespace gpio::cli

#endif // GPIO_CLI_H
