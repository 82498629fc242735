// portmap.h - the text of a port map: which line each bit of ports A to D
// is, as the map writes it (docs/linux-gpio.md, "Port maps"). Only the
// text: it needs no kernel and names no system call, so that any library
// that places ports on lines can read the same maps. resolve.h finds the
// lines on a system's chips.
//
// The text, one statement a line, '#' to the end of a line a comment:
//   [name]                 starts an interface; the first one is interface 0
//   A3 = gpiochip2 5       bit 3 of port A is line 5 of chip gpiochip2
//   A3 = cp2112_gpio 5     ... of the chip labelled cp2112_gpio
//   A3 = GPIO17            ... the line named GPIO17 (gpio-line-names)
//   A0-3 = cp2112_gpio 4-7 bits 0 to 3 on lines 4 to 7, in that order
//   C = gpiochip0 8-15     the whole port: bits 0 to 7
// A name with spaces is written in double quotes. A UTF-8 byte-order mark
// at the start, and a CR before each line's end, are taken as editors
// write them.
#ifndef CHARDEV_PORTMAP_H
#define CHARDEV_PORTMAP_H

#include <stddef.h>
#include <stdint.h>

namespace gpio::chardev
{

// Ports A to D have 32 bits: bit n of port p is bit 8p+n.
constexpr uint32_t kBitsPerPort = 8;
constexpr uint32_t kMapBits = 32;
constexpr uint32_t kMaxInterfaces = 16;
// Names as long as the Linux kernel's, with the terminating NUL.
constexpr uint32_t kNameSize = 32;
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
    uint32_t count; // 0: the map defines nothing
    MapInterface interface[kMaxInterfaces];
};

// Room for the longest message, some 200 characters, and for one that
// names the map's file by a path as long as Linux allows (PATH_MAX).
constexpr uint32_t kMapMessageSize = 256 + 4096;

struct MapError {
    Where at; // line 0 where no place in the text is to blame
    char message[kMapMessageSize];
};

// Reads the text of a map. GPIO_OK, or GPIO_ERR_BAD_MAP with the first
// fault in *error. No name holds a control character, a tab included, so
// that a name can be printed as one field of a tab-separated line.
uint32_t parseMap(const char *text, size_t length, Map *map, MapError *error);

// The interface of that name, or nullptr.
const MapInterface *findInterface(const Map &map, const char *name);

// Writes the message into *error, and answers GPIO_ERR_BAD_MAP.
// C-style variadic, so that the compiler checks every format against its
// arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 3, 4))) uint32_t mapFault(MapError *error, Where at, const char *format, ...);

// "A0" to "D7" for bit 8p+n.
void bitName(uint32_t bit, char name[3]);

} // namespace gpio::chardev

#endif // CHARDEV_PORTMAP_H
