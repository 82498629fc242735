// gpio_core.h - what every libgpio of this project shares: the eight entry
// points, the handle table, the lock, and the argument checks, in the
// order the arguments are passed. Internal: linked into each library, never
// installed.
//
// A library supplies only its device: the functions declared in namespace
// gpio_device below. The core calls them with the library's lock held and
// only once every argument is known to be sound, so a device never sees a
// null pointer, an unknown handle, a port letter outside 'A' to 'D' or a
// bit above 7. What a device answers is passed back to the caller as it is.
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
// busy, gone, ...).
#ifndef GPIO_CORE_H
#define GPIO_CORE_H

#include <stdint.h>

namespace gpio_device
{

// One open interface, as the library that made it knows it. Each library
// defines the struct; the core only keeps the pointer.
struct Device;

// How many interfaces are attached now.
uint32_t countInterfaces(uint32_t *count);

// What interface number index (below the count just taken) is, as a value
// that stays the same while it is attached: the core refuses a second open
// of an identity that is open already.
uint32_t identifyInterface(uint32_t index, uint64_t *identity);

// Opens the interface, or changes nothing and answers why not.
uint32_t openInterface(uint64_t identity, Device **device);

// Releases everything the open took. Cannot fail: the handle is gone
// either way.
void closeInterface(Device *device);

// The port and bit operations, on arguments already checked.
uint32_t writePort(Device *device, char port, uint8_t value);
uint32_t writeBit(Device *device, char port, uint8_t bit, bool level);
uint32_t readPort(Device *device, char port, uint8_t *value);
// GPIO_BIT_SET or GPIO_OK for a set or clear bit, or an error.
uint32_t testBit(Device *device, char port, uint8_t bit);

} // namespace gpio_device

namespace gpio_core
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
#endif

} // namespace gpio_core

#endif // GPIO_CORE_H
