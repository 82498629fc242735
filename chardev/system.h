// system.h - what the character-device libgpio and gpio-ports read from
// the machine: the port map's file, and the GPIO chips. Not thread-safe:
// the library calls these under its lock.
#ifndef CHARDEV_SYSTEM_H
#define CHARDEV_SYSTEM_H

#include <stdint.h>

#include <linux/gpio.h>

#include "chips.h"
#include "portmap.h"
#include "resolve.h"

namespace chardev
{

// The variable that names a map file, in place of the default one.
constexpr char kMapVariable[] = "GPIO_PORTS";
// Where the map is when the variable names none (the build's
// GPIO_PORTS_FILE, /etc/gpio-ports.conf unless set otherwise).
extern const char kMapFile[];

// The file the map is read from: the one GPIO_PORTS names, unless the
// program runs set-user-ID or set-group-ID, else the default. A file that
// the variable names must exist (*required); the default one need not.
const char *mapPath(bool *required);

// Reads and parses the map at path. A missing file that is not required
// is an empty map. GPIO_OK, or GPIO_ERR_BAD_MAP with what is wrong.
uint32_t loadMap(const char *path, bool required, Map *map, MapError *error);

// The GPIO chips under /dev: the lowest kMaxChips of them, and how many
// more there are.
uint32_t listChips(ChipList *list);

// Opens /dev/gpiochip<number> with flags, close-on-exec; -1 and errno as
// open leaves them.
int openChip(uint32_t number, int flags);

// What the kernel says of line offset of the chip open as chipFd: GPIO_OK,
// or the status for the errno that the ioctl leaves.
uint32_t readLineInfo(int chipFd, uint32_t offset, gpio_v2_line_info *info);

// The chips with what the kernel says about them; line names are read
// from the kernel when resolveInterface asks. releaseSystem afterwards.
uint32_t readSystem(System *system);
void releaseSystem(System *system);

} // namespace chardev

#endif // CHARDEV_SYSTEM_H
