// The map's file and the system's chips: see system.h.
#include "system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/gpio.h>

#include "gpio_debug.h"
#include "gpio_status.h"
#include "status.h"

namespace gpio::chardev
{

#ifndef GPIO_PORTS_FILE
#define GPIO_PORTS_FILE "/etc/gpio-ports.conf"
#endif
// The extern declaration in system.h gives this const external linkage; without it, a const at
// namespace scope would be private to this source.
const char kMapFile[] = GPIO_PORTS_FILE;

namespace
{

// What reading keeps between calls: a buffer for the map's text, and the
// chip that line names are being read from. Not any one library's state:
// whatever links this file has a copy of its own (the Linux GPIO library,
// the comedi library, gpio-ports), and each calls it from one thread at a
// time, the libraries under their core's lock (system.h).
struct Reading {
    // The map's text, one file at a time. One byte more than the largest
    // map, to see a file that is larger.
    char text[kMaxMapSize + 1];
    // Line names come from one chip after another, so one chip is kept
    // open (chipOpen), from the first name asked of it until releaseSystem
    // or a name of another chip.
    bool chipOpen;
    int chipFd;
    uint32_t chipNumber;
};
// All zero, so that the buffer costs the file nothing.
Reading reading;

// Returns GPIO_ERR_BAD_MAP whatever the errno, so that a caller can fill in the error and return
// in one statement; the errno itself survives only as words in the message.
uint32_t cannot(MapError *error, const char *what, const char *path, int errorNumber)
{
    char reason[96];
    // The GNU strerror_r: thread-safe, and it may not use the buffer.
    const char *why = strerror_r(errorNumber, reason, sizeof reason);
    error->at = Where{0, 0};
    snprintf(error->message, sizeof error->message, "cannot %s %s: %s", what, path, why);
    return GPIO_ERR_BAD_MAP;
}

uint32_t readText(int fd, const char *path, size_t *length, MapError *error)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return cannot(error, "read", path, errno);
    // Anything but a plain file (a FIFO, a device) could block or never end.
    if (!S_ISREG(status.st_mode)) {
        snprintf(error->message, sizeof error->message, "%s is not a regular file", path);
        return GPIO_ERR_BAD_MAP;
    }
    size_t total = 0;
    while (total < sizeof reading.text) {
        const ssize_t got = read(fd, reading.text + total, sizeof reading.text - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return cannot(error, "read", path, errno);
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    *length = total;
    return GPIO_OK;
}

uint32_t kernelLineName(void *context, uint32_t index, uint32_t offset, char name[kNameSize])
{
    const System *system = static_cast<const System *>(context);
    const uint32_t number = system->chip[index].number;
    if (!reading.chipOpen || reading.chipNumber != number) {
        if (reading.chipOpen)
            closeDevice(reading.chipFd);
        reading.chipFd = openChip(number, O_RDONLY);
        reading.chipNumber = number;
        reading.chipOpen = reading.chipFd >= 0;
        if (!reading.chipOpen)
            return statusFromErrno(errno);
    }
    gpio_v2_line_info info;
    const uint32_t status = readLineInfo(reading.chipFd, offset, &info);
    if (status != GPIO_OK)
        return status;
    static_assert(sizeof info.name == kNameSize, "line names as long as the kernel's");
    memcpy(name, info.name, kNameSize);
    name[kNameSize - 1] = '\0';
    return GPIO_OK;
}

void readChip(ChipInfo *chip)
{
    snprintf(chip->name, sizeof chip->name, "gpiochip%u", chip->number);
    const int fd = openChip(chip->number, O_RDONLY);
    if (fd < 0) {
        chip->status = statusFromErrno(errno);
        return;
    }
    gpiochip_info info;
    chip->status = readChipInfo(fd, &info);
    if (chip->status == GPIO_OK) {
        static_assert(sizeof info.label == kNameSize, "labels as long as the kernel's");
        memcpy(chip->label, info.label, kNameSize);
        chip->label[kNameSize - 1] = '\0';
        chip->lines = info.lines;
    }
    closeDevice(fd);
}

} // namespace

const char *mapPath(const char *variable, const char *fallback, bool *required)
{
    const char *named = secure_getenv(variable);
    *required = named != nullptr && named[0] != '\0';
    return *required ? named : fallback;
}

const char *mapPath(bool *required)
{
    return mapPath(kMapVariable, kMapFile, required);
}

uint32_t loadMap(const char *path, bool required, Map *map, MapError *error)
{
    memset(map, 0, sizeof *map);
    memset(error, 0, sizeof *error);
    // Non-blocking, so that a FIFO put in the map's place cannot hang the
    // open; readText then refuses it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT && !required) {
        gpio::debug::saw("no map: %s is not there", path);
        return GPIO_OK;
    }
    if (fd < 0)
        return cannot(error, "open", path, errno);
    size_t length = 0;
    uint32_t status = readText(fd, path, &length, error);
    close(fd);
    if (status == GPIO_OK)
        status = parseMap(reading.text, length, map, error);
    if (status == GPIO_OK)
        gpio::debug::saw("map %s read: %u interface%s", path, map->count, map->count == 1 ? "" : "s");
    return status;
}

uint32_t readSystem(System *system)
{
    ChipList chips;
    memset(system, 0, sizeof *system);
    const uint32_t status = listChips(&chips);
    if (status != GPIO_OK)
        return status;
    system->count = chips.count;
    system->unseen = chips.unseen;
    for (uint32_t i = 0; i < chips.count; ++i) {
        system->chip[i].number = chips.number[i];
        // A chip that cannot be read does not fail the whole call; the reason stays in its own
        // status.
        readChip(&system->chip[i]);
    }
    system->lineName = kernelLineName;
    // The System points to itself, so it must stay where it is while lineName is in use: a copy
    // would still ask through the original.
    system->context = system;
    return GPIO_OK;
}

void releaseSystem(System * /*system*/)
{
    if (reading.chipOpen)
        closeDevice(reading.chipFd);
    reading.chipOpen = false;
}

uint32_t mapRefused(const char *path, const MapError &error, uint32_t status, const char *more)
{
    if (error.at.line == 0)
        gpio::debug::why("%s: %s%s", path, error.message, more);
    else
        gpio::debug::why("%s:%u:%u: %s%s", path, error.at.line, error.at.column, error.message, more);
    return status;
}

} // namespace gpio::chardev
