// The eight entry points of every libgpio of this project, and
// GPIO_DescribeInterface: see gpio_core.h.
#include "gpio_core.h"

#include <string.h>

#include "gpio.h"
#include "gpio_describe.h"
#include "gpio_status.h"

#include "gpio_debug.h"
#include "gpio_lock.h"

using gpio::device::Device;
namespace trace = gpio::trace;

namespace
{

// Every entry point holds the library's one lock for its whole call, the
// device's work included: a device sees one operation at a time.
gpio::lock::Lock libraryLock;

class Locked
{
  public:
    Locked() : held(libraryLock) {}

  private:
    gpio::lock::Held held;
};

struct Slot {
    uint32_t key; // the handle; 0 while the slot is free
    Device *device;
};

// Each handle has a home slot, named by its low bits, so that finding it
// is one index and one compare. An open finds its home taken only when a
// handle that many opens older is still open; it then takes another slot,
// and only its own calls pay for the search.
constexpr uint32_t kSlots = gpio::core::kMaxOpen;
static_assert((kSlots & (kSlots - 1)) == 0, "the home slot is the key's low bits");

// The library's open interfaces, all guarded by libraryLock.
struct Handles {
    Slot slots[kSlots];
    // What each open slot's interface is, for the open's check alone:
    // apart, so that the slots a port operation looks at stay small.
    gpio::device::Identity identities[kSlots];
    // The last handle issued, 0 before the first. Keys are never reused, so
    // a closed handle stays known as closed; zero at load like the rest, so
    // that the library runs no code to start.
    uint32_t lastKey;
};
Handles handles;

uint32_t homeOf(uintptr_t key)
{
    return static_cast<uint32_t>(key & (kSlots - 1));
}

// The slot of a handle not in its home slot, moved aside at open, or
// nullptr. Apart, so that the usual lookup is one compare.
__attribute__((noinline)) Slot *searchSlots(uintptr_t key)
{
    if (key == 0 || key > handles.lastKey)
        return nullptr;
    for (Slot &slot : handles.slots) {
        if (slot.key == key)
            return &slot;
    }
    return nullptr;
}

// The open interface a handle names.
__attribute__((always_inline)) inline uint32_t lookup(GPIO_HANDLE handle, Slot **found)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    Slot *slot = &handles.slots[homeOf(key)];
    if (slot->key != key || key == 0)
        slot = searchSlots(key);
    if (slot == nullptr)
        return key == 0 || key > handles.lastKey ? GPIO_ERR_BAD_HANDLE : GPIO_ERR_CLOSED_HANDLE;
    *found = slot;
    return GPIO_OK;
}

bool validPort(char port)
{
    return port >= 'A' && port <= 'D';
}

bool validBit(uint8_t bit)
{
    return bit <= 7;
}

bool sameIdentity(const gpio::device::Identity &a, const gpio::device::Identity &b)
{
    return a.number == b.number && memcmp(a.name, b.name, sizeof a.name) == 0;
}

// The device behind a handle, once the port (and the bit, where there is
// one) are known to be sound too.
uint32_t deviceFor(GPIO_HANDLE handle, char port, Device **device)
{
    Slot *slot = nullptr;
    const uint32_t status = lookup(handle, &slot);
    if (status != GPIO_OK)
        return status;
    if (__builtin_expect(!validPort(port), 0))
        return GPIO_ERR_BAD_PORT;
    *device = slot->device;
    return GPIO_OK;
}

// Both arguments tested before either status is chosen, so that a sound
// call pays two compares and no more.
uint32_t deviceFor(GPIO_HANDLE handle, char port, uint8_t bit, Device **device)
{
    Slot *slot = nullptr;
    const uint32_t status = lookup(handle, &slot);
    if (status != GPIO_OK)
        return status;
    if (__builtin_expect(!validPort(port) || !validBit(bit), 0))
        return validPort(port) ? GPIO_ERR_BAD_BIT : GPIO_ERR_BAD_PORT;
    *device = slot->device;
    return GPIO_OK;
}

// A call as GPIO_DEBUG describes it. Built only where a line may be
// written, so that a quiet library pays one test per call.
trace::Call callOf(gpio::entries::Entry entry, GPIO_HANDLE handle, char port, uint8_t arg, uint32_t status)
{
    trace::Call call{};
    call.entry = entry;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.arg = arg;
    call.answered = true;
    call.status = status;
    return call;
}

// What came back through the call's pointer, read only where it succeeded.
trace::Call callOf(gpio::entries::Entry entry, const void *pointer, uint32_t status, uintmax_t returned)
{
    trace::Call call = callOf(entry, nullptr, 0, 0, status);
    call.pointerGiven = pointer != nullptr;
    call.returned = status == GPIO_OK ? returned : 0;
    return call;
}

uint32_t said(const trace::Call &call)
{
    return gpio::debug::report(gpio::device::kLibraryName, call);
}

uint32_t countInterfaces(uint32_t *count)
{
    if (count == nullptr)
        return GPIO_ERR_NULL_POINTER;
    gpio::device::Listing listing;
    listing.count = 0;
    const uint32_t status = gpio::device::listInterfaces(&listing);
    // As the device left it: 0 where it could not look.
    *count = listing.count;
    return status;
}

// The interfaces attached now, into listing, and whether index is one of
// them: what an open and a description first ask.
uint32_t listWith(uint32_t index, gpio::device::Listing *listing)
{
    listing->count = 0;
    const uint32_t status = gpio::device::listInterfaces(listing);
    if (status != GPIO_OK)
        return status;
    if (index >= listing->count) {
        gpio::debug::why("%lu attached", static_cast<unsigned long>(listing->count));
        return GPIO_ERR_NO_INTERFACE;
    }
    return GPIO_OK;
}

uint32_t openIndex(uint32_t index, GPIO_HANDLE *handle)
{
    gpio::device::Listing listing;
    uint32_t status = listWith(index, &listing);
    if (status != GPIO_OK)
        return status;
    if (handle == nullptr)
        return GPIO_ERR_NULL_POINTER;
    const gpio::device::Identity &identity = listing.identity[index];
    Slot *free = nullptr;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (handles.slots[i].key != 0 && sameIdentity(handles.identities[i], identity)) {
            gpio::debug::why("open as handle 0x%lx", static_cast<unsigned long>(handles.slots[i].key));
            return GPIO_ERR_ALREADY_OPEN;
        }
        if (handles.slots[i].key == 0 && free == nullptr)
            free = &handles.slots[i];
    }
    if (free == nullptr || handles.lastKey >= gpio::core::kLastHandle)
        return GPIO_ERR_EXHAUSTED;
    const uint32_t key = handles.lastKey + 1;
    if (handles.slots[homeOf(key)].key == 0)
        free = &handles.slots[homeOf(key)];
    Device *device = nullptr;
    status = gpio::device::openInterface(identity, &device);
    if (status != GPIO_OK)
        return status;
    handles.lastKey = key;
    *free = Slot{key, device};
    handles.identities[free - handles.slots] = identity;
    *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(free->key));
    return GPIO_OK;
}

// The device's text as the caller gets it: control characters shown as
// '?', so that it stays one line whatever a chip's label holds, and cut to
// size - 1 bytes, before any UTF-8 character that would be split.
void copyDescription(char *line, char *text, uint32_t size)
{
    gpio::debug::showControls(line);
    size_t length = strlen(line);
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80)
            --length;
    }
    memcpy(text, line, length);
    text[length] = '\0';
}

uint32_t describeIndex(uint32_t index, char *text, uint32_t size)
{
    if (text == nullptr || size == 0)
        return GPIO_ERR_NULL_POINTER;
    gpio::device::Listing listing;
    uint32_t status = listWith(index, &listing);
    if (status != GPIO_OK)
        return status;
    // Zero first, and its end kept: whatever the device leaves, it ends.
    char line[gpio::device::kDescription] = {};
    status = gpio::device::describeInterface(listing.identity[index], line, sizeof line - 1);
    if (status != GPIO_OK)
        return status;
    copyDescription(line, text, size);
    return GPIO_OK;
}

uint32_t writeWhole(GPIO_HANDLE handle, char port, uint8_t value)
{
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, &device);
    return status != GPIO_OK ? status : gpio::device::writePort(device, port, 0xFF, value);
}

uint32_t readWhole(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Device *device = nullptr;
    uint32_t status = deviceFor(handle, port, &device);
    if (status == GPIO_OK && value == nullptr)
        status = GPIO_ERR_NULL_POINTER;
    return status != GPIO_OK ? status : gpio::device::readPort(device, port, 0xFF, value);
}

uint32_t setBit(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, bit, &device);
    return status != GPIO_OK ? status : gpio::device::writeBit(device, port, bit, true);
}

uint32_t resetBit(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, bit, &device);
    return status != GPIO_OK ? status : gpio::device::writeBit(device, port, bit, false);
}

uint32_t testBit(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, bit, &device);
    return status != GPIO_OK ? status : gpio::device::testBit(device, port, bit);
}

uint32_t closeHandle(GPIO_HANDLE handle)
{
    Slot *slot = nullptr;
    const uint32_t status = lookup(handle, &slot);
    if (status != GPIO_OK)
        return status;
    gpio::device::closeInterface(slot->device);
    *slot = Slot{};
    return GPIO_OK;
}

// A port or bit call's work where GPIO_DEBUG may ask for a line of it:
// apart and cold, so that a quiet library's entry point is one test and
// then the work itself.
using Work = uint32_t (*)(GPIO_HANDLE handle, char port, uint8_t arg);

template <Work work>
__attribute__((noinline, cold)) uint32_t described(gpio::entries::Entry entry, GPIO_HANDLE handle, char port,
                                                   uint8_t arg)
{
    Locked locked;
    return said(callOf(entry, handle, port, arg, work(handle, port, arg)));
}

// The work of a quiet call where another thread holds the lock: apart, so
// that the way of a free lock saves nothing around a wait it does not make.
template <auto work, typename Arg>
__attribute__((noinline, cold)) uint32_t contended(GPIO_HANDLE handle, char port, Arg arg)
{
    Locked locked;
    return work(handle, port, arg);
}

template <auto work, typename Arg>
__attribute__((always_inline)) inline uint32_t quietly(GPIO_HANDLE handle, char port, Arg arg)
{
    if (!libraryLock.tryTake())
        return contended<work>(handle, port, arg);
    const uint32_t status = work(handle, port, arg);
    libraryLock.drop();
    return status;
}

// GPIO_Input's, whose value is a pointer and whose line shows the byte
// it read.
__attribute__((noinline, cold)) uint32_t describedInput(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Locked locked;
    const uint32_t status = readWhole(handle, port, value);
    trace::Call call = callOf(gpio::entries::kInput, value, status, status == GPIO_OK ? *value : 0);
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    return said(call);
}

} // namespace

#ifdef GPIO_CORE_RESET_FOR_TESTS
#ifdef GPIO_BUILD_LIBRARY
#error "the reset is for sources linked into a test program, never for a library"
#endif
void gpio::core::resetForTests()
{
    Locked locked;
    for (Slot &slot : handles.slots)
        slot = Slot{};
    handles.lastKey = 0;
    gpio::debug::reread();
}

void gpio::core::startKeysForTests(uint32_t next)
{
    Locked locked;
    handles.lastKey = next - 1;
}

bool gpio::core::lockedForTests()
{
    if (!libraryLock.tryTake())
        return true;
    libraryLock.drop();
    return false;
}
#endif

extern "C" {

// Each takes the lock and does its work, and where GPIO_DEBUG may want a
// line, says how it ended: the work is in the functions above, so that
// every way out passes the report.
GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    Locked locked;
    if (!gpio::debug::isQuiet())
        gpio::debug::beginScan(gpio::device::kLibraryName);
    const uint32_t status = countInterfaces(count);
    if (gpio::debug::isQuiet())
        return status;
    return said(callOf(gpio::entries::kScan, count, status, count != nullptr ? *count : 0));
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    Locked locked;
    const uint32_t status = openIndex(index, handle);
    if (gpio::debug::isQuiet())
        return status;
    trace::Call call = callOf(gpio::entries::kOpen, handle, status,
                              status == GPIO_OK ? reinterpret_cast<uintptr_t>(*handle) : 0);
    call.index = index;
    return said(call);
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    if (__builtin_expect(!gpio::debug::isQuiet(), 0))
        return described<writeWhole>(gpio::entries::kOutput, handle, port, value);
    return quietly<writeWhole>(handle, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    if (__builtin_expect(!gpio::debug::isQuiet(), 0))
        return described<setBit>(gpio::entries::kBitSet, handle, port, bit);
    return quietly<setBit>(handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    if (__builtin_expect(!gpio::debug::isQuiet(), 0))
        return described<resetBit>(gpio::entries::kBitReset, handle, port, bit);
    return quietly<resetBit>(handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    if (__builtin_expect(!gpio::debug::isQuiet(), 0))
        return describedInput(handle, port, value);
    return quietly<readWhole>(handle, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    if (__builtin_expect(!gpio::debug::isQuiet(), 0))
        return described<testBit>(gpio::entries::kBitTest, handle, port, bit);
    return quietly<testBit>(handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    Locked locked;
    const uint32_t status = closeHandle(handle);
    if (gpio::debug::isQuiet())
        return status;
    return said(callOf(gpio::entries::kClose, handle, 0, 0, status));
}

GPIO_API uint32_t GPIO_CALL GPIO_DescribeInterface(uint32_t index, char *text, uint32_t size)
{
    Locked locked;
    const uint32_t status = describeIndex(index, text, size);
    if (gpio::debug::isQuiet())
        return status;
    trace::Call call = callOf(gpio::entries::kDescribe, text, status, 0);
    call.index = index;
    call.size = size;
    return said(call);
}

} // extern "C"
