// Fake comedi boards behind comedi/comedi_io.h: see fake_comedi.h.
#include "fake_comedi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>

#include <comedi.h>

#include "comedi_io.h"

// comedilib's handle type, as the fake has it.
struct comedi_t_struct {
    // Points into the boards list, so a handle stays usable while more boards are plugged, but not
    // past reset().
    gpio::comedi::fake::Board *board;
    // Compared with a subdevice's lockedBy to tell this handle's own lock from another's.
    int id;
};

namespace gpio::comedi::fake
{

namespace
{

// A list, since plug() hands out references and handles keep pointers to its elements; a vector
// could move them when it grows.
std::list<Board> boards;
std::list<comedi_t_struct> handles;
// Starts at 1 because 0 in lockedBy means nobody holds the lock; ids only count up until reset(),
// so a closed handle's id is not given out again.
int nextId = 1;
// Written on failure and by reset() only: a call that succeeds leaves the previous error standing.
int lastErrno = 0;

// No prefix and no padding, which is the form the log entries have: 0xff0000 gives "ff0000" and 0
// gives "0".
std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

// Returns -1 so that a caller can record the error and leave in one statement; open() ignores the
// value and returns nullptr.
int fail(int error)
{
    lastErrno = error;
    return -1;
}

// The common checks of an instruction: the device there, the subdevice
// and channel too, the fault asked for, the lock not another's.
int check(comedi_t *device, unsigned subdevice, unsigned channel = 0, bool instruction = true)
{
    Board &board = *device->board;
    if (!board.attached)
        return fail(ENODEV);
    // The subdevice is tested first, as the channel test indexes with it. Channel 0 is the
    // default, so a subdevice without channels is refused even for a lock.
    if (subdevice >= board.subdevice.size() || channel >= board.subdevice[subdevice].channels)
        return fail(EINVAL);
    // Reached only once the address has proved valid, so a call with a bad channel does not use up
    // the fault. Lock and unlock pass false and leave it for the next real instruction.
    if (instruction && board.failNext != 0) {
        const int error = board.failNext;
        // Cleared before returning, so the fault strikes once and a retry goes through.
        board.failNext = 0;
        return fail(error);
    }
    // Handle ids are positive, so a holder of -1 matches no handle and keeps every one out with
    // EBUSY.
    const int holder = board.subdevice[subdevice].lockedBy;
    if (holder != 0 && holder != device->id)
        return fail(EBUSY);
    return 0;
}

} // namespace

// Bit i stands for channel first + i. With 24 channels and first 16, only bits 0 to 7 can be set;
// the rest stay 0. An index out of range throws from at().
uint32_t Board::driven(unsigned index, unsigned first) const
{
    const Subdevice &s = subdevice.at(index);
    uint32_t bits = 0;
    for (unsigned i = 0; i < 32 && first + i < s.channels; ++i)
        bits |= (s.output[first + i] && s.level[first + i] ? 1U : 0U) << i;
    return bits;
}

uint32_t Board::outputs(unsigned index, unsigned first) const
{
    const Subdevice &s = subdevice.at(index);
    uint32_t bits = 0;
    for (unsigned i = 0; i < 32 && first + i < s.channels; ++i)
        bits |= (s.output[first + i] ? 1U : 0U) << i;
    return bits;
}

// An output reads back its own latch, any other line its outside level, so what setOutside() gives
// an output shows only after it becomes an input.
uint32_t Board::pins(unsigned index, unsigned first) const
{
    const Subdevice &s = subdevice.at(index);
    uint32_t bits = 0;
    for (unsigned i = 0; i < 32 && first + i < s.channels; ++i) {
        const unsigned c = first + i;
        bits |= ((s.output[c] ? s.level[c] : s.outside[c]) ? 1U : 0U) << i;
    }
    return bits;
}

void Board::setOutside(unsigned index, uint32_t levels, unsigned first)
{
    Subdevice &s = subdevice.at(index);
    for (unsigned i = 0; i < 32 && first + i < s.channels; ++i)
        s.outside[first + i] = ((levels >> i) & 1U) != 0;
}

// Lines whose bit in outputs is 0 keep both direction and level: outputs 3 with levels 6 makes
// channel 0 a low output and channel 1 a high one, and ignores the level bit of channel 2.
void Board::preset(unsigned index, uint32_t outputs, uint32_t levels, unsigned first)
{
    Subdevice &s = subdevice.at(index);
    for (unsigned i = 0; i < 32 && first + i < s.channels; ++i) {
        if (((outputs >> i) & 1U) != 0) {
            s.output[first + i] = true;
            s.level[first + i] = ((levels >> i) & 1U) != 0;
        }
    }
}

Board &plug(uint32_t number, const std::string &name, const std::vector<SubdeviceType> &subdevices)
{
    Board &board = boards.emplace_back();
    board.number = number;
    board.name = name;
    board.driver = name;
    for (const SubdeviceType &type : subdevices) {
        Subdevice &s = board.subdevice.emplace_back();
        s.type = type.type;
        s.channels = type.channels;
        // DO lines are outputs from the start because dioConfig() refuses every type but DIO.
        s.output.assign(type.channels, type.type == COMEDI_SUBD_DO);
        s.level.assign(type.channels, false);
        s.outside.assign(type.channels, false);
    }
    return board;
}

Board &plugUsb6501(uint32_t number)
{
    Board &board = plug(number, "ni6501", {{COMEDI_SUBD_DIO, 24}, {COMEDI_SUBD_COUNTER, 1}});
    board.driver = "ni6501"; // the driver ni_usb6501 calls itself so
    return board;
}

Board &plugK8055(uint32_t number)
{
    // The order fixes the subdevice numbers: DI is 2 and DO is 3.
    Board &board = plug(number, "K8055 (VM110)",
                        {{COMEDI_SUBD_AI, 2},
                         {COMEDI_SUBD_AO, 2},
                         {COMEDI_SUBD_DI, 5},
                         {COMEDI_SUBD_DO, 8},
                         {COMEDI_SUBD_COUNTER, 2}});
    board.driver = "vmk80xx";
    return board;
}

Board &plug16In16Out(uint32_t number)
{
    Board &board = plug(number, "pci1730", {{COMEDI_SUBD_DI, 16}, {COMEDI_SUBD_DO, 16}});
    board.driver = "adv_pci_dio";
    return board;
}

void unplug(Board &board)
{
    // The board stays in the list, so open handles still point at something real and its log can
    // still be read.
    board.attached = false;
}

void reset()
{
    boards.clear();
    handles.clear();
    nextId = 1;
    lastErrno = 0;
}

int openHandles()
{
    return static_cast<int>(handles.size());
}

} // namespace gpio::comedi::fake

namespace gpio::comedi
{

using fake::Board;
using fake::boards;
using fake::check;
using fake::fail;
using fake::handles;
using fake::hex;

uint32_t listDevices(uint32_t *numbers, uint32_t max)
{
    std::vector<uint32_t> found;
    for (const Board &board : boards) {
        if (board.attached)
            found.push_back(board.number);
    }
    // Sorted before the cut at max, so boards plugged as 3, 1, 2 with a max of 2 give 1 and 2.
    std::sort(found.begin(), found.end());
    uint32_t count = 0;
    for (uint32_t number : found) {
        if (count < max)
            numbers[count++] = number;
    }
    return count;
}

comedi_t *open(uint32_t number)
{
    for (Board &board : boards) {
        // Detached boards are passed over, so a new board plugged under the same number can be
        // found.
        if (board.number != number || !board.attached)
            continue;
        // Logged before openError is looked at, so a refused open leaves an entry too.
        board.log.push_back("open");
        if (board.openError != 0) {
            fail(board.openError);
            return nullptr;
        }
        return &handles.emplace_back(comedi_t_struct{&board, fake::nextId++});
    }
    fail(ENOENT);
    return nullptr;
}

int close(comedi_t *device)
{
    device->board->log.push_back("close");
    // As the kernel: closing the device frees what its file locked.
    for (fake::Subdevice &s : device->board->subdevice) {
        // Only this handle's locks go; one set to -1 or held by another handle survives the close.
        if (s.lockedBy == device->id)
            s.lockedBy = 0;
    }
    for (auto it = handles.begin(); it != handles.end(); ++it) {
        if (&*it == device) {
            handles.erase(it);
            return 0;
        }
    }
    return fail(EBADF);
}

const char *boardName(comedi_t *device)
{
    return device->board->name.c_str();
}

const char *driverName(comedi_t *device)
{
    return device->board->driver.c_str();
}

int subdevices(comedi_t *device)
{
    return static_cast<int>(device->board->subdevice.size());
}

int subdeviceType(comedi_t *device, unsigned subdevice)
{
    if (subdevice >= device->board->subdevice.size())
        return fail(EINVAL);
    return device->board->subdevice[subdevice].type;
}

int channels(comedi_t *device, unsigned subdevice)
{
    if (subdevice >= device->board->subdevice.size())
        return fail(EINVAL);
    return static_cast<int>(device->board->subdevice[subdevice].channels);
}

int lock(comedi_t *device, unsigned subdevice)
{
    // Logged ahead of the check, as in the calls below, so the log also shows attempts that
    // failed.
    device->board->log.push_back("lock " + std::to_string(subdevice));
    if (check(device, subdevice, 0, false) < 0)
        return -1;
    device->board->subdevice[subdevice].lockedBy = device->id;
    return 0;
}

int unlock(comedi_t *device, unsigned subdevice)
{
    device->board->log.push_back("unlock " + std::to_string(subdevice));
    // A subdevice nobody holds passes as well, so unlocking it succeeds and changes nothing.
    if (check(device, subdevice, 0, false) < 0)
        return -1;
    device->board->subdevice[subdevice].lockedBy = 0;
    return 0;
}

int dioConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned direction)
{
    device->board->log.push_back("config " + std::to_string(subdevice) + " " + std::to_string(channel) +
                                 (direction == COMEDI_OUTPUT ? " out" : " in"));
    if (check(device, subdevice, channel) < 0)
        return -1;
    fake::Subdevice &s = device->board->subdevice[subdevice];
    if (s.type != COMEDI_SUBD_DIO)
        return fail(EINVAL);
    s.output[channel] = direction == COMEDI_OUTPUT;
    // Success is 1 here and 0 in the query, so callers must test for a negative result.
    return 1;
}

int dioGetConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned *direction)
{
    device->board->log.push_back("query " + std::to_string(subdevice) + " " + std::to_string(channel));
    if (check(device, subdevice, channel) < 0)
        return -1;
    const fake::Subdevice &s = device->board->subdevice[subdevice];
    if (!s.answersQuery)
        return fail(EINVAL);
    *direction = s.output[channel] ? COMEDI_OUTPUT : COMEDI_INPUT;
    return 0;
}

int dioBitfield2(comedi_t *device, unsigned subdevice, unsigned mask, unsigned *bits, unsigned base)
{
    // Bits outside the mask are dropped from the entry: mask ff with bits 1255 logs "bits 55". It
    // must be built before the call overwrites *bits with the pins.
    device->board->log.push_back("bits " + std::to_string(subdevice) + " mask " + hex(mask) + " bits " +
                                 hex(*bits & mask) + " base " + std::to_string(base));
    if (check(device, subdevice, base) < 0)
        return -1;
    fake::Subdevice &s = device->board->subdevice[subdevice];
    // As the kernel: a write sets the latch of every line masked, an input
    // too, so that it drives that level once it is an output.
    if (s.type != COMEDI_SUBD_DI) {
        // Bit i of mask and bits means channel base + i, so with base 16 bit 0 is channel 16. Mask
        // bits beyond the last channel are ignored, and a mask of 0 makes the call a pure read.
        for (unsigned i = 0; i < 32 && base + i < s.channels; ++i) {
            if (((mask >> i) & 1U) != 0)
                s.level[base + i] = ((*bits >> i) & 1U) != 0;
        }
    }
    *bits = device->board->pins(subdevice, base);
    return 0;
}

int lastError()
{
    return fake::lastErrno;
}

const char *errorText(int error)
{
    // One buffer shared by all calls: the text holds only until the next one.
    static char text[32];
    snprintf(text, sizeof text, "error %d", error);
    return text;
}

} // namespace gpio::comedi
