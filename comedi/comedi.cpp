// libgpio on comedi devices (/dev/comediN), through comedilib.
//
// Without a port map, every comedi device with digital lines is an
// interface, its lines placed on ports A to D as layout.h says. A port map
// (chardev/portmap.h, the Linux GPIO library's format) makes the
// interfaces its own, each bit on any digital channel of any device: a
// map's "chip" is a device, comediN or its board's name, and its line n
// the device's n-th digital line.
//
// Opening locks every subdevice the interface uses (comedi_lock), so that
// no other program's instructions come between ours, and changes no pin.
// A bidirectional line becomes an output at the first write to it, with
// its level written before its direction, and an input where it is read
// unless this interface drives it; a read of a line it drives gives the
// pin. Input-only lines take no writes. Every call on a device goes
// through comedi_io.h. The entry points, handles and argument checks are
// the core's (core/gpio_core.h); this file is the device behind them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boards.h"
#include "comedi_io.h"
#include "gpio_core.h"
#include "gpio_debug.h"
#include "gpio_errno.h"
#include "gpio_status.h"
#include "interfaces.h"
#include "layout.h"
#include "portmap.h"
#include "resolve.h"
#include "system.h"

namespace gpio::comedi
{

namespace
{

constexpr uint32_t kBitsPerPort = 8;
// A map's interface may spread over this many devices, one a bit.
constexpr uint32_t kMaxBoards = kPortBits;

// One device an interface uses, and the subdevices it locked there.
struct Board {
    comedi_t *handle;
    uint32_t number;
    DigitalSubdevices digital;
    bool locked[kMaxDigital];
};

// One instruction's reach: a bank of a subdevice's 32 channels from base.
struct Bank {
    Board *board;
    unsigned subdevice; // comedilib's number
    unsigned base;
    Kind kind;
};

// What a bidirectional line is, as this interface knows it.
enum class Direction : uint8_t {
    Fixed,   // input-only or output-only
    Input,   // an input
    Foreign, // an output that this interface did not make
    Unknown, // as the driver cannot tell
    Driven,  // an output that this interface wrote
};

struct Line {
    bool present;
    uint8_t bank;
    Direction direction;
    unsigned channel;
    uint32_t channelBit; // the channel as a bit of its bank's instruction
};

} // namespace

} // namespace gpio::comedi

namespace gpio::device
{
// One open interface: the devices it opened, and where each port bit is on
// them. Made by an open, freed by its close, and used only by calls that
// the core makes with its lock held, which guards it.
struct Device {
    bool gone;    // unplugged: every call answers so from then on
    Device *next; // the library's next open interface
    uint32_t boards;
    gpio::comedi::Board board[gpio::comedi::kMaxBoards];
    uint32_t banks;
    gpio::comedi::Bank bank[gpio::comedi::kPortBits];
    gpio::comedi::Line line[gpio::comedi::kPortBits];
};
} // namespace gpio::device

// The device's own functions, as gpio::device's below call them.
namespace gpio::comedi
{

namespace
{

using gpio::device::Device;

// The library's state outside any one interface: room for what one listing
// or open reads, too large for the stack. Nothing in it but the list of
// open interfaces outlives the call that fills it: each listing, and each
// open of a mapped interface, reads the map afresh. Guarded by the core's
// lock, which every call into this device holds.
struct Scratch {
    // The interfaces open now, so that a subdevice one of them holds is
    // not told as another program's.
    Device *opened;
    chardev::Map map;
    // The devices as a map names them, with the handles opened to read them.
    Devices devices;
    DigitalSubdevices digital; // a listing's device
};
Scratch scratch;

// A device that would not open: its status, and for GPIO_DEBUG why.
uint32_t openRefused(uint32_t number)
{
    const int error = comedi::lastError();
    const uint32_t status = gpio::core::statusOfErrno(error);
    const char *hint = "";
    if (status == GPIO_ERR_ACCESS_DENIED)
        hint = " (no permission: libcomedi0's udev rule gives the group iocard the boards, "
               "docs/comedi.md#permissions)";
    else if (error == ENODEV)
        hint = " (no driver is attached: comedi_config attaches one, docs/comedi.md)";
    gpio::debug::why("/dev/comedi%u: %s%s", number, comedi::errorText(error), hint);
    return status;
}

// An instruction the device refused. Once it has gone, it stays gone.
__attribute__((noinline, cold)) uint32_t refused(Device *device, const Bank &bank, const char *call)
{
    const int error = comedi::lastError();
    const uint32_t status = gpio::core::statusOfErrno(error);
    if (status == GPIO_ERR_DEVICE_GONE)
        device->gone = true;
    gpio::debug::why("comedi%u subdevice %u: %s: %s", bank.board->number, bank.subdevice, call,
                     comedi::errorText(error));
    return status;
}

__attribute__((noinline, cold)) uint32_t goneAlready()
{
    gpio::debug::why("the device was removed");
    return GPIO_ERR_DEVICE_GONE;
}

// The first bit of mask that the interface cannot use so, if any: its
// status, and for GPIO_DEBUG which bit and why.
uint32_t checkBits(const Device *device, uint32_t first, uint8_t mask, bool write)
{
    for (uint32_t bit = 0; bit < kBitsPerPort; ++bit) {
        if ((mask & (1U << bit)) == 0)
            continue;
        const char port = static_cast<char>('A' + first / kBitsPerPort);
        const Line &line = device->line[first + bit];
        if (!line.present) {
            gpio::debug::why("no line for bit %u of port %c", bit, port);
            return GPIO_ERR_NO_SUCH_LINE;
        }
        const Bank &bank = device->bank[line.bank];
        if (write && bank.kind == Kind::Input) {
            gpio::debug::why("bit %u of port %c is channel %u of comedi%u subdevice %u, an input", bit, port,
                             line.channel, bank.board->number, bank.subdevice);
            return GPIO_ERR_INPUT_ONLY;
        }
    }
    return GPIO_OK;
}

// The channels of bank among the port bits of mask, and where levels has
// them set.
uint32_t channelsOf(const Device *device, uint32_t bank, uint32_t first, uint8_t mask, uint8_t levels,
                    unsigned *set)
{
    uint32_t channels = 0;
    *set = 0;
    for (uint32_t bit = 0; bit < kBitsPerPort; ++bit) {
        const Line &line = device->line[first + bit];
        if ((mask & (1U << bit)) == 0 || line.bank != bank)
            continue;
        channels |= line.channelBit;
        if ((levels & (1U << bit)) != 0)
            *set |= line.channelBit;
    }
    return channels;
}

// Makes directions what an operation on the port bits of mask needs:
// outputs after a write, inputs before a read of lines not driven here.
uint32_t turn(Device *device, uint32_t bank, uint32_t first, uint8_t mask, bool write)
{
    const Bank &where = device->bank[bank];
    for (uint32_t bit = 0; bit < kBitsPerPort; ++bit) {
        Line &line = device->line[first + bit];
        if ((mask & (1U << bit)) == 0 || line.bank != bank)
            continue;
        if (line.direction == Direction::Fixed || line.direction == Direction::Driven)
            continue;
        if (write && line.direction == Direction::Foreign) {
            line.direction = Direction::Driven; // an output already
            continue;
        }
        if (!write && line.direction == Direction::Input)
            continue;
        if (comedi::dioConfig(where.board->handle, where.subdevice, line.channel,
                              write ? COMEDI_OUTPUT : COMEDI_INPUT) < 0)
            return refused(device, where, "comedi_dio_config");
        line.direction = write ? Direction::Driven : Direction::Input;
    }
    return GPIO_OK;
}

// Each bank in turn: should the device refuse one, the banks before it
// keep what was written to them.
uint32_t writeBits(Device *device, uint32_t first, uint8_t mask, uint8_t levels)
{
    for (uint32_t bank = 0; bank < device->banks; ++bank) {
        unsigned set = 0;
        const unsigned channels = channelsOf(device, bank, first, mask, levels, &set);
        if (channels == 0)
            continue;
        const Bank &where = device->bank[bank];
        // The level first, then the direction: a line that becomes an
        // output starts at the level written.
        if (comedi::dioBitfield2(where.board->handle, where.subdevice, channels, &set, where.base) < 0)
            return refused(device, where, "comedi_dio_bitfield2");
        const uint32_t status = turn(device, bank, first, mask, true);
        if (status != GPIO_OK)
            return status;
    }
    return GPIO_OK;
}

uint32_t readBits(Device *device, uint32_t first, uint8_t mask, uint8_t *value)
{
    uint8_t levels = 0;
    for (uint32_t bank = 0; bank < device->banks; ++bank) {
        unsigned unused = 0;
        const unsigned channels = channelsOf(device, bank, first, mask, 0, &unused);
        if (channels == 0)
            continue;
        const Bank &where = device->bank[bank];
        uint32_t status = turn(device, bank, first, mask, false);
        if (status != GPIO_OK)
            return status;
        unsigned bits = 0;
        if (comedi::dioBitfield2(where.board->handle, where.subdevice, 0, &bits, where.base) < 0)
            return refused(device, where, "comedi_dio_bitfield2");
        for (uint32_t bit = 0; bit < kBitsPerPort; ++bit) {
            const Line &line = device->line[first + bit];
            if ((mask & (1U << bit)) != 0 && line.bank == bank && (bits & line.channelBit) != 0)
                levels = static_cast<uint8_t>(levels | (1U << bit));
        }
    }
    *value = levels;
    return GPIO_OK;
}

// The board of that device, the one open already if the interface has it.
Board *boardFor(Device *device, comedi_t *handle, uint32_t number)
{
    for (uint32_t i = 0; i < device->boards; ++i) {
        if (device->board[i].number == number)
            return &device->board[i];
    }
    Board *board = &device->board[device->boards++];
    board->handle = handle;
    board->number = number;
    readBoard(handle, &board->digital);
    return board;
}

// Puts the bit on place of board: the bank of its subdevice and channel
// base, made if none has it yet.
void placeBit(Device *device, uint32_t bit, Board *board, const Place &place)
{
    const comedi::Subdevice &subdevice = board->digital.subdevice[place.subdevice];
    const unsigned base = place.channel & ~31U;
    uint32_t bank = 0;
    while (bank < device->banks &&
           (device->bank[bank].board != board || device->bank[bank].subdevice != subdevice.index ||
            device->bank[bank].base != base))
        ++bank;
    if (bank == device->banks)
        device->bank[device->banks++] = Bank{board, subdevice.index, base, subdevice.kind};
    Line &line = device->line[bit];
    line.present = true;
    line.bank = static_cast<uint8_t>(bank);
    line.channel = place.channel;
    line.channelBit = 1U << (place.channel - base);
    line.direction = subdevice.kind == Kind::Bidirectional ? Direction::Foreign : Direction::Fixed;
}

// Whether an interface of ours other than device holds that subdevice.
bool heldHere(const Device *device, uint32_t number, uint32_t subdevice)
{
    for (const Device *other = scratch.opened; other != nullptr; other = other->next) {
        for (uint32_t i = 0; other != device && i < other->boards; ++i) {
            const Board &board = other->board[i];
            for (uint32_t digital = 0; board.number == number && digital < board.digital.count; ++digital) {
                if (board.locked[digital] && board.digital.subdevice[digital].index == subdevice)
                    return true;
            }
        }
    }
    return false;
}

// Locks every subdevice the interface uses and learns the directions of
// its bidirectional lines, changing none.
uint32_t claim(Device *device)
{
    for (uint32_t i = 0; i < device->banks; ++i) {
        const Bank &bank = device->bank[i];
        Board *board = bank.board;
        uint32_t digital = 0;
        while (board->digital.subdevice[digital].index != bank.subdevice)
            ++digital;
        if (board->locked[digital])
            continue;
        if (comedi::lock(board->handle, bank.subdevice) < 0) {
            const int error = comedi::lastError();
            const uint32_t status = gpio::core::statusOfErrno(error);
            if (status == GPIO_ERR_BUSY && heldHere(device, board->number, bank.subdevice))
                gpio::debug::why("comedi%u subdevice %u is held by another interface open in this program: "
                                 "one interface a subdevice",
                                 board->number, bank.subdevice);
            else if (status == GPIO_ERR_BUSY)
                gpio::debug::why("comedi%u subdevice %u is locked by another program", board->number,
                                 bank.subdevice);
            else
                gpio::debug::why("comedi%u subdevice %u: comedi_lock: %s", board->number, bank.subdevice,
                                 comedi::errorText(error));
            return status;
        }
        board->locked[digital] = true;
    }
    for (Line &line : device->line) {
        if (!line.present || line.direction == Direction::Fixed)
            continue;
        const Bank &bank = device->bank[line.bank];
        unsigned direction = COMEDI_INPUT;
        if (comedi::dioGetConfig(bank.board->handle, bank.subdevice, line.channel, &direction) < 0) {
            // A driver that cannot tell: the first use sets it.
            if (gpio::core::statusOfErrno(comedi::lastError()) == GPIO_ERR_DEVICE_GONE)
                return refused(device, bank, "comedi_dio_get_config");
            line.direction = Direction::Unknown;
            continue;
        }
        line.direction = direction == COMEDI_OUTPUT ? Direction::Foreign : Direction::Input;
    }
    return GPIO_OK;
}

void release(Device *device)
{
    for (uint32_t i = 0; i < device->boards; ++i) {
        Board &board = device->board[i];
        for (uint32_t digital = 0; digital < board.digital.count; ++digital) {
            if (board.locked[digital])
                comedi::unlock(board.handle, board.digital.subdevice[digital].index);
        }
        comedi::close(board.handle);
    }
    free(device);
}

// A device as an interface, its lines placed as layout.h says.
uint32_t openWhole(uint32_t number, Device *device)
{
    comedi_t *handle = comedi::open(number);
    if (handle == nullptr)
        return openRefused(number);
    Board *board = boardFor(device, handle, number);
    Place place[kPortBits];
    comedi::defaultLayout(board->digital, place);
    for (uint32_t bit = 0; bit < kPortBits; ++bit) {
        if (place[bit].present)
            placeBit(device, bit, board, place[bit]);
    }
    return GPIO_OK;
}

// A device as its board names itself, and where each port is on it without
// a map: "/dev/comedi0 pcl711: A=subdevice 0 in 0-7, C=subdevice 1 out
// 0-7". A port over two subdevices is two runs.
uint32_t describeWhole(uint32_t number, gpio::trace::Text &text)
{
    comedi_t *handle = comedi::open(number);
    if (handle == nullptr)
        return openRefused(number);
    DigitalSubdevices &board = scratch.digital;
    readBoard(handle, &board);
    const char *name = comedi::boardName(handle);
    text.add("/dev/comedi%u %s:", number, name != nullptr ? name : "(no board name)");
    comedi::close(handle);
    Place place[kPortBits];
    comedi::defaultLayout(board, place);
    const char *separator = " ";
    for (uint32_t bit = 0; bit < kPortBits;) {
        if (!place[bit].present) {
            ++bit;
            continue;
        }
        uint32_t end = bit + 1;
        while (end % kBitsPerPort != 0 && place[end].present &&
               place[end].subdevice == place[bit].subdevice &&
               place[end].channel == place[bit].channel + (end - bit))
            ++end;
        const Subdevice &subdevice = board.subdevice[place[bit].subdevice];
        const char *kind = subdevice.kind == Kind::Input    ? "in"
                           : subdevice.kind == Kind::Output ? "out"
                                                            : "dio";
        const char port = static_cast<char>('A' + bit / kBitsPerPort);
        const uint32_t first = place[bit].channel;
        const uint32_t last = first + (end - bit - 1);
        if (bit % kBitsPerPort == 0 && end - bit == kBitsPerPort)
            text.add("%s%c=", separator, port);
        else if (end - bit == 1)
            text.add("%s%c%u=", separator, port, bit % kBitsPerPort);
        else
            text.add("%s%c%u-%u=", separator, port, bit % kBitsPerPort, (end - 1) % kBitsPerPort);
        text.add(first == last ? "subdevice %u %s %u" : "subdevice %u %s %u-%u", subdevice.index, kind, first,
                 last);
        separator = ", ";
        bit = end;
    }
    return GPIO_OK;
}

uint32_t readMap()
{
    bool required = false;
    const char *path = chardev::mapPath(kMapVariable, kMapFile, &required);
    chardev::MapError error;
    const uint32_t status = chardev::loadMap(path, required, &scratch.map, &error);
    return status == GPIO_OK ? status : chardev::mapRefused(path, error, status, "");
}

// An interface of the port map: the lines it names, on as many devices.
uint32_t openMapped(const gpio::chardev::MapInterface &interface, Device *device)
{
    Devices &devices = scratch.devices;
    readDevices(&devices);
    chardev::Resolved resolved;
    chardev::MapError error;
    const uint32_t status = chardev::resolveInterface(interface, devices.system, &resolved, &error);
    if (status != GPIO_OK) {
        bool required = false;
        gpio::chardev::mapRefused(gpio::chardev::mapPath(kMapVariable, kMapFile, &required), error, status,
                                  "");
    }
    for (uint32_t bit = 0; bit < kPortBits && status == GPIO_OK; ++bit) {
        const gpio::chardev::Target &target = resolved.bit[bit];
        if (!target.mapped)
            continue;
        Board *board =
            boardFor(device, devices.handles[target.chip], devices.system.chip[target.chip].number);
        devices.handles[target.chip] = nullptr; // the interface's now
        Place place{};
        comedi::lineAt(board->digital, target.offset, &place);
        placeBit(device, bit, board, place);
    }
    closeDevices(&devices);
    return status;
}

// What a scan saw of one device, for GPIO_DEBUG: its driver and board,
// and its digital subdevices, or that it has none.
void sayDevice(uint32_t number, comedi_t *handle, const DigitalSubdevices &digital)
{
    char text[256];
    gpio::trace::Text line(text, sizeof text);
    const char *driver = comedi::driverName(handle);
    const char *board = comedi::boardName(handle);
    line.add("comedi%u (%s, %s):", number, driver != nullptr ? driver : "?", board != nullptr ? board : "?");
    for (uint32_t i = 0; i < digital.count; ++i) {
        const Subdevice &subdevice = digital.subdevice[i];
        line.add("%s subdevice %u %s of %u", i == 0 ? "" : ",", subdevice.index, kindName(subdevice.kind),
                 subdevice.channels);
    }
    if (digital.count == 0)
        line.add(" no digital subdevice, not an interface");
    gpio::debug::saw("%s", line.bytes());
}

} // namespace

} // namespace gpio::comedi

namespace gpio::device
{

const char kLibraryName[] = "comedi";

// Every listing reads the map again, so that a changed map counts at once.
// Without one, a device that opens is listed if it has digital lines, and
// one that this user may not open is listed too, so that its open says so.
uint32_t listInterfaces(Listing *listing)
{
    memset(listing, 0, sizeof *listing);
    const uint32_t status = comedi::readMap();
    if (status != GPIO_OK || comedi::scratch.map.count > 0) {
        gpio::chardev::listInterfaces(comedi::scratch.map, gpio::chardev::ChipList{}, listing);
        return status;
    }
    uint32_t numbers[comedi::kMaxDevices];
    const uint32_t count = comedi::listDevices(numbers, comedi::kMaxDevices);
    if (count == 0)
        gpio::debug::saw("/dev has no comediN");
    for (uint32_t i = 0; i < count; ++i) {
        comedi_t *handle = comedi::open(numbers[i]);
        bool listed = false;
        if (handle == nullptr) {
            listed = gpio::core::statusOfErrno(comedi::lastError()) == GPIO_ERR_ACCESS_DENIED;
            if (gpio::debug::looking())
                comedi::openRefused(numbers[i]);
        } else {
            comedi::readBoard(handle, &comedi::scratch.digital);
            listed = comedi::scratch.digital.count > 0;
            if (gpio::debug::looking())
                comedi::sayDevice(numbers[i], handle, comedi::scratch.digital);
            comedi::close(handle);
        }
        if (listed)
            listing->identity[listing->count++].number = numbers[i];
    }
    return GPIO_OK;
}

uint32_t openInterface(const Identity &identity, Device **device)
{
    const gpio::chardev::MapInterface *mapped = nullptr;
    if (identity.number == gpio::chardev::kMapped) {
        const uint32_t status = comedi::readMap();
        if (status != GPIO_OK)
            return status;
        mapped = gpio::chardev::findInterface(comedi::scratch.map, identity.name);
        if (mapped == nullptr)
            return GPIO_ERR_NO_INTERFACE; // the map lost it since the listing
    }
    Device *opened = static_cast<Device *>(calloc(1, sizeof(Device)));
    if (opened == nullptr)
        return GPIO_ERR_IO;
    uint32_t status = mapped != nullptr ? comedi::openMapped(*mapped, opened)
                                        : comedi::openWhole(static_cast<uint32_t>(identity.number), opened);
    if (status == GPIO_OK)
        status = comedi::claim(opened);
    if (status != GPIO_OK) {
        comedi::release(opened);
        return status;
    }
    opened->next = comedi::scratch.opened;
    comedi::scratch.opened = opened;
    *device = opened;
    return GPIO_OK;
}

// Called just after a listing, which read the map: it is the map's.
uint32_t describeInterface(const Identity &identity, char *text, size_t size)
{
    gpio::trace::Text line(text, size);
    if (identity.number != gpio::chardev::kMapped)
        return comedi::describeWhole(static_cast<uint32_t>(identity.number), line);
    return gpio::chardev::describeMapped(comedi::scratch.map, identity.name, line);
}

void closeInterface(Device *device)
{
    Device **at = &comedi::scratch.opened;
    while (*at != nullptr && *at != device)
        at = &(*at)->next;
    if (*at != nullptr)
        *at = device->next;
    comedi::release(device);
}

uint32_t writePort(Device *device, char port, uint8_t mask, uint8_t levels)
{
    if (device->gone)
        return comedi::goneAlready();
    const uint32_t first = static_cast<uint32_t>(port - 'A') * comedi::kBitsPerPort;
    const uint32_t status = comedi::checkBits(device, first, mask, true);
    return status != GPIO_OK ? status : comedi::writeBits(device, first, mask, levels);
}

uint32_t readPort(Device *device, char port, uint8_t mask, uint8_t *value)
{
    if (device->gone)
        return comedi::goneAlready();
    const uint32_t first = static_cast<uint32_t>(port - 'A') * comedi::kBitsPerPort;
    const uint32_t status = comedi::checkBits(device, first, mask, false);
    return status != GPIO_OK ? status : comedi::readBits(device, first, mask, value);
}

// A bit is a masked write or read of it.
uint32_t writeBit(Device *device, char port, uint8_t bit, bool high)
{
    return gpio::device::writeBitOfPort(device, port, bit, high);
}

uint32_t testBit(Device *device, char port, uint8_t bit)
{
    return gpio::device::testBitOfPort(device, port, bit);
}

} // namespace gpio::device
