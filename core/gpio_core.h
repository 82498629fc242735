// gpio_core.h - what every libgpio of this project shares: the eight entry
// points, the handle table, the lock, and the argument checks, in the
// order the arguments are passed. Internal: linked into each library, never
// installed. Where it sits among the rest: docs/architecture.md.
//
// A library supplies only its device: the functions declared in namespace
// gpio::device below. The core calls them with the library's lock held and
// only once every argument is known to be sound, so a device never sees a
// null pointer, an unknown handle, a port letter outside 'A' to 'D' or a
// bit above 7. A device with a cheaper way to one bit than to a port (the
// Linux library's requests) does its bit operations itself; any other
// makes them masked writes and reads of the one bit (writeBitOfPort,
// testBitOfPort). Either way they run under that one lock, so that two
// threads writing bits of one port never lose one. What a device answers
// is passed back to the caller as it is.
//
// The checks, in order:
//   GPIO_ScanInterface(count)       count null                 -> NULL_POINTER
//   GPIO_OpenInterface(index, h)    index past the count       -> NO_INTERFACE
//                                   h null                     -> NULL_POINTER
//                                   that interface open        -> ALREADY_OPEN
//                                   no handle value left       -> EXHAUSTED
//   any call taking a handle        never issued               -> BAD_HANDLE
//                                   issued, then closed        -> CLOSED_HANDLE
//   then                            port not 'A' to 'D'        -> BAD_PORT
//   then, for bit operations        bit above 7                -> BAD_BIT
//   then, for GPIO_Input            value null                 -> NULL_POINTER
// and only then whatever the device says (input-only port, no such line,
// busy, gone, ...). GPIO_DescribeInterface, which takes no handle:
//   GPIO_DescribeInterface(index, text, size)
//                                   text null or size 0        -> NULL_POINTER
//                                   what the scan answers, where it fails
//                                   index past the count       -> NO_INTERFACE
#ifndef GPIO_CORE_H
#define GPIO_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "gpio_status.h"

namespace gpio::device
{

// The library's short name ("sim", "chardev"), for GPIO_DEBUG's lines.
extern const char kLibraryName[];

// One open interface, as the library that made it knows it. Each library
// defines the struct; the core only keeps the pointer.
struct Device;

// What an interface is, as a value that stays the same while it is
// attached: a number (a chip's, a USB address), a name, or both, as the
// device chooses. The core compares identities whole and refuses a second
// open of one that is open already.
constexpr unsigned kIdentityName = 32;
struct Identity {
    uint64_t number;
    char name[kIdentityName]; // zero past its end, so that equal names compare equal
};

// The most interfaces a device lists; any past these are not seen.
constexpr uint32_t kMaxListed = 256;

// The interfaces attached now, in index order.
struct Listing {
    uint32_t count;
    Identity identity[kMaxListed];
};

// Fills the listing with what is attached now. Keeps nothing: each call
// looks afresh, and the open below is given all it needs.
uint32_t listInterfaces(Listing *listing);

// Opens the interface of that identity, or changes nothing and answers why
// not (it may have gone since the listing).
uint32_t openInterface(const Identity &identity, Device **device);

// The room a device has for what an interface is: one line, cut where it
// is longer.
constexpr size_t kDescription = 256;

// Writes what the interface of that identity is into text (kDescription
// bytes), NUL-terminated, as a person reads it: the chip or the map's
// section and its lines, the adapter, the board and its ports. Needs no
// open: the interface may be open, by this process or another. The core
// shows any control character as '?' and cuts the text to the caller's
// room. Answers GPIO_OK, or why it cannot say (gone since the listing).
uint32_t describeInterface(const Identity &identity, char *text, size_t size);

// Releases everything the open took. Cannot fail: the handle is gone
// either way.
void closeInterface(Device *device);

// Drives the bits of the port set in mask to their value in levels, and
// leaves its other bits as they are. mask is never 0.
uint32_t writePort(Device *device, char port, uint8_t mask, uint8_t levels);

// Reads the bits of the port set in mask into *value, its other bits 0;
// *value is written only on success. mask is never 0.
uint32_t readPort(Device *device, char port, uint8_t mask, uint8_t *value);

// Drives bit (0 to 7) of the port high or low, and leaves its other bits
// as they are.
uint32_t writeBit(Device *device, char port, uint8_t bit, bool high);

// GPIO_BIT_SET where bit (0 to 7) of the port reads high, GPIO_OK where it
// reads low, else why it could not be read.
uint32_t testBit(Device *device, char port, uint8_t bit);

// The two bit operations of a device that has no way of its own for one
// bit: a masked write or read of it.
inline uint32_t writeBitOfPort(Device *device, char port, uint8_t bit, bool high)
{
    const uint8_t mask = static_cast<uint8_t>(1U << bit);
    return writePort(device, port, mask, high ? mask : 0);
}

inline uint32_t testBitOfPort(Device *device, char port, uint8_t bit)
{
    uint8_t value = 0;
    const uint32_t status = readPort(device, port, static_cast<uint8_t>(1U << bit), &value);
    if (status != GPIO_OK)
        return status;
    return value != 0 ? GPIO_BIT_SET : GPIO_OK;
}

} // namespace gpio::device

namespace gpio::core
{

// Handles are keys, never addresses: they count up from 1, are never
// reused within a process, and stay within 31 bits so that they print as
// positive numbers.
constexpr uint32_t kLastHandle = INT32_MAX;

// At most this many interfaces are open at once in one library.
constexpr uint32_t kMaxOpen = 256;

#ifdef GPIO_CORE_RESET_FOR_TESTS
// Back to the state at load (no interface open, handles from 1 again); the
// device's own state is the device's to reset. For programs that link a
// library's sources directly, such as fuzzers; never in a library.
void resetForTests();
// The next open's handle is next (1 to kLastHandle + 1, none open with a
// key at or past it), so that a test reaches the last handle without 2^31
// opens.
void startKeysForTests(uint32_t next);
// Whether the library's lock is held, by any thread: a test's device asks
// from inside a call.
bool lockedForTests();
#endif

} // namespace gpio::core

#endif // GPIO_CORE_H
