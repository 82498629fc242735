// The tracing libgpio's system layer on POSIX: see os.h.
#include "os.h"

#include "gpio_entries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace trace_os
{

uint64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000U + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t microsBetween(uint64_t from, uint64_t to)
{
    return (to - from) / 1000;
}

namespace
{

// Ignored in a set-user-ID or set-group-ID program, so that whoever runs it
// cannot make it load a library or write a file of their choosing.
const char *setting(const char *name)
{
    const char *value = secure_getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// This library's own file, for the default beside it and to know itself.
bool self(Dl_info *info)
{
    static const char marker = 0;
    return dladdr(&marker, info) != 0 && info->dli_fname != nullptr;
}

bool readAll(int fd, char *buffer, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, buffer, size);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return false;
        if (n > 0) {
            buffer += n;
            size -= static_cast<size_t>(n);
        }
    }
    return true;
}

// Whether two files hold the same bytes: one file by two names, or a copy.
// Files of different sizes, the usual case, cost a stat each.
bool sameBytes(const char *one, const char *other)
{
    struct stat a = {};
    struct stat b = {};
    if (stat(one, &a) != 0 || stat(other, &b) != 0)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    if (a.st_size != b.st_size || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode))
        return false;
    const int fa = open(one, O_RDONLY | O_CLOEXEC);
    const int fb = open(other, O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    char bytesA[4096];
    char bytesB[4096];
    for (off_t left = a.st_size; same && left > 0;) {
        const size_t n = left < static_cast<off_t>(sizeof bytesA) ? static_cast<size_t>(left) : sizeof bytesA;
        same = readAll(fa, bytesA, n) && readAll(fb, bytesB, n) && std::memcmp(bytesA, bytesB, n) == 0;
        left -= static_cast<off_t>(n);
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

} // namespace

void *loadReal(const char **name)
{
    static char beside[PATH_MAX];
    Dl_info mine{};
    *name = "";
    if (!self(&mine))
        return nullptr;
    const char *chosen = setting("GPIO_TRACE_LIBRARY");
    if (chosen == nullptr) {
        // Beside this library's own file, not beside a link it was loaded
        // through: a system's libgpio.so.1 may be a link to it from afar.
        char own[PATH_MAX];
        const char *file = realpath(mine.dli_fname, own) != nullptr ? own : mine.dli_fname;
        const char *slash = std::strrchr(file, '/');
        const size_t dir = slash != nullptr ? static_cast<size_t>(slash - file) + 1 : 0;
        static const char kName[] = "libgpio-real.so.1";
        if (dir + sizeof kName > sizeof beside)
            return nullptr;
        std::memcpy(beside, file, dir);
        std::memcpy(beside + dir, kName, sizeof kName);
        chosen = beside;
    }
    *name = chosen;
    void *library = dlopen(chosen, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    // The name may lead back here (libgpio.so.1 is this library's own
    // name), or to a copy of this library elsewhere.
    Dl_info found{};
    void *any = dlsym(library, gpio_entries::kEntries[gpio_entries::kScan].name);
    if (any != nullptr && dladdr(any, &found) != 0 &&
        (found.dli_fbase == mine.dli_fbase || sameBytes(found.dli_fname, mine.dli_fname))) {
        dlclose(library);
        return nullptr;
    }
    return library;
}

void *symbol(void *library, int entry)
{
    void *found = dlsym(library, gpio_entries::kEntries[entry].name);
    Dl_info where{};
    Dl_info mine{};
    // One that the real library lacks may still be found in the libraries
    // it needs, this one among them.
    if (found != nullptr && self(&mine) && dladdr(found, &where) != 0 && where.dli_fbase == mine.dli_fbase)
        return nullptr;
    return found;
}

namespace
{

// Regular files and character devices (a terminal, /dev/null) only: a FIFO
// would block the open until a reader came, and a pipe or socket whose
// reader has gone would raise SIGPIPE in the program. Close-on-exec, so
// that a program the traced one starts cannot write to it.
//
// Not truncated here: on ext4, emptying a file that has data makes the
// close wait for its new blocks, which costs a run more than all of its
// tracing. The caller cuts off what is left of the old file after its
// first write instead.
File create(const char *path, bool *regular, int64_t *size)
{
    *regular = false;
    *size = 0;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return kNoFile;
    struct stat info = {};
    // Writes to a terminal wait as usual; a regular file never waits.
    const bool usable = fstat(fd, &info) == 0 &&
                        (S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0));
    if (!usable) {
        close(fd);
        return kNoFile;
    }
    if (S_ISREG(info.st_mode)) {
        *regular = true;
        *size = info.st_size;
    }
    return fd;
}

} // namespace

File openLog(bool *regular, int64_t *size)
{
    const char *path = setting("GPIO_TRACE_FILE");
    return path != nullptr ? create(path, regular, size) : kNoFile;
}

File openWaveform(int64_t *size)
{
    const char *path = setting("GPIO_TRACE_FILE");
    char vcd[PATH_MAX];
    const int length = path != nullptr ? std::snprintf(vcd, sizeof vcd, "%s.vcd", path) : -1;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof vcd)
        return kNoFile;
    bool regular = false;
    const File file = create(vcd, &regular, size);
    if (file != kNoFile && !regular) {
        closeFile(file);
        return kNoFile;
    }
    return file;
}

bool writeAll(File file, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(static_cast<int>(file), bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool cutAt(File file, int64_t size)
{
    return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

void closeFile(File file)
{
    close(static_cast<int>(file));
}

void afterFork(void (*child)())
{
    pthread_atfork(nullptr, nullptr, child);
}

SavedError::SavedError() : number(errno) {}

void SavedError::restore() const
{
    errno = number;
}

} // namespace trace_os
