// gpio-comedi - lists the comedi boards and their digital subdevices, and
// checks a port map of the comedi libgpio (docs/comedi.md), as gpio-ports
// does for GPIO chips: the library's own reading of the boards and of the
// map, so that what passes here is what the library opens.
//
// Output is one record a line, fields separated by tabs, "-" for a field
// that is empty; faults go to standard error as FILE:LINE:COLUMN: message.
// Exit status: 0 done, 1 a bad map, a board that could not be read or
// output that could not be written, 2 a wrong command line.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "boards.h"
#include "cli.h"
#include "comedi_io.h"
#include "environment_help.h"
#include "gpio-comedi.h"
#include "gpio_status.h"
#include "system.h"

namespace gpio::comedi
{
namespace
{

const char kProgram[] = "gpio-comedi";

void usage(FILE *to)
{
    fprintf(to,
            "Usage: %s [OPTION]... COMMAND [ARGUMENT]\n"
            "List the comedi boards' digital lines, and check a port map of the comedi libgpio.\n"
            "\n"
            "Commands:\n"
            "  boards         one line per digital subdevice: device, driver, board,\n"
            "                 subdevice, kind (DI, DO or DIO), channels, the lines a map\n"
            "                 names them by, and each channel's direction (i input,\n"
            "                 o output, ? unknown); a board without one has '-' there\n"
            "  check [FILE]   check a port map, by default the one the library reads: the\n"
            "                 file that %s names, else %s;\n"
            "                 print where each bit goes: interface, bit, device, line,\n"
            "                 subdevice, channel\n"
            "\n"
            "Options:\n"
            "  -s, --syntax   check the map's text only, not the lines it names\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n"
            "  --             end of options\n" GPIO_ENVIRONMENT_GPIO_COMEDI "\n"
            "Fields are separated by tabs; '-' is an empty field. Faults go to standard\n"
            "error as FILE:LINE:COLUMN: message.\n"
            "Exit status: 0 done, 1 a bad map, a board that could not be read or output\n"
            "that could not be written, 2 a wrong command line.\n",
            kProgram, kMapVariable, kMapFile);
}

int wrongUsage(const char *what, const char *argument)
{
    return cli::wrongUsage(kProgram, what, argument);
}

// One of the kernel's or a driver's names as a field (a driver, or any
// program that holds a line, may put a tab or a line's end in one).
cli::Field<chardev::kNameSize> field(const char *name)
{
    return cli::field<chardev::kNameSize>(name);
}

// The boards and the map that check reads: too large for the stack. The
// program has one thread.
Devices devices;
chardev::Map checkedMap;

// Why a board could not be read; 1 for a fault, 0 for a node that has no
// board behind it, which is told but is no fault.
int unreadable(uint32_t index)
{
    const chardev::ChipInfo &info = devices.system.chip[index];
    if (info.reason != nullptr) {
        fprintf(stderr, "%s: %s: %s\n", kProgram, info.name, info.reason);
        return 0;
    }
    fprintf(stderr, "%s: /dev/%s: %s\n", kProgram, info.name, comedi::errorText(devices.errors[index]));
    return 1;
}

// Each channel's direction, one letter each.
void printDirections(comedi_t *handle, const Subdevice &subdevice)
{
    for (uint32_t channel = 0; channel < subdevice.channels; ++channel) {
        char letter = subdevice.kind == Kind::Input ? 'i' : 'o';
        unsigned direction = COMEDI_INPUT;
        if (subdevice.kind == Kind::Bidirectional)
            letter = comedi::dioGetConfig(handle, subdevice.index, channel, &direction) < 0 ? '?'
                     : direction == COMEDI_OUTPUT                                           ? 'o'
                                                                                            : 'i';
        putchar(letter);
    }
}

int boardsCommand()
{
    readDevices(&devices);
    int result = 0;
    for (uint32_t i = 0; i < devices.system.count; ++i) {
        const chardev::ChipInfo &info = devices.system.chip[i];
        comedi_t *handle = devices.handles[i];
        if (handle == nullptr) {
            result |= unreadable(i);
            continue;
        }
        const auto driver = field(comedi::driverName(handle));
        const auto board = field(info.label);
        const DigitalSubdevices &digital = devices.digital[i];
        if (digital.count == 0)
            printf("%s\t%s\t%s\t-\t-\t0\t-\t-\n", info.name, driver.text, board.text);
        uint64_t line = 0;
        for (uint32_t s = 0; s < digital.count; ++s) {
            const Subdevice &subdevice = digital.subdevice[s];
            printf("%s\t%s\t%s\t%u\t%s\t%u\t%llu-%llu\t", info.name, driver.text, board.text, subdevice.index,
                   kindName(subdevice.kind), subdevice.channels, static_cast<unsigned long long>(line),
                   static_cast<unsigned long long>(line + subdevice.channels - 1));
            printDirections(handle, subdevice);
            putchar('\n');
            line += subdevice.channels;
        }
    }
    closeDevices(&devices);
    return result;
}

void report(const char *path, const chardev::MapError &error)
{
    if (error.at.line == 0)
        fprintf(stderr, "%s: %s\n", path, error.message);
    else
        fprintf(stderr, "%s:%u:%u: %s\n", path, error.at.line, error.at.column, error.message);
}

int checkCommand(const char *file, bool syntaxOnly)
{
    bool required = true;
    const char *path = file != nullptr ? file : chardev::mapPath(kMapVariable, kMapFile, &required);
    chardev::MapError error;
    if (chardev::loadMap(path, required, &checkedMap, &error) != GPIO_OK) {
        report(path, error);
        return 1;
    }
    if (checkedMap.count == 0) {
        fprintf(stderr, "%s: %s %s: the library's interfaces are the boards\n", kProgram,
                access(path, F_OK) == 0 ? "no interface in" : "no map at", path);
        return 0;
    }
    if (syntaxOnly)
        return 0;
    readDevices(&devices);
    int result = 0;
    for (uint32_t i = 0; i < checkedMap.count; ++i) {
        const chardev::MapInterface &interface = checkedMap.interface[i];
        chardev::Resolved resolved;
        if (chardev::resolveInterface(interface, devices.system, &resolved, &error) != GPIO_OK) {
            report(path, error);
            result = 1;
            continue;
        }
        for (uint32_t bit = 0; bit < chardev::kMapBits; ++bit) {
            const chardev::Target &target = resolved.bit[bit];
            if (!target.mapped)
                continue;
            char bitLabel[3];
            chardev::bitName(bit, bitLabel);
            const DigitalSubdevices &digital = devices.digital[target.chip];
            Place place{};
            lineAt(digital, target.offset, &place);
            printf("%s\t%s\t%s\t%u\t%u\t%u\n", interface.name, bitLabel,
                   devices.system.chip[target.chip].name, target.offset,
                   digital.subdevice[place.subdevice].index, place.channel);
        }
    }
    closeDevices(&devices);
    return result;
}

int flushed(int result)
{
    return cli::finish(kProgram, result);
}

} // namespace

int runComediTool(int argc, char **argv)
{
    cli::start();
    bool syntaxOnly = false;
    bool options = true;
    const char *command = nullptr;
    const char *argument = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (options && strcmp(word, "--") == 0) {
            options = false;
            continue;
        }
        if (options && (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)) {
            usage(stdout);
            return flushed(0);
        }
        if (options && strcmp(word, "--version") == 0)
            return cli::version(kProgram);
        if (options && (strcmp(word, "-s") == 0 || strcmp(word, "--syntax") == 0))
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
    if (strcmp(command, "boards") == 0 && argument != nullptr)
        return wrongUsage("one argument too many:", argument);
    int result = 2;
    if (strcmp(command, "boards") == 0 && !syntaxOnly)
        result = boardsCommand();
    else if (strcmp(command, "check") == 0)
        result = checkCommand(argument, syntaxOnly);
    else
        return wrongUsage("not a command, or not with these arguments:", command);
    return flushed(result);
}

} // namespace gpio::comedi
