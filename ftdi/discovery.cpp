/*
 * Formats bus numbers into the names Linux uses and reads sysfs text into the caller's buffers,
 * keeping no state between calls. The path usbPath writes is the directory readSerial looks in,
 * through readAttribute.
 */
#include "discovery.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace gpio::ftdi
{

void usbPath(const Location &location, char *path, size_t size)
{
    int used = snprintf(path, size, "%u-", location.bus);
    // snprintf returns the untruncated length, so the loop must stop once used reaches size,
    // before the subtraction wraps. Bus 3, ports 1 and 2 give "3-", "3-1", "3-1.2".
    for (uint8_t i = 0; i < location.depth && used > 0 && static_cast<size_t>(used) < size; ++i)
        used +=
            snprintf(path + used, size - static_cast<size_t>(used), i == 0 ? "%u" : ".%u", location.path[i]);
}

void deviceNode(long bus, long address, char *node, size_t size)
{
    snprintf(node, size, "/dev/bus/usb/%03ld/%03ld", bus, address);
}

void readSerial(const char *root, const char *path, char *text, size_t size)
{
    char file[4096];
    text[0] = '\0';
    const int used = snprintf(file, sizeof file, "%s/sys/bus/usb/devices/%s/serial", root, path);
    if (used > 0 && static_cast<size_t>(used) < sizeof file)
        readAttribute(file, text, size);
}

bool readAttribute(const char *path, char *text, size_t size)
{
    text[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    bool whole = false;
    for (;;) {
        // Once the buffer is full, one byte more tells whether that was all.
        char extra = 0;
        // With size 4, "abc\n" fills the buffer; the extra read returns 0, and dropping the
        // newline leaves room for the terminator.
        const bool full = length == size;
        const ssize_t n = full ? ::read(fd, &extra, 1) : ::read(fd, text + length, size - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || full) {
            whole = n == 0;
            break;
        }
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    // Four bytes without a newline fail here.
    if (!whole || length >= size) {
        text[0] = '\0';
        return false;
    }
    text[length] = '\0';
    return true;
}

} // namespace gpio::ftdi
