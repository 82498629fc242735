// gpio-ports - lists the system's GPIO chips and lines, and checks a port
// map of the Linux GPIO libgpio (docs/linux-gpio.md, "Port maps").
//
// Output is one record a line, fields separated by tabs, "-" for a field
// that is empty; faults go to standard error as FILE:LINE:COLUMN: message.
// Exit status: 0 done, 1 a bad map, a chip that could not be read or
// output that could not be written, 2 a wrong command line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <linux/gpio.h>

#include "cli.h"
#include "environment_help.h"
#include "gpio-ports.h"
#include "gpio_status.h"
#include "resolve.h"
#include "status.h"
#include "system.h"

namespace gpio::chardev
{
namespace
{

// Takes a command line apart and runs one of three commands on the system's GPIO chips. Both
// listings go through readChips, which fills the shared systemChips that they then walk. The check
// loads the map into checkedMap first, and reads the chips only if the map has interfaces and more
// than its syntax is wanted. Records go to standard output and faults to standard error, and a
// fault in one chip or interface sets the exit status to 1 while the others are still handled.
const char kProgram[] = "gpio-ports";

void usage(FILE *to)
{
    // GPIO_ENVIRONMENT_GPIO_PORTS is joined into the format string itself, so a percent sign in
    // its text would be read as a conversion. The three %s take the program's name, the map
    // variable and the default map file, in that order.
    fprintf(to,
            "Usage: %s [OPTION]... [--] COMMAND [ARGUMENT]\n"
            "List the system's GPIO chips and lines, and check a port map of libgpio.\n"
            "\n"
            "Commands:\n"
            "  chips          one line per chip: device name, label, number of lines\n"
            "  lines [CHIP]   one line per line: chip, offset, name, direction, consumer\n"
            "                 (CHIP: a device name or a label; all chips without it)\n"
            "  check [FILE]   check a port map, by default the one libgpio reads: the file\n"
            "                 that %s names, else %s; print\n"
            "                 where each bit goes: interface, bit, chip, offset, line name\n"
            "\n"
            "Options:\n"
            "  -s, --syntax   check the map's text only, not the lines it names\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n"
            "  --             the words after it are the command and its argument, even\n"
            "                 those that start with '-'\n" GPIO_ENVIRONMENT_GPIO_PORTS "\n"
            "Fields are separated by tabs; '-' is an empty field. Faults go to standard\n"
            "error as FILE:LINE:COLUMN: message.\n"
            "Exit status: 0 done, 1 a bad map, a chip that could not be read or output\n"
            "that could not be written, 2 a wrong command line.\n",
            kProgram, kMapVariable, kMapFile);
}

int wrongUsage(const char *what, const char *argument)
{
    return cli::wrongUsage(kProgram, what, argument);
}

// One of the kernel's or a driver's names as a field (a driver, or any
// program that holds a line, may put a tab or a line's end in one).
cli::Field<kNameSize> field(const char *name)
{
    return cli::field<kNameSize>(name);
}

// The chips, and the map that check reads: too large for the stack. The
// program has one thread.
System systemChips;
Map checkedMap;

// Reads the chips; false where /dev cannot be listed. Chips past those
// the library sees are told, and make *result 1.
bool readChips(int *result)
{
    *result = 1;
    // *result is already 1 here, so a caller that gets false can return it as it stands.
    if (readSystem(&systemChips) != GPIO_OK) {
        fprintf(stderr, "%s: cannot list /dev: %s\n", kProgram, strerror(errno));
        return false;
    }
    *result = 0;
    // Still true after this: the chips that were read get listed, but the exit status tells that
    // the list is not complete.
    if (systemChips.unseen > 0) {
        fprintf(stderr, "%s: %u GPIO chips past the lowest %u are not looked at\n", kProgram,
                systemChips.unseen, kMaxChips);
        *result = 1;
    }
    return true;
}

int listChipsCommand()
{
    int result = 0;
    if (!readChips(&result))
        return result;
    for (uint32_t i = 0; i < systemChips.count; ++i) {
        const ChipInfo &chip = systemChips.chip[i];
        if (chip.status != GPIO_OK) {
            fprintf(stderr, "%s: %s: %s\n", kProgram, chip.name, statusText(chip.status));
            result = 1;
            continue;
        }
        // The object that field returns lives until the end of the full expression, so its text is
        // valid during this printf but must not be kept in a pointer past it.
        printf("%s\t%s\t%u\n", chip.name, field(chip.label).text, chip.lines);
    }
    return result;
}

int listLines(const ChipInfo &chip)
{
    const int fd = openChip(chip.number, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", kProgram, chip.name, strerror(errno));
        return 1;
    }
    int result = 0;
    for (uint32_t offset = 0; offset < chip.lines; ++offset) {
        gpio_v2_line_info info;
        if (readLineInfo(fd, offset, &info) != GPIO_OK) {
            fprintf(stderr, "%s: %s line %u: %s\n", kProgram, chip.name, offset, strerror(errno));
            result = 1;
            break;
        }
        // The kernel's names are arrays of fixed size, so the last byte is set to zero before they
        // are read as strings.
        info.name[sizeof info.name - 1] = '\0';
        info.consumer[sizeof info.consumer - 1] = '\0';
        // A line in use without a consumer name is shown as "kernel", and a free one as "-", so
        // the last column tells the two apart. Direction has two values only: without the output
        // flag a line counts as input.
        const bool used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
        printf("%s\t%u\t%s\t%s\t%s\n", chip.name, offset, field(info.name).text,
               (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0 ? "output" : "input",
               used ? (info.consumer[0] != '\0' ? field(info.consumer).text : "kernel") : "-");
    }
    close(fd);
    return result;
}

int listLinesCommand(const char *only)
{
    int result = 0;
    if (!readChips(&result))
        return result;
    bool found = false;
    for (uint32_t i = 0; i < systemChips.count; ++i) {
        const ChipInfo &chip = systemChips.chip[i];
        // A label need not be unique: CHIP selects each chip whose name or label equals it, and a
        // null pointer selects them all.
        if (only != nullptr && strcmp(only, chip.name) != 0 && strcmp(only, chip.label) != 0)
            continue;
        // Set before the status is looked at, so that a matching chip that could not be read is
        // reported with its own reason and not also as unknown.
        found = true;
        if (chip.status != GPIO_OK) {
            fprintf(stderr, "%s: %s: %s\n", kProgram, chip.name, statusText(chip.status));
            result = 1;
            continue;
        }
        // Or-ed in, so that a later chip that reads well does not clear an earlier fault or the 1
        // from readChips.
        result |= listLines(chip);
    }
    if (only != nullptr && !found) {
        fprintf(stderr, "%s: no GPIO chip is named or labelled '%s'\n", kProgram, only);
        result = 1;
    }
    return result;
}

void report(const char *path, const MapError &error)
{
    if (error.at.line == 0)
        fprintf(stderr, "%s: %s\n", path, error.message);
    else
        fprintf(stderr, "%s:%u:%u: %s\n", path, error.at.line, error.at.column, error.message);
}

int checkCommand(const char *file, bool syntaxOnly)
{
    // Stays true for a file given on the command line; for the default, mapPath gets the chance to
    // change it.
    bool required = true;
    const char *path = file != nullptr ? file : mapPath(&required);
    MapError error;
    if (loadMap(path, required, &checkedMap, &error) != GPIO_OK) {
        report(path, error);
        return 1;
    }
    // A load can succeed without any interface, from a file that has none or from no file at all;
    // access only picks the wording, and the status is 0 in both cases.
    if (checkedMap.count == 0) {
        fprintf(stderr, "%s: %s %s: libgpio's interfaces are the chips\n", kProgram,
                access(path, F_OK) == 0 ? "no interface in" : "no map at", path);
        return 0;
    }
    if (syntaxOnly)
        return 0;
    if (readSystem(&systemChips) != GPIO_OK) {
        fprintf(stderr, "%s: cannot list /dev: %s\n", kProgram, strerror(errno));
        return 1;
    }
    int result = 0;
    for (uint32_t i = 0; i < checkedMap.count; ++i) {
        const MapInterface &interface = checkedMap.interface[i];
        Resolved resolved;
        // An interface that does not resolve prints no records, and the next ones are still
        // checked, so one run reports a fault for each bad interface.
        if (resolveInterface(interface, systemChips, &resolved, &error) != GPIO_OK) {
            report(path, error);
            result = 1;
            continue;
        }
        for (uint32_t bit = 0; bit < kMapBits; ++bit) {
            if (!resolved.bit[bit].mapped)
                continue;
            char bitLabel[3];
            bitName(bit, bitLabel);
            // target.chip is an index into systemChips.chip, not the number in the device's name,
            // so it holds only for the chips this resolve was given.
            const Target &target = resolved.bit[bit];
            const MapEntry &entry = interface.bit[bit];
            printf("%s\t%s\t%s\t%u\t%s\n", interface.name, bitLabel, systemChips.chip[target.chip].name,
                   target.offset, entry.byLineName ? entry.name : "-");
        }
    }
    // Released only after the loop, which prints chip names out of systemChips.
    releaseSystem(&systemChips);
    return result;
}

} // namespace

// Options may stand before or after the command: "check -s FILE" equals "-s check FILE", while "--
// check -s" checks a file named "-s". Words are taken from left to right, so help or version ends
// the run at once, even after an unknown command, but not after an unknown option. A lone "-" is
// an ordinary word.
int runPorts(int argc, char **argv)
{
    cli::start();
    bool syntaxOnly = false;
    bool options = true;
    const char *command = nullptr;
    const char *argument = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (options && (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)) {
            usage(stdout);
            return cli::finish(kProgram, 0);
        }
        if (options && strcmp(word, "--version") == 0)
            return cli::version(kProgram);
        if (options && strcmp(word, "--") == 0)
            options = false;
        else if (options && (strcmp(word, "-s") == 0 || strcmp(word, "--syntax") == 0))
            syntaxOnly = true;
        else if (options && word[0] == '-' && word[1] != '\0')
            return wrongUsage("unknown option", word);
        else if (command == nullptr)
            command = word;
        else if (argument == nullptr)
            argument = word;
        else
            return wrongUsage("one argument too many:", word);
    }
    if (command == nullptr) {
        usage(stderr);
        return 2;
    }
    int result = 2;
    // Arguments that a command does not take fail its condition and fall through to the last
    // branch: "chips x" and "-s lines" both end as wrong usage.
    if (strcmp(command, "chips") == 0 && argument == nullptr && !syntaxOnly)
        result = listChipsCommand();
    else if (strcmp(command, "lines") == 0 && !syntaxOnly)
        result = listLinesCommand(argument);
    else if (strcmp(command, "check") == 0)
        result = checkCommand(argument, syntaxOnly);
    else
        return wrongUsage("not a command, or not with these arguments:", command);
    return cli::finish(kProgram, result);
}

} // namespace gpio::chardev
