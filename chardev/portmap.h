// portmap.h - the port map of the character-device libgpio: which GPIO
// line each bit of ports A to D is, on any chip (docs/linux-gpio.md, "Port
// maps"). Parsing and resolving need no kernel: the system's chips come in
// as a table, so tests and fuzzers can make up any system.
//
// The text, one statement a line, '#' to the end of a line a comment:
//   [name]                 starts an interface; the first one is interface 0
//   A3 = gpiochip2 5       bit 3 of port A is line 5 of chip gpiochip2
//   A3 = cp2112_gpio 5     ... of the chip labelled cp2112_gpio
//   A3 = GPIO17            ... the line named GPIO17 (gpio-line-names)
//   A0-3 = cp2112_gpio 4-7 bits 0 to 3 on lines 4 to 7, in that order
//   C = gpiochip0 8-15     the whole port: bits 0 to 7
// A name with spaces is written in double quotes.
#ifndef CHARDEV_PORTMAP_H
#define CHARDEV_PORTMAP_H

#include <stddef.h>
#include <stdint.h>

#include "lines.h"

namespace chardev
{

// Ports A to D have 32 bits: bit n of port p is bit 8p+n here too.
constexpr uint32_t kMapBits = kPortLines;
constexpr uint32_t kMaxInterfaces = 16;
// Names as long as the kernel's, with the terminating NUL.
constexpr uint32_t kNameSize = GPIO_MAX_NAME_SIZE;
// Bounds on the text, so that any file costs little to read.
constexpr uint32_t kMaxMapSize = 64 * 1024;
constexpr uint32_t kMaxMapLine = 256;

// Where something is written: line and column, both from 1.
struct Where {
    uint32_t line;
    uint32_t column;
};

// What one bit of a port is, as the map writes it.
struct MapEntry {
    bool mapped;
    bool byLineName;      // name is a line's name; otherwise a chip's, with offset
    char name[kNameSize]; // a chip's device name or label, or a line's name
    uint32_t offset;
    Where key;    // where the bit is written
    Where target; // where its line is written
};

struct MapInterface {
    char name[kNameSize];
    Where at;
    MapEntry bit[kMapBits];
};

struct Map {
    uint32_t count; // 0: the map defines nothing, and the chips are the interfaces
    MapInterface interface[kMaxInterfaces];
};

struct MapError {
    Where at; // line 0 where no place in the text is to blame
    char message[160];
};

// Reads the text of a map. GPIO_OK, or GPIO_ERR_BAD_MAP with the first
// fault in *error.
uint32_t parseMap(const char *text, size_t length, Map *map, MapError *error);

// One GPIO chip of the system, as the kernel describes it.
struct ChipInfo {
    uint32_t number;       // N of /dev/gpiochipN
    char name[kNameSize];  // gpiochipN
    char label[kNameSize]; // the driver's label, e.g. cp2112_gpio
    uint32_t lines;
    uint32_t status; // GPIO_OK, or why the chip could not be read
};

// The system's chips, in number order, and a way to learn their line
// names, which costs one question a line and so is asked only when the
// map names a line.
struct System {
    uint32_t count;
    ChipInfo chip[kMaxChips];
    // The name of line offset of chip[index] ("" for none), or a status.
    uint32_t (*lineName)(void *context, uint32_t index, uint32_t offset, char name[kNameSize]);
    void *context;
};

// Where each bit of an interface goes: chip[chip] of the System, line
// offset.
struct Target {
    bool mapped;
    uint32_t chip;
    uint32_t offset;
};
struct Resolved {
    Target bit[kMapBits];
};

// Finds every line an interface names. GPIO_OK; GPIO_ERR_BAD_MAP for a
// chip or line that does not exist or is named ambiguously, or a line used
// for two bits; or the status of a chip that could not be read. *error
// then says what and where (the fault earliest in the text).
uint32_t resolveInterface(const MapInterface &interface, const System &system, Resolved *resolved,
                          MapError *error);

// "A0" to "D7" for bit 8p+n.
void bitName(uint32_t bit, char name[3]);

} // namespace chardev

#endif // CHARDEV_PORTMAP_H
