// The tracing libgpio's system layer on POSIX: see os.h.
#include "os.h"

#include "gpio_entries.h"
#include "gpio_logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace gpio::trace::os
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

// Where the link at path leads: path becomes its target, relative to the
// link's folder. False where path is no link (or the target is too long).
bool followLink(char *path, size_t size)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    const size_t folder = target[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    if (folder + static_cast<size_t>(n) >= size)
        return false;
    std::memcpy(path + folder, target, static_cast<size_t>(n) + 1);
    return true;
}

// What marks a tracing library, whichever build it is: an ELF note, which
// the loader maps with the library, so that the tracer can be known once it
// is loaded, and which exports nothing.
struct Note {
    uint32_t nameSize;
    uint32_t descSize;
    uint32_t type;
    char name[8];
    char desc[8];
};
constexpr uint32_t kNoteType = 1;
__attribute__((section(".note.gpio-trace"), used, aligned(4)))
const Note kTracerNote = {sizeof "gpio", sizeof(Note::desc), kNoteType, "gpio", "tracer"};

bool isTracerNote(const char *bytes, size_t size)
{
    size_t at = 0;
    while (at + 12 <= size) {
        uint32_t head[3];
        std::memcpy(head, bytes + at, sizeof head);
        const size_t name = (head[0] + 3U) & ~size_t{3};
        const size_t desc = (head[1] + 3U) & ~size_t{3};
        if (at + 12 + name + desc > size)
            return false;
        if (head[0] == kTracerNote.nameSize && head[1] == kTracerNote.descSize && head[2] == kNoteType &&
            std::memcmp(bytes + at + 12, kTracerNote.name, sizeof kTracerNote.name) == 0 &&
            std::memcmp(bytes + at + 12 + name, kTracerNote.desc, sizeof kTracerNote.desc) == 0)
            return true;
        at += 12 + name + desc;
    }
    return false;
}

struct Search {
    const link_map *library;
    bool tracer;
};

int searchNotes(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    if (info->dlpi_addr != search->library->l_addr || info->dlpi_name == nullptr ||
        std::strcmp(info->dlpi_name, search->library->l_name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_NOTE &&
            isTracerNote(reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr), segment.p_filesz))
            search->tracer = true;
    }
    return 1;
}

// Whether a loaded library is a tracing library: this one, a copy of it,
// or another build.
bool isTracer(void *library)
{
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return false;
    Search search{map, false};
    dl_iterate_phdr(searchNotes, &search);
    return search.tracer;
}

} // namespace

void *loadReal(const char **name, const char **why, bool *tracer)
{
    // The default's name, which *name may point to. Written by the one call,
    // the tracer's first, under its lock.
    static char beside[PATH_MAX];
    Dl_info mine{};
    *name = "";
    *why = "";
    *tracer = false;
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
    if (library == nullptr) {
        // The loader's words, without the name asked for that they start
        // with where they do: the log's line names it already.
        const char *error = dlerror();
        const size_t length = std::strlen(chosen);
        if (error != nullptr && std::strncmp(error, chosen, length) == 0 &&
            std::strncmp(error + length, ": ", 2) == 0)
            error += length + 2;
        *why = error != nullptr ? error : "";
        return nullptr;
    }
    // The name may lead back here (libgpio.so.1 is this library's own
    // name), or to another tracing library.
    if (isTracer(library)) {
        *tracer = true;
        dlclose(library);
        return nullptr;
    }
    return library;
}

void *symbol(void *library, int entry)
{
    void *found = dlsym(library, gpio::entries::named(entry).name);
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

// Whether a folder, with its links resolved, is this process's list of
// descriptors: /proc/<pid>/fd, or a thread's /proc/<pid>/task/<tid>/fd.
bool ownDescriptors(const char *folder)
{
    char own[64];
    const int length = std::snprintf(own, sizeof own, "/proc/%ld/", static_cast<long>(getpid()));
    if (length <= 0 || std::strncmp(folder, own, static_cast<size_t>(length)) != 0)
        return false;
    const char *rest = folder + length;
    if (std::strncmp(rest, "task/", 5) == 0) {
        rest += 5;
        if (*rest < '0' || *rest > '9')
            return false;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
        if (*rest != '/')
            return false;
        ++rest;
    }
    return std::strcmp(rest, "fd") == 0;
}

// Where a log's name leads: its folder, and with links, link by link.
struct Place {
    int descriptor = -1; // one of this process's: /dev/stdout, /dev/fd/1, /proc/self/fd/1
    bool device = false; // it lies in /dev or /proc, or a link on the way does
};

Place place(const char *path, bool links)
{
    Place where;
    char current[PATH_MAX];
    if (std::snprintf(current, sizeof current, "%s", path) >= static_cast<int>(sizeof current))
        return where;
    // As many links as the system follows itself.
    for (int hops = 0; hops <= 40; ++hops) {
        char folder[PATH_MAX];
        const char *slash = std::strrchr(current, '/');
        const char *name = slash != nullptr ? slash + 1 : current;
        const size_t length = slash == nullptr   ? 0
                              : slash == current ? 1
                                                 : static_cast<size_t>(slash - current);
        if (length == 0) {
            std::strcpy(folder, ".");
        } else {
            std::memcpy(folder, current, length);
            folder[length] = '\0';
        }
        char resolved[PATH_MAX];
        if (realpath(folder, resolved) == nullptr)
            return where;
        const bool proc = std::strncmp(resolved, "/proc/", 6) == 0;
        if (gpio::logfile::inDevices(resolved))
            where.device = true;
        char *end = nullptr;
        const long number = std::strtol(name, &end, 10);
        if (proc && name[0] >= '0' && name[0] <= '9' && *end == '\0' && number <= INT_MAX &&
            ownDescriptors(resolved)) {
            where.descriptor = static_cast<int>(number);
            return where;
        }
        if (!links || !followLink(current, sizeof current))
            return where;
    }
    where.device = true;
    return where;
}

// Regular files and character devices (a terminal, /dev/null) only: a log
// and its waveform are files to read back, which a FIFO, a pipe or a socket
// is not.
bool usable(int fd, struct stat *info)
{
    return fstat(fd, info) == 0 && (S_ISREG(info->st_mode) || S_ISCHR(info->st_mode));
}

// Trace files are opened close-on-exec, so that a program the traced one
// starts cannot write to them, and not truncated: on ext4, emptying a file
// that has data makes the close wait for its new blocks, which costs a run
// more than all of its tracing. The first writer cuts off what is left of
// the old file after its first write instead.

// A lock on the whole log, held by each process that traces into it: a
// write lock by the first while it writes its first lines and cuts the
// file, read locks by all from then on (and by every GPIO_DEBUG that writes
// to it). Where the file system has no locks, or the file cannot be opened
// for reading (which a read lock needs), each process counts as the first,
// as if it were alone.
using gpio::logfile::Locked;

// Of this library's own open file, which waits as usual.
bool addToEnd(int fd)
{
    return fcntl(fd, F_SETFL, O_APPEND) == 0;
}

// A log that is one of the program's descriptors, written through it.
Log throughDescriptor(int descriptor)
{
    Log log;
    // At the offset its other writers share: opened anew, it would start
    // at offset 0 and the two would write over each other. Its flags are
    // the program's, and stay as they are.
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return log;
    struct stat info = {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || !usable(fd, &info)) {
        close(fd);
        return log;
    }
    log.file = fd;
    return log;
}

} // namespace

Log openLog()
{
    Log log;
    const char *path = setting("GPIO_TRACE_FILE");
    if (path == nullptr)
        return log;
    // The links on the way are followed only where there are any.
    Place where = place(path, false);
    int noLink = O_NOFOLLOW;
    gpio::logfile::Opened opened;
    for (;;) {
        if (where.descriptor >= 0)
            return throughDescriptor(where.descriptor);
        // On a device, or in /dev or /proc: added to, never cut, nothing
        // beside. Never made in /dev, never waited for (a FIFO).
        opened = gpio::logfile::open(path, noLink | (where.device ? O_APPEND : 0));
        if (opened.fd >= 0 || opened.error != ELOOP || noLink == 0)
            break;
        where = place(path, true);
        noLink = 0;
    }
    const int fd = opened.fd;
    if (fd < 0)
        return log;
    // Locked before its size is read: another process may have added to
    // it since the open, and ended.
    const Locked first =
        opened.readable && !where.device ? gpio::logfile::lock(fd, F_WRLCK) : Locked::kNoLocks;
    struct stat info = {};
    if (!usable(fd, &info)) {
        close(fd);
        return log;
    }
    log.file = fd;
    if (where.device || !S_ISREG(info.st_mode)) {
        if (first == Locked::kYes)
            gpio::logfile::lock(fd, F_UNLCK); // a device outside /dev: shared as it is
        return log;
    }
    if (first != Locked::kHeld) {
        log.first = true;
        log.size = info.st_size;
        log.waveform = true;
        return log;
    }
    // Another process traces into it: this one adds to its end.
    if (!addToEnd(fd) || gpio::logfile::waitToShare(fd) == Locked::kHeld) {
        close(fd);
        log.file = kNoFile;
    }
    return log;
}

void share(File log)
{
    const int fd = static_cast<int>(log);
    gpio::logfile::lock(fd, F_RDLCK); // at once, without letting go in between
    addToEnd(fd);
}

File openWaveform(int64_t *size)
{
    *size = 0;
    const char *path = setting("GPIO_TRACE_FILE");
    char vcd[PATH_MAX];
    const int length = path != nullptr ? std::snprintf(vcd, sizeof vcd, "%s.vcd", path) : -1;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof vcd)
        return kNoFile;
    struct stat info = {};
    // By the log's rule: never made in /dev, through a link left there.
    const int fd = gpio::logfile::open(vcd, 0).fd;
    if (fd < 0)
        return kNoFile;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return kNoFile;
    }
    *size = info.st_size;
    return fd;
}

bool writeAll(File file, const char *bytes, size_t size)
{
    return gpio::logfile::writeAll(static_cast<int>(file), bytes, size);
}

bool cutAt(File file, int64_t size)
{
    return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

void closeFile(File file)
{
    close(static_cast<int>(file));
}

namespace
{
void (*forked)() = nullptr;
}

void afterFork(void (*child)())
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Stored only where it differs: every call comes here, from any thread.
    if (__atomic_load_n(&forked, __ATOMIC_RELAXED) != child)
        __atomic_store_n(&forked, child, __ATOMIC_RELAXED);
    pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, __atomic_load_n(&forked, __ATOMIC_RELAXED)); });
}

SavedError::SavedError() : number(errno) {}

void SavedError::restore() const
{
    errno = number;
}

} // namespace gpio::trace::os
