// plan.h - the parts of the FTDI libgpio that need no device: which chips
// it drives and how its ports map onto their pins, what a write makes of
// the output latch, the MPSSE commands and the parsing of their answers,
// the order of adapters, and the choice of adapters by name.
//
// Everything here is a pure function of its arguments, so tests and the
// fuzzer link it alone.
#ifndef FTDI_PLAN_H
#define FTDI_PLAN_H

#include <stddef.h>
#include <stdint.h>

namespace gpio::ftdi
{

constexpr uint16_t kVendor = 0x0403;

// How a chip's pins are driven.
enum class Engine : uint8_t {
    kBitBang, // asynchronous bit-bang: a byte written is the pins, a mask sets the direction
    kMpsse,   // MPSSE: commands set level and direction of a byte of pins together
};

// Where a port's eight lines are.
struct PortPins {
    bool present;    // false: the chip has no lines for this port
    uint8_t channel; // 0 to 3 for channels A to D (USB interfaces 0 to 3)
    bool high;       // MPSSE: the high byte (xCBUS) rather than the low (xDBUS)
};

struct ChipModel {
    const char *name;
    uint16_t product;
    uint16_t release; // bcdDevice, which tells chips with one product ID apart
    uint8_t channels;
    Engine engine;
    PortPins ports[4]; // ports A to D
};

// The model of a supported chip, or null.
const ChipModel *findChip(uint16_t vendor, uint16_t product, uint16_t release);

// The pins of port 'A' to 'D'.
const PortPins &portPins(const ChipModel &chip, char port);

// What this library last put in a port's output latch and direction.
// Bit n of each byte is the port's bit n.
struct Latch {
    uint8_t levels;  // the latch; undriven lines keep theirs for when they drive
    uint8_t outputs; // lines this interface drives
    bool known;      // whether the chip's latch is known to hold levels
};

// The transfers one write takes, in this order: the levels, then a new
// direction. Levels go first so that a line turned to output drives its new
// level from the start.
struct WritePlan {
    Latch after;
    bool sendLevels;
    bool sendDirection; // bit-bang only; an MPSSE command carries both
};

// A write of levels to the lines in mask, which it makes outputs.
WritePlan planWrite(const Latch &before, uint8_t mask, uint8_t levels, Engine engine);

// MPSSE commands (AN_108): set the low or high byte's levels and
// directions; read a byte's pins and send the answer at once.
constexpr uint8_t kSetLow = 0x80;
constexpr uint8_t kGetLow = 0x81;
constexpr uint8_t kSetHigh = 0x82;
constexpr uint8_t kGetHigh = 0x83;
constexpr uint8_t kSendImmediate = 0x87;
constexpr uint8_t kBadCommand = 0xFA;
constexpr size_t kSetSize = 3;
constexpr size_t kGetSize = 2;
void mpsseSet(bool high, const Latch &latch, uint8_t command[kSetSize]);
void mpsseGet(bool high, uint8_t command[kGetSize]);

// Every USB packet the chip sends starts with two modem-status bytes.
constexpr size_t kStatusBytes = 2;

enum class Reply : uint8_t {
    kValue, // one byte came: the pins
    kEmpty, // status bytes only: the answer is not there yet
    kBad,   // anything else: the chip did not understand or said more
};

// Parses the bytes of one bulk read, made of packets of packetSize bytes
// (the last may be short), after a read command.
Reply parseReply(const uint8_t *data, size_t length, size_t packetSize, uint8_t *value);

// Where an adapter sits: bus, then the port on each hub from the root.
constexpr size_t kMaxDepth = 7; // what USB allows
struct Location {
    uint8_t bus;
    uint8_t depth;
    uint8_t path[kMaxDepth];
};

// The order of interfaces: by bus, then by port path, a hub before what
// hangs on it.
bool comesBefore(const Location &a, const Location &b);

// The user's ordered choice of adapters (GPIO_FTDI_ADAPTERS): interface n
// is the adapter that entry n names, "serial:<serial number>",
// "path:<USB path as sysfs names it, e.g. 3-1.2>" or "type:<chip, e.g.
// FT232H, in any case>", entries apart by blanks, tabs, newlines or
// commas. In an entry's text "\xHH" (two hex digits) stands for the byte
// HH, so that a serial number with a blank, a comma, a control character
// or a backslash can be named; any other backslash, and "\x00", make the
// list unreadable, and so do a type that is no chip of kChips and a path
// that no USB device can have: a choice that could never match is told at
// once, not as an adapter missing.
enum class ChoiceKind : uint8_t { kSerial, kPath, kType };
// Room for any USB serial number with its terminating zero: 126 UTF-16
// units are at most 378 bytes of UTF-8, and the kernel keeps at most 381.
constexpr size_t kSerialSize = 384;
constexpr size_t kChoiceText = kSerialSize;
constexpr uint32_t kMaxChoices = 16;
struct Choice {
    ChoiceKind kind;
    char text[kChoiceText]; // unescaped; a type as kChips names it
    // The entry as written: its place in the list and its length.
    uint32_t at;
    uint32_t length;
};

// Why a list is unreadable: the entry at (its offset in the list) of that
// length, the column (from 1) of the fault in the list, and what is wrong.
struct ChoiceFault {
    uint32_t at;
    uint32_t length;
    uint32_t column;
    char message[96];
};

// False, with count 0, for an entry of no known kind, an empty or too long
// one (once unescaped), a bad escape, an unknown type, a malformed path, or
// more than kMaxChoices; *fault (where given) then says which and why.
bool parseChoices(const char *text, Choice *choices, uint32_t *count, ChoiceFault *fault = nullptr);

// The form of a serial number (or any text) that an entry takes: every
// byte that would end or spoil an entry (control characters, blank, comma,
// backslash, DEL) as "\xHH", and a text of "-" alone as "\x2d", so that it
// never reads as an empty field. out has room for size bytes with the
// terminating zero; kEscapedSize holds any serial number.
constexpr size_t kEscapedSize = 4 * (kSerialSize - 1) + 1;
void escapeText(const char *text, char *out, size_t size);

// An adapter as a choice sees it.
struct AdapterFacts {
    const char *type;
    const char *serial; // empty when the chip reports none
    const char *path;
};

// For each choice in order: the index of the first adapter it names that no
// earlier choice took, or -1 when none is attached. An absent adapter is
// never replaced by another.
void chooseAdapters(const Choice *choices, uint32_t count, const AdapterFacts *adapters,
                    uint32_t adapterCount, int32_t *picks);

} // namespace gpio::ftdi

#endif
