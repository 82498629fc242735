// resolve.h - the lines that a port map's interface names, found on a
// system's GPIO chips. Needs no kernel: the chips come in as a table, so
// tests and fuzzers can make up any system.
#ifndef CHARDEV_RESOLVE_H
#define CHARDEV_RESOLVE_H

#include <stdint.h>

#include "chips.h"
#include "portmap.h"

namespace gpio::chardev
{

// One GPIO chip of the system, as the kernel describes it.
struct ChipInfo {
    uint32_t number;       // N of /dev/gpiochipN
    char name[kNameSize];  // gpiochipN
    char label[kNameSize]; // the driver's label, e.g. cp2112_gpio
    uint32_t lines;
    uint32_t status; // GPIO_OK, or why the chip could not be read
    // For a device known to have nothing behind it (a comedi node with no
    // driver attached), why, in place of the status's words, which would
    // mislead ("removed"); it has no label and no line, so a name not
    // found is never put down to it. nullptr for any other.
    const char *reason;
};

// How a map's faults name a system's devices: the Linux library's chips,
// or another library's devices that the same maps name.
struct Words {
    const char *chip;     // "chip"
    const char *kind;     // "GPIO", as in "no GPIO chip is named ..."
    const char *numbered; // "gpiochipN": the name that tells two apart
    const char *noName;   // said of a line name not found; "" for nothing
};
extern const Words kChipWords;

// The system's chips, in number order, and a way to learn their line
// names, which costs one question a line and so is asked only when the
// map names a line.
struct System {
    uint32_t count;
    uint32_t unseen; // chips past the kMaxChips lowest, which are not here
    ChipInfo chip[kMaxChips];
    // The name of line offset of chip[index] ("" for none), or a status.
    uint32_t (*lineName)(void *context, uint32_t index, uint32_t offset, char name[kNameSize]);
    void *context;
    const Words *words; // nullptr: kChipWords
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
// for two bits; or, where the chip named or the chip that may hold the
// line named could not be read, that chip's status. *error then says what
// and where (the fault earliest in the text).
uint32_t resolveInterface(const MapInterface &interface, const System &system, Resolved *resolved,
                          MapError *error);

} // namespace gpio::chardev

#endif // CHARDEV_RESOLVE_H
