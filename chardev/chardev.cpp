// libgpio on the Linux GPIO character device (uAPI v2, /dev/gpiochipN).
//
// The interfaces are the system's GPIO chips in the order of their numbers.
// Opening one claims its first 32 lines, as inputs, in one line request;
// ports A to D are lines 0-7 to 24-31. A write makes its lines outputs
// inside that request; a read reads inputs from the kernel and outputs from
// what this interface drives. Closing releases the lines.
//
// Lines that the kernel or another program holds at open time are left
// out of the request, and every operation that needs one answers
// GPIO_ERR_BUSY. The entry points, handles and argument checks are the
// core's (core/gpio_core.h); this file is the device behind them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/gpio.h>

#include "gpio_core.h"
#include "gpio_status.h"
#include "lines.h"

using namespace chardev;

namespace gpio_device
{
struct Device {
    bool open;
    int fd; // the line request
    Lines lines;
};
} // namespace gpio_device

using gpio_device::Device;

namespace
{

const char kDeviceDir[] = "/dev";

// A line held elsewhere may be freed and another taken between looking and
// asking; after this many tries the open gives up with GPIO_ERR_BUSY.
constexpr int kClaimTries = 3;

// The status for what the last failed system call left in errno.
uint32_t lastError()
{
    return statusFromErrno(errno);
}

uint32_t listChips(ChipList *list)
{
    list->count = 0;
    DIR *dir = opendir(kDeviceDir); // opened close-on-exec by the C library
    if (dir == nullptr)
        return lastError();
    for (const dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir))
        addChip(list, entry->d_name);
    closedir(dir);
    return GPIO_OK;
}

// The lines of the chip that anyone holds, as the kernel reports them.
uint32_t heldLines(int chipFd, uint32_t present, uint32_t *held)
{
    *held = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (((present >> line) & 1U) == 0)
            continue;
        gpio_v2_line_info info;
        memset(&info, 0, sizeof info);
        info.offset = line;
        if (ioctl(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0)
            return lastError();
        if ((info.flags & GPIO_V2_LINE_FLAG_USED) != 0)
            *held |= UINT32_C(1) << line;
    }
    return GPIO_OK;
}

// Claims every free port line of the chip. First asks for all of them,
// which costs one call; only when one is busy does it look line by line.
uint32_t claim(int chipFd, Lines *lines, int *requestFd)
{
    gpiochip_info chip;
    memset(&chip, 0, sizeof chip);
    if (ioctl(chipFd, GPIO_GET_CHIPINFO_IOCTL, &chip) != 0)
        return lastError();
    uint32_t held = 0;
    for (int tries = 1;; ++tries) {
        planLines(chip.lines, held, lines);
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
        const uint32_t status = heldLines(chipFd, lines->present, &held);
        if (status != GPIO_OK)
            return status;
    }
}

// Drives levels on the lines in mask, in one system call: new values where
// all of them are outputs already, a new configuration where one changes
// direction. The table changes only once the kernel has done it.
uint32_t writeLines(Device *iface, uint32_t mask, uint32_t levels)
{
    Lines next = iface->lines;
    int result = 0;
    if (drive(&next, mask, levels)) {
        gpio_v2_line_config config;
        fillConfig(next, &config);
        result = ioctl(iface->fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
    } else {
        gpio_v2_line_values values;
        memset(&values, 0, sizeof values);
        values.mask = toRequest(next, mask);
        values.bits = toRequest(next, levels & mask);
        result = ioctl(iface->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
    if (result != 0)
        return lastError();
    iface->lines = next;
    return GPIO_OK;
}

// Reads the lines in mask: one system call, or none where this interface
// drives all of them.
uint32_t readLines(const Device *iface, uint32_t mask, uint32_t *levels)
{
    const uint32_t inputs = mask & ~iface->lines.outputs;
    uint32_t inputLevels = 0;
    if (inputs != 0) {
        gpio_v2_line_values values;
        memset(&values, 0, sizeof values);
        values.mask = toRequest(iface->lines, inputs);
        if (ioctl(iface->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
            return lastError();
        inputLevels = fromRequest(iface->lines, values.bits);
    }
    *levels = readBack(iface->lines, mask, inputLevels);
    return GPIO_OK;
}

// The interfaces open now; one per chip at most, so never more than chips.
Device devices[kMaxChips];

} // namespace

namespace gpio_device
{

uint32_t countInterfaces(uint32_t *count)
{
    ChipList chips;
    const uint32_t status = listChips(&chips);
    *count = chips.count;
    return status;
}

// A chip keeps its number while it is attached.
uint32_t identifyInterface(uint32_t index, uint64_t *identity)
{
    ChipList chips;
    const uint32_t status = listChips(&chips);
    if (status != GPIO_OK)
        return status;
    if (index >= chips.count) // removed since the count was taken
        return GPIO_ERR_NO_INTERFACE;
    *identity = chips.number[index];
    return GPIO_OK;
}

uint32_t openInterface(uint64_t identity, Device **device)
{
    Device *slot = nullptr;
    for (Device &candidate : devices) {
        if (!candidate.open) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr)
        return GPIO_ERR_EXHAUSTED;

    char path[sizeof kDeviceDir + 32];
    snprintf(path, sizeof path, "%s/gpiochip%llu", kDeviceDir, static_cast<unsigned long long>(identity));
    const int chipFd = open(path, O_RDWR | O_CLOEXEC);
    if (chipFd < 0)
        return lastError();
    Lines lines;
    int requestFd = -1;
    const uint32_t status = claim(chipFd, &lines, &requestFd);
    // The request lives on by itself: the chip's descriptor is not needed.
    close(chipFd);
    if (status != GPIO_OK)
        return status;
    *slot = Device{true, requestFd, lines};
    *device = slot;
    return GPIO_OK;
}

void closeInterface(Device *device)
{
    // Linux frees the descriptor, and so the lines, even when close fails.
    close(device->fd);
    *device = Device{};
}

uint32_t writePort(Device *device, char port, uint8_t value)
{
    uint32_t mask = 0;
    uint32_t first = 0;
    uint32_t status = portMask(port, &mask, &first);
    if (status == GPIO_OK)
        status = checkLines(device->lines, mask);
    if (status == GPIO_OK)
        status = writeLines(device, mask, static_cast<uint32_t>(value) << first);
    return status;
}

uint32_t writeBit(Device *device, char port, uint8_t bit, bool level)
{
    uint32_t mask = 0;
    uint32_t status = bitMask(port, bit, &mask);
    if (status == GPIO_OK)
        status = checkLines(device->lines, mask);
    if (status == GPIO_OK)
        status = writeLines(device, mask, level ? mask : 0);
    return status;
}

uint32_t readPort(Device *device, char port, uint8_t *value)
{
    uint32_t mask = 0;
    uint32_t first = 0;
    uint32_t levels = 0;
    uint32_t status = portMask(port, &mask, &first);
    if (status == GPIO_OK)
        status = checkLines(device->lines, mask);
    if (status == GPIO_OK)
        status = readLines(device, mask, &levels);
    if (status == GPIO_OK)
        *value = static_cast<uint8_t>(levels >> first);
    return status;
}

uint32_t testBit(Device *device, char port, uint8_t bit)
{
    uint32_t mask = 0;
    uint32_t levels = 0;
    uint32_t status = bitMask(port, bit, &mask);
    if (status == GPIO_OK)
        status = checkLines(device->lines, mask);
    if (status == GPIO_OK)
        status = readLines(device, mask, &levels);
    if (status == GPIO_OK)
        status = (levels & mask) != 0 ? GPIO_BIT_SET : GPIO_OK;
    return status;
}

} // namespace gpio_device
