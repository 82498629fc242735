// The simulated board: the default libgpio, so that the exerciser runs on
// any machine.
//
// One interface with four 8-bit ports. C and D are output latches, 0x00 at
// power-up, and every open powers the board up afresh; A and B are inputs
// wired back to C and D, so a read shows what
// the writes left on the pins. Handles are keys, never addresses: a handle
// is looked up in the board's own table and never dereferenced.
#include <cstddef>
#include <cstdint>

#include "gpio.h"
#include "gpio_status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace
{

// The board has one interface. A test-only build may set GPIO_SIM_INTERFACES
// to drive several at once; the library that ships never does.
#ifndef GPIO_SIM_INTERFACES
#define GPIO_SIM_INTERFACES 1
#endif
constexpr uint32_t kInterfaces = GPIO_SIM_INTERFACES;
static_assert(kInterfaces >= 1, "a board has at least one interface");

struct Interface {
    uint32_t handle;  // 0 while closed
    uint8_t latch[2]; // ports C and D; A and B read them back
};

// Handles count up from 1 and are never reused, so a stale handle can be
// told from one that was never issued. They stay within 31 bits so that
// they print as positive numbers.
constexpr uint32_t kLastHandle = INT32_MAX;

Interface interfaces[kInterfaces];
uint32_t nextHandle = 1;

// Every entry point holds the board lock for its whole call.
#ifdef _WIN32
SRWLOCK boardLock = SRWLOCK_INIT;
void lockBoard()
{
    AcquireSRWLockExclusive(&boardLock);
}
void unlockBoard()
{
    ReleaseSRWLockExclusive(&boardLock);
}
#else
pthread_mutex_t boardLock = PTHREAD_MUTEX_INITIALIZER;
void lockBoard()
{
    pthread_mutex_lock(&boardLock);
}
void unlockBoard()
{
    pthread_mutex_unlock(&boardLock);
}
#endif

struct Guard {
    Guard() { lockBoard(); }
    ~Guard() { unlockBoard(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};

// Finds the open interface a handle names. Call with the lock held.
uint32_t lookup(GPIO_HANDLE handle, Interface **found)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    if (key == 0 || key >= nextHandle)
        return GPIO_ERR_BAD_HANDLE;
    for (Interface &candidate : interfaces) {
        if (candidate.handle == key) {
            *found = &candidate;
            return GPIO_OK;
        }
    }
    return GPIO_ERR_CLOSED_HANDLE;
}

bool validPort(char port)
{
    return port >= 'A' && port <= 'D';
}

// A and C share a latch, as do B and D.
uint8_t &latchOf(Interface &iface, char port)
{
    return iface.latch[(port - 'A') % 2];
}

bool writable(char port)
{
    return port == 'C' || port == 'D';
}

// The checks shared by the operations that change one port.
uint32_t findOutput(GPIO_HANDLE handle, char port, Interface **found)
{
    uint32_t status = lookup(handle, found);
    if (status != GPIO_OK)
        return status;
    if (!validPort(port))
        return GPIO_ERR_BAD_PORT;
    if (!writable(port))
        return GPIO_ERR_INPUT_ONLY;
    return GPIO_OK;
}

uint32_t findInput(GPIO_HANDLE handle, char port, Interface **found)
{
    uint32_t status = lookup(handle, found);
    if (status != GPIO_OK)
        return status;
    return validPort(port) ? GPIO_OK : GPIO_ERR_BAD_PORT;
}

uint8_t maskOf(uint8_t bit)
{
    return static_cast<uint8_t>(1U << bit);
}

uint32_t writeBit(GPIO_HANDLE handle, char port, uint8_t bit, bool level)
{
    Guard guard;
    Interface *iface = nullptr;
    uint32_t status = findOutput(handle, port, &iface);
    if (status != GPIO_OK)
        return status;
    if (bit > 7)
        return GPIO_ERR_BAD_BIT;
    uint8_t &latch = latchOf(*iface, port);
    latch = level ? static_cast<uint8_t>(latch | maskOf(bit)) : static_cast<uint8_t>(latch & ~maskOf(bit));
    return GPIO_OK;
}

} // namespace

#ifdef GPIO_SIM_RESET_FOR_TESTS
#ifdef GPIO_BUILD_LIBRARY
#error "the reset is for a board linked into a test program, never for a library"
#endif
// Back to the state at load: the fuzzer calls it before every input, so that
// each input starts from the same board and a long run never uses up the
// handles.
void gpioSimReset()
{
    Guard guard;
    for (Interface &iface : interfaces)
        iface = Interface{};
    nextHandle = 1;
}
#endif

extern "C" {

GPIO_API uint32_t GPIO_ScanInterface(uint32_t *count)
{
    if (count == nullptr)
        return GPIO_ERR_NULL_POINTER;
    *count = kInterfaces;
    return GPIO_OK;
}

GPIO_API uint32_t GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    if (index >= kInterfaces)
        return GPIO_ERR_NO_INTERFACE;
    if (handle == nullptr)
        return GPIO_ERR_NULL_POINTER;
    Guard guard;
    Interface &iface = interfaces[index];
    if (iface.handle != 0)
        return GPIO_ERR_ALREADY_OPEN;
    if (nextHandle > kLastHandle)
        return GPIO_ERR_EXHAUSTED;
    iface.handle = nextHandle++;
    iface.latch[0] = iface.latch[1] = 0;
    *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(iface.handle));
    return GPIO_OK;
}

GPIO_API uint32_t GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    Guard guard;
    Interface *iface = nullptr;
    uint32_t status = findOutput(handle, port, &iface);
    if (status == GPIO_OK)
        latchOf(*iface, port) = value;
    return status;
}

GPIO_API uint32_t GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return writeBit(handle, port, bit, true);
}

GPIO_API uint32_t GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return writeBit(handle, port, bit, false);
}

GPIO_API uint32_t GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Guard guard;
    Interface *iface = nullptr;
    uint32_t status = findInput(handle, port, &iface);
    if (status != GPIO_OK)
        return status;
    if (value == nullptr)
        return GPIO_ERR_NULL_POINTER;
    *value = latchOf(*iface, port);
    return GPIO_OK;
}

GPIO_API uint32_t GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Guard guard;
    Interface *iface = nullptr;
    uint32_t status = findInput(handle, port, &iface);
    if (status != GPIO_OK)
        return status;
    if (bit > 7)
        return GPIO_ERR_BAD_BIT;
    return (latchOf(*iface, port) & maskOf(bit)) != 0 ? GPIO_BIT_SET : GPIO_OK;
}

GPIO_API uint32_t GPIO_CloseInterface(GPIO_HANDLE handle)
{
    Guard guard;
    Interface *iface = nullptr;
    uint32_t status = lookup(handle, &iface);
    if (status == GPIO_OK)
        iface->handle = 0;
    return status;
}

} // extern "C"
