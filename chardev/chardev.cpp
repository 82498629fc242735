// libgpio on the Linux GPIO character device (uAPI v2, /dev/gpiochipN).
//
// Without a port map, the interfaces are the system's GPIO chips in the
// order of their numbers, and ports A to D are lines 0-7 to 24-31 of the
// chip. A port map (portmap.h) makes the interfaces its own, with each bit
// on any line of any chip. Opening an interface claims its lines in one
// line request for each port on each chip, leaving their directions and
// levels as they are: the kernel's cost of a read or write grows with the
// lines of the request, so a port operation's request holds that port's
// lines and no more. A write makes its lines outputs inside those requests;
// a read reads the lines this interface wrote from what it drives, and
// every other line from the kernel. Every operation asks the kernel, even a
// read of lines this interface drives, so that a chip that has gone answers
// so at once. Closing releases the lines and changes none. Every call on a
// device goes through kernel.h.
//
// Lines that the kernel or another program holds at open time are left
// out of the requests, and every operation that needs one answers
// GPIO_ERR_BUSY. The entry points, handles and argument checks are the
// core's (core/gpio_core.h); this file is the device behind them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "chips.h"
#include "gpio_core.h"
#include "gpio_debug.h"
#include "gpio_status.h"
#include "interfaces.h"
#include "kernel.h"
#include "lines.h"
#include "portmap.h"
#include "resolve.h"
#include "status.h"
#include "system.h"

namespace gpio::chardev
{
namespace
{

// What the library keeps between calls, apart from its open interfaces
// (a Device each) and what reading a map or the chips' line names keeps
// (system.cpp's). Guarded by the core's lock: the core calls
// listInterfaces and openInterface with it held, so one listing or open
// at a time uses this. Too large for the stack.
struct Library {
    // The port map, read afresh by every listing and every open of one of
    // its interfaces.
    Map map;
    // The chips, read while a mapped interface opens.
    System chips;
};
Library library;

constexpr uint32_t kPorts = 4;

// The lines of one port on one chip, and their line request.
struct Request {
    int fd; // -1 where every line is held elsewhere
    // In port bits, as every mask of an interface; offset[] says which
    // chip line each one is.
    Lines lines;
    // Whether the claimed bits are one run from bit low: a bit's place in
    // the request is then its distance from low.
    bool run;
    uint8_t low;
};

// What an operation on a whole port needs, found at open.
struct Port {
    uint32_t status; // answered before any call: no such line, busy, or GPIO_OK
    // The request that is the port's eight lines and nothing else, bit n
    // in place n, as a chip's port is; nullptr where the port is made
    // otherwise.
    Request *whole;
    uint32_t parts;
    Request *part[kBitsPerPort]; // the port's requests, in chip number order
};

// Who held a line that was left out at open, for GPIO_DEBUG.
struct Holder {
    bool known;
    uint32_t chip;
    uint32_t offset;
    char consumer[GPIO_MAX_NAME_SIZE]; // empty: the kernel, unnamed
};

// The same for one bit.
struct Bit {
    uint32_t status;
    Request *request;
    uint32_t line;  // the port bit, as a mask of lines
    uint64_t place; // its place in the request, as a mask of places
};

} // namespace
} // namespace gpio::chardev

namespace gpio::device
{
struct Device {
    gpio::chardev::Port port[gpio::chardev::kPorts];
    gpio::chardev::Lines all; // present and claimed: over every request
    gpio::chardev::Bit bit[gpio::chardev::kPortLines];
    uint32_t requests;
    gpio::chardev::Request request[gpio::chardev::kPortLines]; // by chip in number order, then by port
    gpio::chardev::Holder holder[gpio::chardev::kPortLines];   // of each port bit held elsewhere at open
};
} // namespace gpio::device

namespace gpio::chardev
{

using gpio::device::Device;

namespace
{

// A line held elsewhere may be freed and another taken between looking and
// asking; after this many tries the open gives up with GPIO_ERR_BUSY.
constexpr int kClaimTries = 3;

// The lines of the chip that anyone holds, as the kernel reports them, and
// who holds them.
uint32_t heldLines(int chipFd, uint32_t chip, const Lines &lines, uint32_t *held, Holder *holders)
{
    *held = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (((lines.present >> line) & 1U) == 0)
            continue;
        gpio_v2_line_info info;
        const uint32_t status = readLineInfo(chipFd, lines.offset[line], &info);
        if (status != GPIO_OK)
            return status;
        if ((info.flags & GPIO_V2_LINE_FLAG_USED) != 0) {
            *held |= UINT32_C(1) << line;
            holders[line].known = true;
            holders[line].chip = chip;
            holders[line].offset = lines.offset[line];
            memcpy(holders[line].consumer, info.consumer, sizeof info.consumer);
            holders[line].consumer[sizeof holders[line].consumer - 1] = '\0';
        }
    }
    return GPIO_OK;
}

// Claims every free line of those wanted (want.present, on want.offset).
// First asks for all of them, which costs one call; only when one is busy
// does it look line by line. GPIO_ERR_BUSY with lines->count 0 where every
// one is held elsewhere.
uint32_t claim(int chipFd, uint32_t chip, const Lines &want, Lines *lines, int *requestFd, Holder *holders)
{
    uint32_t held = 0;
    for (int tries = 1;; ++tries) {
        planMapped(want.present, want.offset, held, lines);
        if (lines->count == 0)
            return GPIO_ERR_BUSY;
        gpio_v2_line_request request;
        fillRequest(*lines, &request);
        const uint32_t status = requestLines(chipFd, &request);
        if (status == GPIO_OK) {
            *requestFd = request.fd;
            return GPIO_OK;
        }
        if (status != GPIO_ERR_BUSY || tries == kClaimTries)
            return status;
        const uint32_t looked = heldLines(chipFd, chip, *lines, &held, holders);
        if (looked != GPIO_OK)
            return looked;
    }
}

// Claims the lines wanted on one chip, a request for each port that has
// any, and counts the lines claimed. A port whose lines are all held
// elsewhere leaves them busy.
uint32_t claimPorts(int chipFd, uint32_t chip, const Lines &want, Device *device, uint32_t *claimed)
{
    for (uint32_t port = 0; port < kPorts; ++port) {
        Lines portWant = want;
        portWant.present = want.present & (UINT32_C(0xFF) << (port * kBitsPerPort));
        if (portWant.present == 0)
            continue;
        Request *request = &device->request[device->requests++];
        request->fd = -1;
        uint32_t status = claim(chipFd, chip, portWant, &request->lines, &request->fd, device->holder);
        if (status == GPIO_ERR_BUSY && request->lines.count == 0)
            status = GPIO_OK;
        *claimed += request->lines.count;
        if (status != GPIO_OK)
            return status;
    }
    return GPIO_OK;
}

// Where a request's places are a shift of the port bits, that shift;
// otherwise the kernel-free mapping of lines.h.
uint64_t placesOf(const Request &request, uint32_t bits)
{
    return request.run ? static_cast<uint64_t>(bits >> request.low) : toRequest(request.lines, bits);
}

uint32_t bitsOf(const Request &request, uint64_t places)
{
    return request.run ? static_cast<uint32_t>(places << request.low) : fromRequest(request.lines, places);
}

// Works out at open what every operation would otherwise work out again:
// which requests a port has, whether a port or a bit can be used at all,
// and where each bit sits in its request.
void prepare(Device *device)
{
    Lines &all = device->all;
    for (uint32_t i = 0; i < device->requests; ++i) {
        Request &request = device->request[i];
        const uint32_t claimed = request.lines.claimed;
        all.present |= request.lines.present;
        all.claimed |= claimed;
        if (claimed != 0) {
            request.low = static_cast<uint8_t>(__builtin_ctz(claimed));
            const uint32_t run = claimed >> request.low;
            request.run = (run & (run + 1)) == 0;
        }
    }
    for (uint32_t port = 0; port < kPorts; ++port) {
        const uint32_t mask = UINT32_C(0xFF) << (port * kBitsPerPort);
        Port &ports = device->port[port];
        ports.status = checkLines(all, mask);
        for (uint32_t i = 0; i < device->requests; ++i) {
            if ((device->request[i].lines.present & mask) != 0)
                ports.part[ports.parts++] = &device->request[i];
        }
        if (ports.parts == 1 && ports.part[0]->lines.claimed == mask)
            ports.whole = ports.part[0];
    }
    for (uint32_t line = 0; line < kPortLines; ++line) {
        Bit &bit = device->bit[line];
        bit.line = UINT32_C(1) << line;
        bit.status = checkLines(all, bit.line);
        const Port &port = device->port[line / kBitsPerPort];
        for (uint32_t i = 0; i < port.parts; ++i) {
            if ((port.part[i]->lines.claimed & bit.line) != 0) {
                bit.request = port.part[i];
                bit.place = placesOf(*bit.request, bit.line);
            }
        }
    }
}

uint32_t changeDirection(Request *request, uint32_t mask, uint32_t levels);

// Who holds a line, as a message says it: its consumer in quotes, or the
// kernel where the line has none.
struct HolderName {
    char text[GPIO_MAX_NAME_SIZE + 2];
};

HolderName holderName(const Holder &holder)
{
    HolderName name;
    if (holder.consumer[0] == '\0')
        snprintf(name.text, sizeof name.text, "the kernel");
    else
        snprintf(name.text, sizeof name.text, "\"%s\"", holder.consumer);
    return name;
}

// An operation on lines that were not claimed: its status, and for
// GPIO_DEBUG the first such line and who held it at open.
__attribute__((noinline, cold)) uint32_t linesRefused(const Device *device, uint32_t lines, uint32_t status)
{
    const uint32_t unclaimed = lines & ~device->all.claimed;
    if (unclaimed == 0)
        return status;
    const uint32_t line = static_cast<uint32_t>(__builtin_ctz(unclaimed));
    const char port = static_cast<char>('A' + line / kBitsPerPort);
    if ((device->all.present & (UINT32_C(1) << line)) == 0) {
        gpio::debug::why("no line for bit %u of port %c", line % kBitsPerPort, port);
        return status;
    }
    const Holder &holder = device->holder[line];
    gpio::debug::why("bit %u of port %c is line %u of gpiochip%u, held by %s (gpio-ports lines shows all)",
                     line % kBitsPerPort, port, holder.offset, holder.chip, holderName(holder).text);
    return status;
}

// Drives levels on the claimed lines in mask (the same lines as places of
// the request: places, and placed the levels there), in one system call:
// new values where all of them are outputs already, a new configuration
// where one changes direction. Should the kernel refuse, the request's
// state stays as it was. Inline: every write takes this way.
__attribute__((always_inline)) inline uint32_t writeRequest(Request *request, uint32_t mask, uint32_t levels,
                                                            uint64_t places, uint64_t placed)
{
    Lines &lines = request->lines;
    if ((mask & ~lines.outputs) != 0)
        return changeDirection(request, mask, levels);
    const uint32_t status = setValues(request->fd, places, placed);
    if (status == GPIO_OK)
        lines.levels = (lines.levels & ~mask) | (levels & mask);
    return status;
}

// Apart, so that the writes that only set values stay short.
__attribute__((noinline)) uint32_t changeDirection(Request *request, uint32_t mask, uint32_t levels)
{
    Lines &lines = request->lines;
    const uint32_t outputs = lines.outputs;
    const uint32_t driven = lines.levels;
    drive(&lines, mask, levels);
    gpio_v2_line_config config;
    fillConfig(lines, &config);
    const uint32_t status = setConfig(request->fd, &config);
    if (status != GPIO_OK) {
        lines.outputs = outputs;
        lines.levels = driven;
    }
    return status;
}

// What a read of places asks the kernel for: the places of the lines this
// interface does not drive (undriven), or where it drives every one, the
// first place alone, which the kernel reads the cheapest way and which
// still says whether the chip is there.
__attribute__((always_inline)) inline uint64_t toAsk(uint64_t places, uint64_t undriven)
{
    return undriven != 0 ? undriven : places & (~places + 1);
}

// Reads the claimed lines in mask (places: the same as places) in one
// system call. A line this interface wrote reads as it drives it, and a
// line it never wrote as the kernel reports it, whatever its direction.
__attribute__((always_inline)) inline uint32_t readRequest(const Request &request, uint32_t mask,
                                                           uint64_t places, uint32_t *levels)
{
    const uint32_t unwritten = mask & ~request.lines.outputs;
    const uint64_t undriven = unwritten == mask ? places : unwritten != 0 ? placesOf(request, unwritten) : 0;
    uint64_t bits = 0;
    const uint32_t status = getValues(request.fd, toAsk(places, undriven), &bits);
    if (status != GPIO_OK)
        return status;
    // readBack takes the kernel's word only for the lines not driven.
    *levels = readBack(request.lines, mask, bitsOf(request, bits));
    return GPIO_OK;
}

// Whether the lines of a port can be used: worked out at open for the
// whole port, else now.
uint32_t usable(const Device *device, uint32_t port, uint32_t lines)
{
    const uint32_t status = lines == (UINT32_C(0xFF) << (port * kBitsPerPort))
                                ? device->port[port].status
                                : checkLines(device->all, lines);
    return status == GPIO_OK ? status : linesRefused(device, lines, status);
}

// A port over several requests, or with lines missing or held, or a mask
// of some of its bits: each request in chip number order. Should the
// kernel refuse one, the chips before it keep what was written to them.
__attribute__((noinline)) uint32_t writeParts(const Device *device, uint32_t port, uint32_t lines,
                                              uint32_t driven)
{
    const Port &ports = device->port[port];
    uint32_t status = usable(device, port, lines);
    if (status != GPIO_OK)
        return status;
    for (uint32_t i = 0; i < ports.parts && status == GPIO_OK; ++i) {
        Request *request = ports.part[i];
        const uint32_t part = lines & request->lines.present;
        if (part != 0)
            status = writeRequest(request, part, driven, placesOf(*request, part),
                                  placesOf(*request, driven & part));
    }
    return status;
}

__attribute__((noinline)) uint32_t readParts(const Device *device, uint32_t port, uint32_t lines,
                                             uint32_t *levels)
{
    const Port &ports = device->port[port];
    uint32_t status = usable(device, port, lines);
    if (status != GPIO_OK)
        return status;
    *levels = 0;
    for (uint32_t i = 0; i < ports.parts && status == GPIO_OK; ++i) {
        const Request &request = *ports.part[i];
        const uint32_t part = lines & request.lines.present;
        uint32_t got = 0;
        if (part != 0)
            status = readRequest(request, part, placesOf(request, part), &got);
        *levels |= got;
    }
    return status;
}

// One bit: one ioctl with the bit's place as the mask. A test of a line
// this interface drives answers what it drives, once the kernel has
// answered at all.
__attribute__((always_inline)) inline uint32_t writeLine(const Bit &bit, bool high)
{
    Request *request = bit.request;
    if ((request->lines.outputs & bit.line) == 0)
        return changeDirection(request, bit.line, high ? bit.line : 0);
    const uint32_t status = setValues(request->fd, bit.place, high ? bit.place : 0);
    if (status == GPIO_OK)
        request->lines.levels = high ? request->lines.levels | bit.line : request->lines.levels & ~bit.line;
    return status;
}

__attribute__((always_inline)) inline uint32_t testLine(const Bit &bit)
{
    const Lines &lines = bit.request->lines;
    uint64_t bits = 0;
    const uint32_t status = getValues(bit.request->fd, bit.place, &bits);
    if (status != GPIO_OK)
        return status;
    if ((lines.outputs & bit.line) != 0)
        return (lines.levels & bit.line) != 0 ? GPIO_BIT_SET : GPIO_OK;
    return (bits & bit.place) != 0 ? GPIO_BIT_SET : GPIO_OK;
}

// A whole port (or some of its bits, which the core never asks for).
__attribute__((noinline)) uint32_t writeWhole(Device *device, uint32_t index, uint8_t mask, uint8_t levels)
{
    const uint32_t first = index * kBitsPerPort;
    Request *whole = device->port[index].whole;
    if (mask == 0xFF && whole != nullptr)
        return writeRequest(whole, UINT32_C(0xFF) << first, uint32_t{levels} << first, 0xFF, levels);
    return writeParts(device, index, uint32_t{mask} << first, uint32_t{levels} << first);
}

__attribute__((noinline)) uint32_t readWhole(const Device *device, uint32_t index, uint8_t mask,
                                             uint8_t *value)
{
    const uint32_t first = index * kBitsPerPort;
    const Request *whole = device->port[index].whole;
    if (mask != 0xFF || whole == nullptr) {
        uint32_t levels = 0;
        const uint32_t status = readParts(device, index, uint32_t{mask} << first, &levels);
        if (status == GPIO_OK)
            *value = static_cast<uint8_t>(levels >> first);
        return status;
    }
    // Bit n of the port is place n of its request.
    const uint32_t outputs = (whole->lines.outputs >> first) & 0xFF;
    const uint32_t latched = (whole->lines.levels >> first) & outputs;
    uint64_t bits = 0;
    const uint32_t status = getValues(whole->fd, toAsk(0xFF, 0xFF & ~outputs), &bits);
    if (status != GPIO_OK)
        return status;
    *value = static_cast<uint8_t>(latched | (bits & ~outputs));
    return GPIO_OK;
}

void closeRequests(Device *device)
{
    for (uint32_t i = 0; i < device->requests; ++i) {
        if (device->request[i].fd >= 0)
            closeDevice(device->request[i].fd);
    }
    free(device);
}

// A chip that would not open: its status, and for GPIO_DEBUG its node, the
// system's words and what to do.
uint32_t chipRefused(uint32_t number)
{
    const int error = errno;
    const uint32_t status = statusFromErrno(error);
    gpio::debug::why("/dev/gpiochip%u: %s%s", number, strerror(error), statusHint(status));
    return status;
}

// What a map's fault adds to its message: this library's maps are
// checked against the chips as well.
constexpr char kMapMore[] = " (gpio-ports check says more)";

// A chip as an interface: its first 32 lines.
uint32_t openWholeChip(uint32_t number, Device *device, uint32_t *claimed)
{
    const int chipFd = openChip(number, O_RDWR);
    if (chipFd < 0)
        return chipRefused(number);
    gpiochip_info info;
    uint32_t status = readChipInfo(chipFd, &info);
    if (status == GPIO_OK) {
        Lines want;
        planLines(info.lines, 0, &want);
        status = claimPorts(chipFd, number, want, device, claimed);
    }
    // The requests live on by themselves: the chip's descriptor is not
    // needed.
    closeDevice(chipFd);
    return status;
}

// An interface of the port map: the lines it names, on as many chips.
uint32_t openMapped(const MapInterface &interface, Device *device, uint32_t *claimed)
{
    System &chips = library.chips;
    uint32_t status = readSystem(&chips);
    bool required = false;
    Resolved resolved;
    MapError error;
    if (status == GPIO_OK) {
        status = resolveInterface(interface, chips, &resolved, &error);
        if (status != GPIO_OK)
            mapRefused(mapPath(&required), error, status, kMapMore);
    }
    releaseSystem(&chips);
    for (uint32_t index = 0; index < chips.count && status == GPIO_OK; ++index) {
        Lines want;
        memset(&want, 0, sizeof want);
        for (uint32_t bit = 0; bit < kPortLines; ++bit) {
            if (resolved.bit[bit].mapped && resolved.bit[bit].chip == index) {
                want.present |= UINT32_C(1) << bit;
                want.offset[bit] = resolved.bit[bit].offset;
            }
        }
        if (want.present == 0)
            continue;
        const uint32_t number = chips.chip[index].number;
        const int chipFd = openChip(number, O_RDWR);
        if (chipFd < 0)
            return chipRefused(number);
        status = claimPorts(chipFd, number, want, device, claimed);
        closeDevice(chipFd);
    }
    return status;
}

// Reads the map; a map that defines interfaces replaces the chips.
uint32_t readMap()
{
    bool required = false;
    const char *path = mapPath(&required);
    MapError error;
    const uint32_t status = loadMap(path, required, &library.map, &error);
    return status == GPIO_OK ? status : mapRefused(path, error, status, kMapMore);
}

// What a scan saw in /dev, for GPIO_DEBUG: each chip with its label and
// lines, or why it could not be read.
void sayChips()
{
    System &chips = library.chips;
    if (readSystem(&chips) != GPIO_OK)
        return; // listChips has said why
    if (chips.count == 0)
        gpio::debug::saw("/dev has no gpiochip");
    for (uint32_t i = 0; i < chips.count; ++i) {
        const ChipInfo &chip = chips.chip[i];
        if (chip.status == GPIO_OK)
            gpio::debug::saw("%s (%s, %u lines)", chip.name, chip.label, chip.lines);
        else
            gpio::debug::saw("%s: %s%s", chip.name, statusText(chip.status), statusHint(chip.status));
    }
    if (chips.unseen > 0)
        gpio::debug::saw("%u chips more, not looked at", chips.unseen);
    releaseSystem(&chips);
}

// Every listing reads the map again, so that a changed map counts at once.
uint32_t listMapOrChips(gpio::device::Listing *listing)
{
    listing->count = 0;
    uint32_t status = readMap();
    if (status != GPIO_OK)
        return status;
    ChipList chips;
    memset(&chips, 0, sizeof chips);
    if (library.map.count == 0)
        status = listChips(&chips);
    listInterfaces(library.map, chips, listing);
    if (status == GPIO_OK && library.map.count == 0 && gpio::debug::looking())
        sayChips();
    return status;
}

uint32_t openMappedOrChip(const gpio::device::Identity &identity, Device **device)
{
    const MapInterface *mapped = nullptr;
    if (identity.number == kMapped) {
        const uint32_t status = readMap();
        if (status != GPIO_OK)
            return status;
        mapped = findInterface(library.map, identity.name);
        if (mapped == nullptr)
            return GPIO_ERR_NO_INTERFACE; // the map lost it since the listing
    }
    Device *opened = static_cast<Device *>(calloc(1, sizeof(Device)));
    if (opened == nullptr)
        return GPIO_ERR_IO;
    uint32_t claimed = 0;
    uint32_t status = mapped != nullptr
                          ? openMapped(*mapped, opened, &claimed)
                          : openWholeChip(static_cast<uint32_t>(identity.number), opened, &claimed);
    // The interface opens if any line of it is free.
    if (status == GPIO_OK && claimed == 0) {
        status = GPIO_ERR_BUSY;
        for (const Holder &holder : opened->holder) {
            if (holder.known) {
                gpio::debug::why(
                    "every line is held elsewhere: line %u of gpiochip%u by %s (gpio-ports lines shows all)",
                    holder.offset, holder.chip, holderName(holder).text);
                break;
            }
        }
    }
    if (status != GPIO_OK) {
        closeRequests(opened);
        return status;
    }
    prepare(opened);
    *device = opened;
    return GPIO_OK;
}

// A chip as its info names it, and the lines each port is, as an open of
// the whole chip takes them: "gpiochip1 \"gpio-sim.0\": 16 lines, A 0-7,
// B 8-15".
uint32_t describeChip(uint32_t number, gpio::trace::Text &text)
{
    const int chipFd = openChip(number, O_RDONLY);
    if (chipFd < 0)
        return chipRefused(number);
    gpiochip_info info;
    const uint32_t status = readChipInfo(chipFd, &info);
    closeDevice(chipFd);
    if (status != GPIO_OK)
        return status;
    text.add("%.*s \"%.*s\": %u line%s", static_cast<int>(sizeof info.name), info.name,
             static_cast<int>(sizeof info.label), info.label, info.lines, info.lines == 1 ? "" : "s");
    const uint32_t lines = info.lines < kPortLines ? info.lines : kPortLines;
    for (uint32_t port = 0; port < kPorts && port * kBitsPerPort < lines; ++port) {
        const uint32_t first = port * kBitsPerPort;
        const uint32_t last = first + kBitsPerPort <= lines ? first + kBitsPerPort - 1 : lines - 1;
        text.add(first == last ? ", %c %u" : ", %c %u-%u", static_cast<char>('A' + port), first, last);
    }
    return GPIO_OK;
}

// Called just after a listing, which read the map: it is the map's.
uint32_t describeMappedOrChip(const gpio::device::Identity &identity, char *text, size_t size)
{
    gpio::trace::Text line(text, size);
    if (identity.number != kMapped)
        return describeChip(static_cast<uint32_t>(identity.number), line);
    return describeMapped(library.map, identity.name, line);
}

// A port's index, 0 for A to 3 for D: the core has checked the letter.
uint32_t indexOf(char port)
{
    return static_cast<uint32_t>(port - 'A');
}

// A bit's operations take the way worked out for that bit at open.
__attribute__((always_inline)) inline uint32_t writeBitWay(Device *device, char port, uint8_t bit, bool high)
{
    const Bit &way = device->bit[indexOf(port) * kBitsPerPort + bit];
    if (way.status != GPIO_OK)
        return linesRefused(device, way.line, way.status);
    return writeLine(way, high);
}

__attribute__((always_inline)) inline uint32_t testBitWay(Device *device, char port, uint8_t bit)
{
    const Bit &way = device->bit[indexOf(port) * kBitsPerPort + bit];
    if (way.status != GPIO_OK)
        return linesRefused(device, way.line, way.status);
    return testLine(way);
}

} // namespace
} // namespace gpio::chardev

// The device as the core calls it (core/gpio_core.h), made of the parts
// above.
namespace gpio::device
{

const char kLibraryName[] = "chardev";

uint32_t listInterfaces(Listing *listing)
{
    return gpio::chardev::listMapOrChips(listing);
}

uint32_t openInterface(const Identity &identity, Device **device)
{
    return gpio::chardev::openMappedOrChip(identity, device);
}

uint32_t describeInterface(const Identity &identity, char *text, size_t size)
{
    return gpio::chardev::describeMappedOrChip(identity, text, size);
}

void closeInterface(Device *device)
{
    gpio::chardev::closeRequests(device);
}

// Each operation takes the way prepared for it at open, as a call of its
// own, so that this dispatch keeps nothing across it.
uint32_t writePort(Device *device, char port, uint8_t mask, uint8_t levels)
{
    return gpio::chardev::writeWhole(device, gpio::chardev::indexOf(port), mask, levels);
}

uint32_t readPort(Device *device, char port, uint8_t mask, uint8_t *value)
{
    return gpio::chardev::readWhole(device, gpio::chardev::indexOf(port), mask, value);
}

uint32_t writeBit(Device *device, char port, uint8_t bit, bool high)
{
    return gpio::chardev::writeBitWay(device, port, bit, high);
}

uint32_t testBit(Device *device, char port, uint8_t bit)
{
    return gpio::chardev::testBitWay(device, port, bit);
}

} // namespace gpio::device
