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
// GPIO_ERR_BUSY. Handles are keys, never addresses: a handle is looked up
// in the table below and never dereferenced.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/gpio.h>

#include "gpio.h"
#include "gpio_status.h"
#include "lines.h"

using namespace chardev;

namespace
{

const char kDeviceDir[] = "/dev";

struct Interface {
    uint32_t key;  // 0 while the slot is free
    uint32_t chip; // the N of /dev/gpiochipN
    int fd;        // the line request
    Lines lines;
};

// One interface per chip can be open at a time, so there are never more
// open interfaces than chips.
Interface interfaces[kMaxChips];

// Handles count up from 1 and are never reused, so a stale handle can be
// told from one that was never issued. They stay within 31 bits so that
// they print as positive numbers.
constexpr uint32_t kLastHandle = INT32_MAX;
uint32_t nextHandle = 1;

// Every entry point that touches the table holds this lock for its whole
// call, system calls included: the kernel sees one operation at a time.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;

// A line held elsewhere may be freed and another taken between looking and
// asking; after this many tries the open gives up with GPIO_ERR_BUSY.
constexpr int kClaimTries = 3;

uint32_t failed()
{
    return statusFromErrno(errno);
}

uint32_t listChips(ChipList *list)
{
    list->count = 0;
    DIR *dir = opendir(kDeviceDir); // opened close-on-exec by the C library
    if (dir == nullptr)
        return failed();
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
            return failed();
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
        return failed();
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
            return failed();
        const uint32_t status = heldLines(chipFd, lines->present, &held);
        if (status != GPIO_OK)
            return status;
    }
}

Interface *slotFor(uint32_t chip)
{
    for (Interface &slot : interfaces) {
        if (slot.key != 0 && slot.chip == chip)
            return &slot;
    }
    return nullptr;
}

Interface *freeSlot()
{
    for (Interface &slot : interfaces) {
        if (slot.key == 0)
            return &slot;
    }
    return nullptr;
}

// Call with the lock held.
uint32_t openChip(uint32_t chip, uint32_t *key)
{
    if (slotFor(chip) != nullptr)
        return GPIO_ERR_ALREADY_OPEN;
    Interface *slot = freeSlot();
    if (slot == nullptr || nextHandle > kLastHandle)
        return GPIO_ERR_EXHAUSTED;

    char path[sizeof kDeviceDir + 32];
    snprintf(path, sizeof path, "%s/gpiochip%u", kDeviceDir, static_cast<unsigned>(chip));
    const int chipFd = open(path, O_RDWR | O_CLOEXEC);
    if (chipFd < 0)
        return failed();
    Lines lines;
    int requestFd = -1;
    const uint32_t status = claim(chipFd, &lines, &requestFd);
    // The request lives on by itself: the chip's descriptor is not needed.
    close(chipFd);
    if (status != GPIO_OK)
        return status;

    slot->key = nextHandle++;
    slot->chip = chip;
    slot->fd = requestFd;
    slot->lines = lines;
    *key = slot->key;
    return GPIO_OK;
}

// Finds the open interface a handle names. Call with the lock held.
uint32_t lookup(GPIO_HANDLE handle, Interface **found)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    if (key == 0 || key >= nextHandle)
        return GPIO_ERR_BAD_HANDLE;
    for (Interface &slot : interfaces) {
        if (slot.key == key) {
            *found = &slot;
            return GPIO_OK;
        }
    }
    return GPIO_ERR_CLOSED_HANDLE;
}

// Drives levels on the lines in mask, in one system call: new values where
// all of them are outputs already, a new configuration where one changes
// direction. The table changes only once the kernel has done it.
uint32_t writeLines(Interface *iface, uint32_t mask, uint32_t levels)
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
        return failed();
    iface->lines = next;
    return GPIO_OK;
}

// Reads the lines in mask: one system call, or none where this interface
// drives all of them.
uint32_t readLines(const Interface *iface, uint32_t mask, uint32_t *levels)
{
    const uint32_t inputs = mask & ~iface->lines.outputs;
    uint32_t inputLevels = 0;
    if (inputs != 0) {
        gpio_v2_line_values values;
        memset(&values, 0, sizeof values);
        values.mask = toRequest(iface->lines, inputs);
        if (ioctl(iface->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
            return failed();
        inputLevels = fromRequest(iface->lines, values.bits);
    }
    *levels = readBack(iface->lines, mask, inputLevels);
    return GPIO_OK;
}

// The open interface a handle names, once the lines in mask are known to
// be usable. found is the outcome of working out mask from the caller's
// port and bit, so that errors come in the order of the arguments.
uint32_t usable(GPIO_HANDLE handle, uint32_t found, uint32_t mask, Interface **iface)
{
    uint32_t status = lookup(handle, iface);
    if (status == GPIO_OK)
        status = found;
    if (status == GPIO_OK)
        status = checkLines((*iface)->lines, mask);
    return status;
}

uint32_t outputLocked(GPIO_HANDLE handle, char port, uint8_t value)
{
    Interface *iface = nullptr;
    uint32_t mask = 0;
    uint32_t first = 0;
    const uint32_t found = portMask(port, &mask, &first);
    uint32_t status = usable(handle, found, mask, &iface);
    if (status == GPIO_OK)
        status = writeLines(iface, mask, static_cast<uint32_t>(value) << first);
    return status;
}

uint32_t writeBitLocked(GPIO_HANDLE handle, char port, uint8_t bit, bool level)
{
    Interface *iface = nullptr;
    uint32_t mask = 0;
    const uint32_t found = bitMask(port, bit, &mask);
    uint32_t status = usable(handle, found, mask, &iface);
    if (status == GPIO_OK)
        status = writeLines(iface, mask, level ? mask : 0);
    return status;
}

uint32_t inputLocked(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Interface *iface = nullptr;
    uint32_t mask = 0;
    uint32_t first = 0;
    uint32_t found = portMask(port, &mask, &first);
    if (found == GPIO_OK && value == nullptr)
        found = GPIO_ERR_NULL_POINTER;
    uint32_t levels = 0;
    uint32_t status = usable(handle, found, mask, &iface);
    if (status == GPIO_OK)
        status = readLines(iface, mask, &levels);
    if (status == GPIO_OK)
        *value = static_cast<uint8_t>(levels >> first);
    return status;
}

uint32_t bitTestLocked(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Interface *iface = nullptr;
    uint32_t mask = 0;
    uint32_t levels = 0;
    const uint32_t found = bitMask(port, bit, &mask);
    uint32_t status = usable(handle, found, mask, &iface);
    if (status == GPIO_OK)
        status = readLines(iface, mask, &levels);
    if (status == GPIO_OK)
        status = (levels & mask) != 0 ? GPIO_BIT_SET : GPIO_OK;
    return status;
}

uint32_t closeLocked(GPIO_HANDLE handle)
{
    Interface *iface = nullptr;
    const uint32_t status = lookup(handle, &iface);
    if (status != GPIO_OK)
        return status;
    // Linux frees the descriptor, and so the lines, even when close fails.
    close(iface->fd);
    memset(iface, 0, sizeof *iface);
    return GPIO_OK;
}

// Runs one operation with the table lock held.
template <typename Operation, typename... Args> uint32_t withLock(Operation operation, Args... args)
{
    pthread_mutex_lock(&tableLock);
    const uint32_t status = operation(args...);
    pthread_mutex_unlock(&tableLock);
    return status;
}

} // namespace

extern "C" {

GPIO_API uint32_t GPIO_ScanInterface(uint32_t *count)
{
    if (count == nullptr)
        return GPIO_ERR_NULL_POINTER;
    ChipList chips;
    const uint32_t status = listChips(&chips);
    *count = chips.count;
    return status;
}

GPIO_API uint32_t GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    if (handle == nullptr)
        return GPIO_ERR_NULL_POINTER;
    ChipList chips;
    uint32_t status = listChips(&chips);
    if (status != GPIO_OK)
        return status;
    if (index >= chips.count)
        return GPIO_ERR_NO_INTERFACE;
    uint32_t key = 0;
    status = withLock(openChip, chips.number[index], &key);
    if (status == GPIO_OK)
        *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(key));
    return status;
}

GPIO_API uint32_t GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    return withLock(outputLocked, handle, port, value);
}

GPIO_API uint32_t GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return withLock(writeBitLocked, handle, port, bit, true);
}

GPIO_API uint32_t GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return withLock(writeBitLocked, handle, port, bit, false);
}

GPIO_API uint32_t GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    return withLock(inputLocked, handle, port, value);
}

GPIO_API uint32_t GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return withLock(bitTestLocked, handle, port, bit);
}

GPIO_API uint32_t GPIO_CloseInterface(GPIO_HANDLE handle)
{
    return withLock(closeLocked, handle);
}

} // extern "C"
