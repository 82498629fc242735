/*
 * Reads a small file to its end with plain system calls, and reports success only when that end
 * was seen and the text fits.
 */
#include "sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace ftdi_sysfs
{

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
    // With size 8, seven characters and a newline fit, while eight characters without one leave no
    // room for the zero.
    if (!whole || length >= size) {
        text[0] = '\0';
        return false;
    }
    text[length] = '\0';
    return true;
}

} // namespace ftdi_sysfs
