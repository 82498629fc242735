// The simulated board: the default libgpio, so that the exerciser runs on
// any machine.
//
// One interface with four 8-bit ports. C and D are output latches, 0x00 at
// power-up, and every open powers the board up afresh; A and B are inputs
// wired back to C and D, so a read shows what the writes left on the pins.
// The entry points, handles, lock and argument checks are the core's
// (core/gpio_core.h); this file is only the board behind them.
#include <cstdint>
#include <cstdio>

#include "gpio_core.h"
#include "gpio_debug.h"
#include "gpio_status.h"

// The board has one interface. A test-only build may set GPIO_SIM_INTERFACES
// to drive several at once; the library that ships never does.
#ifndef GPIO_SIM_INTERFACES
#define GPIO_SIM_INTERFACES 1
#endif

namespace gpio::device
{

const char kLibraryName[] = "sim";

struct Device {
    uint8_t latch[2]; // ports C and D; A and B read them back
};

namespace
{

constexpr uint32_t kInterfaces = GPIO_SIM_INTERFACES;
static_assert(kInterfaces >= 1 && kInterfaces <= kMaxListed, "a board has 1 to kMaxListed interfaces");

// The board's whole state: each interface's latches. Guarded by the core's
// lock, which every call into this device holds; every open clears its
// interface's.
Device boards[kInterfaces];

// A and C share a latch, as do B and D.
uint8_t &latchOf(Device *board, char port)
{
    return board->latch[(port - 'A') % 2];
}

bool writable(char port)
{
    return port == 'C' || port == 'D';
}

} // namespace

uint32_t listInterfaces(Listing *listing)
{
    listing->count = kInterfaces;
    for (uint32_t i = 0; i < kInterfaces; ++i)
        listing->identity[i] = Identity{i, {}};
    return GPIO_OK;
}

uint32_t openInterface(const Identity &identity, Device **device)
{
    Device *board = &boards[identity.number];
    *board = Device{};
    *device = board;
    return GPIO_OK;
}

uint32_t describeInterface(const Identity &, char *text, size_t size)
{
    snprintf(text, size, "simulated board: C and D latched, read back on A and B");
    return GPIO_OK;
}

void closeInterface(Device *) {}

uint32_t writePort(Device *board, char port, uint8_t mask, uint8_t levels)
{
    if (!writable(port)) {
        gpio::debug::why("the board writes ports C and D; A and B read them back");
        return GPIO_ERR_INPUT_ONLY;
    }
    uint8_t &latch = latchOf(board, port);
    latch = static_cast<uint8_t>((latch & ~mask) | (levels & mask));
    return GPIO_OK;
}

uint32_t readPort(Device *board, char port, uint8_t mask, uint8_t *value)
{
    *value = static_cast<uint8_t>(latchOf(board, port) & mask);
    return GPIO_OK;
}

// A bit is a masked write or read of it.
uint32_t writeBit(Device *board, char port, uint8_t bit, bool high)
{
    return gpio::device::writeBitOfPort(board, port, bit, high);
}

uint32_t testBit(Device *board, char port, uint8_t bit)
{
    return gpio::device::testBitOfPort(board, port, bit);
}

} // namespace gpio::device
