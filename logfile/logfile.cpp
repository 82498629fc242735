// A file named for a library's lines: see gpio_logfile.h.
#include "gpio_logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace gpio::logfile
{

#ifdef _WIN32
const char *reason(unsigned long error)
{
    if (error == ERROR_PATH_NOT_FOUND)
        return "no such folder";
    // Called with the library's lock held.
    static char text[40];
    snprintf(text, sizeof text, "cannot open it (error %lu)", error);
    return text;
}
#else
namespace
{

bool within(const char *path, const char *top)
{
    const size_t length = strlen(top);
    return strncmp(path, top, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Where a name that is not there would be made: at the end of its links
// (a link that leads nowhere makes its target). False, errno set, where the
// links do not end.
bool endOfLinks(const char *path, char (&current)[PATH_MAX])
{
    if (snprintf(current, sizeof current, "%s", path) >= static_cast<int>(sizeof current)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // As many links as the system follows itself.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat info = {};
        if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        char target[PATH_MAX];
        const ssize_t n = readlink(current, target, sizeof target - 1);
        if (n <= 0)
            return false;
        target[n] = '\0';
        const char *slash = strrchr(current, '/');
        const size_t folder =
            target[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - current) + 1;
        if (folder + static_cast<size_t>(n) >= sizeof current) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(current + folder, target, static_cast<size_t>(n) + 1);
    }
    errno = ELOOP;
    return false;
}

// The folder a name lies in, with its links resolved.
bool folderOf(const char *path, char (&resolved)[PATH_MAX])
{
    char folder[PATH_MAX];
    const char *slash = strrchr(path, '/');
    const size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length == 0) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return realpath(folder, resolved) != nullptr;
}

// Not blocking in the open: a FIFO without a reader answers ENXIO at once.
// For reading too where that is allowed, for the read lock.
int openEither(const char *path, int flags, bool *readable)
{
    const int always = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path, O_RDWR | flags | always, 0666);
    *readable = fd >= 0;
    if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != ENXIO)
        fd = ::open(path, O_WRONLY | flags | always, 0666);
    if (fd < 0 || !*readable)
        return fd;
    // A FIFO opened for reading too reads itself and never fails a write:
    // its lines would fill it and then wait for ever. For writing only, it
    // is refused where no one reads it.
    struct stat info = {};
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        close(fd);
        *readable = false;
        fd = ::open(path, O_WRONLY | flags | always, 0666);
    }
    return fd;
}

Opened failed(const char *path, Refusal refusal, int error)
{
    Opened opened;
    struct stat info = {};
    opened.refusal =
        error == ENXIO && stat(path, &info) == 0 && S_ISFIFO(info.st_mode) ? Refusal::kNoReader : refusal;
    opened.error = error;
    return opened;
}

} // namespace

Opened open(const char *path, int flags)
{
    Opened opened;
    int fd = openEither(path, flags, &opened.readable);
    if (fd < 0 && errno == ENOENT) {
        // Made where its name, or the last of its links, leads: never in
        // /dev, and only in a folder that is there.
        char target[PATH_MAX];
        char folder[PATH_MAX];
        if (!endOfLinks(path, target))
            return failed(path, Refusal::kSystem, errno);
        if (!folderOf(target, folder))
            return failed(path, errno == ENOENT || errno == ENOTDIR ? Refusal::kNoFolder : Refusal::kSystem,
                          errno);
        if (within(folder, "/dev"))
            return failed(path, Refusal::kNotInDev, ENOENT);
        // O_NOFOLLOW: a link put there since is not followed into /dev.
        fd = openEither(target, flags | O_CREAT | O_NOFOLLOW, &opened.readable);
    }
    if (fd < 0)
        return failed(path, Refusal::kSystem, errno);
    // From now on, writes wait as usual (a terminal, a FIFO's reader).
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return failed(path, Refusal::kSystem, error);
    }
    opened.fd = fd;
    return opened;
}

const char *reason(const Opened &opened)
{
    switch (opened.refusal) {
    case Refusal::kNone:
        return "opened";
    case Refusal::kNoFolder:
        return "no such folder";
    case Refusal::kNotInDev:
        return "no such file, and none is made in /dev";
    case Refusal::kNoReader:
        return "a FIFO that no one reads, not waited for";
    case Refusal::kSystem:
        break;
    }
    return strerror(opened.error);
}

bool inDevices(const char *resolved)
{
    return within(resolved, "/dev") || within(resolved, "/proc");
}

bool writeAll(int fd, const char *bytes, size_t size)
{
    // SIGPIPE is held back while this thread writes, and one that the
    // write raised taken off again, unless one was waiting already: the
    // program's own stays the program's.
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    sigset_t pending;
    const bool waiting = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    bool ok = true;
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            broken = n < 0 && errno == EPIPE;
            ok = false;
            break;
        }
    }
    if (broken && !waiting) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK; // of the open file, so a fork's child shares it
#else
constexpr int kSetLock = F_SETLK;
#endif

Locked lock(int fd, short type)
{
    struct flock whole = {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, kSetLock, &whole) == 0)
        return Locked::kYes;
    return errno == EAGAIN || errno == EACCES ? Locked::kHeld : Locked::kNoLocks;
}

Locked waitToShare(int fd)
{
    for (int tries = 0; tries < 1000; ++tries) {
        const Locked locked = lock(fd, F_RDLCK);
        if (locked != Locked::kHeld)
            return locked;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return Locked::kHeld;
}
#endif

} // namespace gpio::logfile
