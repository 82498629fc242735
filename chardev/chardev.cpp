// libgpio on the Linux GPIO character device (uAPI v2, /dev/gpiochipN).
//
// Without a port map, the interfaces are the system's GPIO chips in the
// order of their numbers, and ports A to D are lines 0-7 to 24-31 of the
// chip. A port map (portmap.h) makes the interfaces its own, with each bit
// on any line of any chip. Opening an interface claims its lines in one
// line request per chip, leaving their directions and levels as they are.
// A write makes its lines outputs inside those requests; a read reads the
// lines this interface wrote from what it drives, and every other line
// from the kernel. Closing releases the lines and changes none.
//
// Lines that the kernel or another program holds at open time are left
// out of the request, and every operation that needs one answers
// GPIO_ERR_BUSY. The entry points, handles and argument checks are the
// core's (core/gpio_core.h); this file is the device behind them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/gpio.h>

#include "chips.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "interfaces.h"
#include "lines.h"
#include "portmap.h"
#include "resolve.h"
#include "system.h"

using namespace chardev;

namespace
{
// The lines an interface holds on one chip, and their request.
struct Chip {
    int fd; // the line request; -1 where every line is held elsewhere
    Lines lines;
};
} // namespace

namespace gpio_device
{
struct Device {
    uint32_t chips;
    Chip chip[kPortLines]; // in chip number order; at most one a bit
    Lines all;             // the bits present and claimed, over every chip
};
} // namespace gpio_device

using gpio_device::Device;

namespace
{

// A line held elsewhere may be freed and another taken between looking and
// asking; after this many tries the open gives up with GPIO_ERR_BUSY.
constexpr int kClaimTries = 3;

// The status for what the last failed system call left in errno.
uint32_t lastError()
{
    return statusFromErrno(errno);
}

// The port map, read afresh by every listing and every open of one of
// its interfaces; too large for the stack.
Map portMap;
// The chips, read while a mapped interface opens.
System chipSystem;

// The lines of the chip that anyone holds, as the kernel reports them.
uint32_t heldLines(int chipFd, const Lines &lines, uint32_t *held)
{
    *held = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (((lines.present >> line) & 1U) == 0)
            continue;
        gpio_v2_line_info info;
        const uint32_t status = readLineInfo(chipFd, lines.offset[line], &info);
        if (status != GPIO_OK)
            return status;
        if ((info.flags & GPIO_V2_LINE_FLAG_USED) != 0)
            *held |= UINT32_C(1) << line;
    }
    return GPIO_OK;
}

// Claims every free line of those wanted (want.present, on want.offset).
// First asks for all of them, which costs one call; only when one is busy
// does it look line by line. GPIO_ERR_BUSY with lines->count 0 where every
// one is held elsewhere.
uint32_t claim(int chipFd, const Lines &want, Lines *lines, int *requestFd)
{
    uint32_t held = 0;
    for (int tries = 1;; ++tries) {
        planMapped(want.present, want.offset, held, lines);
        if (lines->count == 0)
            return GPIO_ERR_BUSY;
        gpio_v2_line_request request;
        fillRequest(*lines, &request);
        if (ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request) == 0) {
            *requestFd = request.fd;
            return GPIO_OK;
        }
        if (errno != EBUSY || tries == kClaimTries)
            return lastError();
        const uint32_t status = heldLines(chipFd, *lines, &held);
        if (status != GPIO_OK)
            return status;
    }
}

// Drives levels on the lines in mask, in one system call: new values where
// all of them are outputs already, a new configuration where one changes
// direction. Should the kernel refuse, the table stays as it was.
uint32_t writeLines(Chip *iface, uint32_t mask, uint32_t levels)
{
    Lines &lines = iface->lines;
    const uint32_t outputs = lines.outputs;
    const uint32_t driven = lines.levels;
    int result = 0;
    if (drive(&lines, mask, levels)) {
        gpio_v2_line_config config;
        fillConfig(lines, &config);
        result = ioctl(iface->fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
    } else {
        gpio_v2_line_values values;
        memset(&values, 0, sizeof values);
        values.mask = toRequest(lines, mask);
        values.bits = toRequest(lines, levels & mask);
        result = ioctl(iface->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
    if (result == 0)
        return GPIO_OK;
    lines.outputs = outputs;
    lines.levels = driven;
    return lastError();
}

// Reads the lines in mask: one system call, or none where this interface
// drives all of them. A line it never wrote reads as the kernel reports it,
// whatever its direction.
uint32_t readLines(const Chip *iface, uint32_t mask, uint32_t *levels)
{
    const uint32_t unwritten = mask & ~iface->lines.outputs;
    uint32_t kernelLevels = 0;
    if (unwritten != 0) {
        gpio_v2_line_values values;
        memset(&values, 0, sizeof values);
        values.mask = toRequest(iface->lines, unwritten);
        if (ioctl(iface->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
            return lastError();
        kernelLevels = fromRequest(iface->lines, values.bits);
    }
    *levels = readBack(iface->lines, mask, kernelLevels);
    return GPIO_OK;
}

// Whether every line in mask can be used, whichever chips they are on.
uint32_t checkAll(const Device *device, uint32_t mask)
{
    return checkLines(device->all, mask);
}

// One write for each chip, in number order. Should the kernel refuse one,
// the chips before it keep what was written to them.
uint32_t writeAll(Device *device, uint32_t mask, uint32_t levels)
{
    uint32_t status = checkAll(device, mask);
    for (uint32_t i = 0; i < device->chips && status == GPIO_OK; ++i) {
        const uint32_t part = mask & device->chip[i].lines.present;
        if (part != 0)
            status = writeLines(&device->chip[i], part, levels);
    }
    return status;
}

uint32_t readAll(const Device *device, uint32_t mask, uint32_t *levels)
{
    uint32_t status = checkAll(device, mask);
    *levels = 0;
    for (uint32_t i = 0; i < device->chips && status == GPIO_OK; ++i) {
        const uint32_t part = mask & device->chip[i].lines.present;
        uint32_t got = 0;
        if (part != 0)
            status = readLines(&device->chip[i], part, &got);
        *levels |= got;
    }
    return status;
}

void closeChips(Device *device)
{
    // Linux frees the descriptor, and so the lines, even when close fails.
    for (uint32_t i = 0; i < device->chips; ++i) {
        if (device->chip[i].fd >= 0)
            close(device->chip[i].fd);
    }
    free(device);
}

// A chip as an interface: its first 32 lines.
uint32_t openWholeChip(uint32_t number, Device *device)
{
    const int chipFd = openChip(number, O_RDWR);
    if (chipFd < 0)
        return lastError();
    gpiochip_info info;
    memset(&info, 0, sizeof info);
    uint32_t status = GPIO_OK;
    Chip *chip = &device->chip[0];
    if (ioctl(chipFd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        status = lastError();
    } else {
        Lines want;
        planLines(info.lines, 0, &want);
        status = claim(chipFd, want, &chip->lines, &chip->fd);
    }
    // The request lives on by itself: the chip's descriptor is not needed.
    close(chipFd);
    if (status == GPIO_OK)
        device->chips = 1;
    return status;
}

// An interface of the port map: the lines it names, on as many chips.
uint32_t openMapped(const MapInterface &interface, Device *device)
{
    uint32_t status = readSystem(&chipSystem);
    Resolved resolved;
    MapError error;
    if (status == GPIO_OK)
        status = resolveInterface(interface, chipSystem, &resolved, &error);
    releaseSystem(&chipSystem);
    uint32_t claimed = 0;
    for (uint32_t index = 0; index < chipSystem.count && status == GPIO_OK; ++index) {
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
        const int chipFd = openChip(chipSystem.chip[index].number, O_RDWR);
        if (chipFd < 0) {
            status = lastError();
            break;
        }
        Chip *chip = &device->chip[device->chips++];
        chip->fd = -1;
        status = claim(chipFd, want, &chip->lines, &chip->fd);
        close(chipFd);
        // A chip whose lines are all held elsewhere leaves them busy; the
        // interface opens if any line of it is free.
        if (status == GPIO_ERR_BUSY && chip->lines.count == 0)
            status = GPIO_OK;
        claimed += chip->lines.count;
    }
    if (status == GPIO_OK && claimed == 0)
        status = GPIO_ERR_BUSY;
    return status;
}

// Reads the map; a map that defines interfaces replaces the chips.
uint32_t readMap()
{
    bool required = false;
    const char *path = mapPath(&required);
    MapError error;
    return loadMap(path, required, &portMap, &error);
}

} // namespace

namespace gpio_device
{

const char kLibraryName[] = "chardev";

// Every listing reads the map again, so that a changed map counts at once.
uint32_t listInterfaces(Listing *listing)
{
    listing->count = 0;
    uint32_t status = readMap();
    if (status != GPIO_OK)
        return status;
    ChipList chips;
    memset(&chips, 0, sizeof chips);
    if (portMap.count == 0)
        status = listChips(&chips);
    chardev::listInterfaces(portMap, chips, listing);
    return status;
}

uint32_t openInterface(const Identity &identity, Device **device)
{
    const MapInterface *mapped = nullptr;
    if (identity.number == kMapped) {
        const uint32_t status = readMap();
        if (status != GPIO_OK)
            return status;
        mapped = findInterface(portMap, identity.name);
        if (mapped == nullptr)
            return GPIO_ERR_NO_INTERFACE; // the map lost it since the listing
    }
    Device *opened = static_cast<Device *>(calloc(1, sizeof(Device)));
    if (opened == nullptr)
        return GPIO_ERR_IO;
    const uint32_t status = mapped != nullptr ? openMapped(*mapped, opened)
                                              : openWholeChip(static_cast<uint32_t>(identity.number), opened);
    if (status != GPIO_OK) {
        closeChips(opened);
        return status;
    }
    for (uint32_t i = 0; i < opened->chips; ++i) {
        opened->all.present |= opened->chip[i].lines.present;
        opened->all.claimed |= opened->chip[i].lines.claimed;
    }
    *device = opened;
    return GPIO_OK;
}

void closeInterface(Device *device)
{
    closeChips(device);
}

uint32_t writePort(Device *device, char port, uint8_t mask, uint8_t levels)
{
    uint32_t first = 0;
    portMask(port, &first);
    return writeAll(device, uint32_t{mask} << first, uint32_t{levels} << first);
}

uint32_t readPort(Device *device, char port, uint8_t mask, uint8_t *value)
{
    uint32_t first = 0;
    portMask(port, &first);
    uint32_t levels = 0;
    const uint32_t status = readAll(device, uint32_t{mask} << first, &levels);
    if (status == GPIO_OK)
        *value = static_cast<uint8_t>(levels >> first);
    return status;
}

} // namespace gpio_device
