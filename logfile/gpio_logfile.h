// gpio_logfile.h - a file that a user names for a library's lines: the
// file GPIO_DEBUG names, and the trace's log. One rule for both:
//
// - never waited for: a FIFO without a reader is refused at once;
// - never made in /dev or /proc, by its own name or through a link: a name
//   there that is not there is a typo, and a regular file in its place
//   would swallow what was meant for a device;
// - a missing folder is told as a missing folder;
// - a write to a reader that has gone loses its bytes, never the program
//   (no SIGPIPE).
//
// The POSIX side only; on Windows, reason() alone.
#ifndef GPIO_LOGFILE_H
#define GPIO_LOGFILE_H

#include <stddef.h>

namespace gpio::logfile
{

#ifdef _WIN32
// What a failed CreateFile's error means for a file named for lines.
const char *reason(unsigned long error);
#else
enum class Refusal {
    kNone,
    kSystem,   // the system's error, kept in Opened::error
    kNoFolder, // the folder it would be made in is not there
    kNotInDev, // not there, and in /dev or /proc, where none is made
    kNoReader, // a FIFO that no one reads
};

struct Opened {
    int fd = -1;
    // Open for reading too, which a read lock needs; where that is not
    // allowed, for writing only.
    bool readable = false;
    Refusal refusal = Refusal::kNone;
    int error = 0;
};

// Opens path for writing, close-on-exec, blocking as usual once open, and
// made (0666) where it is not there and may be. flags adds O_APPEND or
// O_NOFOLLOW (a link then refused with ELOOP, as open does).
Opened open(const char *path, int flags);

// Why it was refused, in a few words.
const char *reason(const Opened &opened);

// Whether a path with its links resolved lies in /dev or /proc.
bool inDevices(const char *resolved);

// All the bytes, whatever signals interrupt; false where a write fails.
// A reader that has gone raises no SIGPIPE in the program.
bool writeAll(int fd, const char *bytes, size_t size);

// A lock on the whole file, an open-file lock where the system has them:
// a write lock by a trace that writes a file's first lines and cuts what an
// older run left, read locks by every other writer, so that none of their
// lines is cut.
enum class Locked { kYes, kHeld, kNoLocks };
Locked lock(int fd, short type);
// A read lock, once no other process writes the file's first lines: a
// second at most. kHeld where that was too long.
Locked waitToShare(int fd);
#endif

} // namespace gpio::logfile

#endif // GPIO_LOGFILE_H
