// system.h - what the character-device libgpio and gpio-ports read from
// the machine: the port map's file, and the GPIO chips (through kernel.h).
// Used by the Linux GPIO library, the comedi library and gpio-ports. Not
// thread-safe: they share one buffer for the map's text and one chip open
// for line names (system.cpp's Reading), so the libraries call these under
// their core's lock, and gpio-ports from its one thread.
#ifndef CHARDEV_SYSTEM_H
#define CHARDEV_SYSTEM_H

#include <stdint.h>

#include "chips.h"
#include "kernel.h"
#include "portmap.h"
#include "resolve.h"

namespace gpio::chardev
{

// The variable that names a map file, in place of the default one.
constexpr char kMapVariable[] = "GPIO_PORTS";
// Where the map is when the variable names none (the build's
// GPIO_PORTS_FILE, /etc/gpio-ports.conf unless set otherwise).
extern const char kMapFile[];

// The file a map is read from: the one variable names, unless the program
// runs set-user-ID or set-group-ID, else fallback. A file that the
// variable names must exist (*required); the fallback need not.
const char *mapPath(const char *variable, const char *fallback, bool *required);
// This library's: GPIO_PORTS, else kMapFile.
const char *mapPath(bool *required);

// Reads and parses the map at path. A missing file that is not required
// is an empty map. GPIO_OK, or GPIO_ERR_BAD_MAP with what is wrong.
uint32_t loadMap(const char *path, bool required, Map *map, MapError *error);

// A map's fault, said through GPIO_DEBUG as gpio-ports tells it
// ("FILE:LINE:COLUMN: message"), then more; answers status.
uint32_t mapRefused(const char *path, const MapError &error, uint32_t status, const char *more);

// The chips with what the kernel says about them; line names are read
// from the kernel when resolveInterface asks. releaseSystem afterwards.
uint32_t readSystem(System *system);
void releaseSystem(System *system);

} // namespace gpio::chardev

#endif // CHARDEV_SYSTEM_H
