// layout.h - which channel of which subdevice each bit of ports A to D is,
// on one comedi device. Needs no device: the subdevices come in as a
// table, so that tests can make up any board.
//
// Without a port map:
//   - a board with both input-only and output-only subdevices: its inputs,
//     subdevice by subdevice, fill ports A and B (bits 0 to 15), its
//     outputs fill C and D (bits 16 to 31), so that a 16-in/16-out card
//     gives A and B to read and C and D to write; its bidirectional lines
//     are left to a map;
//   - any other board: every digital channel, subdevice by subdevice,
//     fills A0 to D7 in order, so that one 24-line DIO subdevice gives
//     A, B and C, and D is missing.
// A port map numbers a device's digital lines in subdevice order, each
// subdevice's channels in order: line n is the n-th of those.
#ifndef COMEDI_LAYOUT_H
#define COMEDI_LAYOUT_H

#include <stdint.h>

namespace gpio::comedi
{

constexpr uint32_t kPortBits = 32;
// Subdevices past these digital ones are not looked at.
constexpr uint32_t kMaxDigital = 32;

enum class Kind : uint8_t { Input, Output, Bidirectional };

// A kind as GPIO_DEBUG and gpio-comedi name it: "DI", "DO" or "DIO".
const char *kindName(Kind kind);

struct Subdevice {
    uint32_t index; // comedilib's subdevice number
    Kind kind;
    uint32_t channels;
};

// A device's digital subdevices, in index order, none without channels.
struct DigitalSubdevices {
    uint32_t count;
    Subdevice subdevice[kMaxDigital];
};

// Adds a subdevice of comedilib's type (COMEDI_SUBD_*) with that many
// channels, if it has digital lines; anything else is left out.
void addSubdevice(DigitalSubdevices *board, uint32_t index, int type, int channels);

// Where one port bit is: that channel of DigitalSubdevices::subdevice[subdevice].
struct Place {
    bool present;
    uint32_t subdevice;
    uint32_t channel;
};

// The digital lines of the board, as a map counts them.
uint64_t digitalLines(const DigitalSubdevices &board);

// The place of the map's line n; false past the board's lines.
bool lineAt(const DigitalSubdevices &board, uint64_t line, Place *place);

// The layout without a map, as above.
void defaultLayout(const DigitalSubdevices &board, Place place[kPortBits]);

} // namespace gpio::comedi

#endif // COMEDI_LAYOUT_H
