// A libgpio that stands in front of another one: each of the eight calls
// goes on to the real library unchanged, comes back unchanged, and is
// recorded on its way (record.h). Tracing never gets in the way: a trace
// file that cannot be written is given up in silence, and an entry point
// that the real library lacks answers GPIO_ERR_IO.
//
// Settings, read at the first call:
//   GPIO_TRACE_LIBRARY  the real library; by default libgpio-real.so.1
//                       (gpio-real.dll on Windows) beside this one's file
//   GPIO_TRACE_FILE     the text log; the waveform goes to the same name
//                       with ".vcd" added. Unset: nothing is recorded.
#include "gpio.h"
#include "gpio_status.h"
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#if defined(__i386__)
#include "either_convention.h"
#endif
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace
{

using ScanFn = uint32_t(GPIO_CALL *)(uint32_t *);
using OpenFn = uint32_t(GPIO_CALL *)(uint32_t, GPIO_HANDLE *);
using ByteFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE, char, uint8_t);
using InputFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE, char, uint8_t *);
using CloseFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE);

const char *const kSymbols[trace::kEntries] = {
    "GPIO_ScanInterface", "GPIO_OpenInterface", "GPIO_Output",  "GPIO_BitSet",
    "GPIO_BitReset",      "GPIO_Input",         "GPIO_BitTest", "GPIO_CloseInterface",
};

// What an entry point that the real library lacks answers.
constexpr uint32_t kMissing = GPIO_ERR_IO;

// What has been recorded is held, and written out by the first call this
// long (in microseconds) after the last write, by every close, when a
// buffer is full, and when the program exits.
constexpr uint64_t kFlushAfter = 10000;

// The real library's entry points, by trace::Entry; null where it has none.
void *real[trace::kEntries];
bool started = false;
uint64_t firstTick; // now() at the first call
uint64_t lastFlush; // microseconds since the first call
char realName[512]; // the real library, as the log's first line names it
trace::Waveform waveform;

// Set while this thread is inside a call to the real library. A library
// that calls an entry point of its own may reach this one again through
// the global scope: such a call goes straight on, unrecorded, rather than
// wait for the lock that its own thread holds.
#if defined(__ELF__)
// The library is loaded with the program, or by dlopen into the room the
// loader keeps for that: no lookup of the variable through the loader.
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool inside = false;

// Keeps a name for the log's first line, with anything that could break
// the line shown as '?'.
void nameReal(const char *name)
{
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < sizeof realName; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        realName[i] = c < 0x20 || c == 0x7f ? '?' : name[i];
    }
    realName[i] = '\0';
}

#ifdef _WIN32

SRWLOCK lock = SRWLOCK_INIT;

void takeLock()
{
    AcquireSRWLockExclusive(&lock);
}
bool tryLock()
{
    return TryAcquireSRWLockExclusive(&lock) != 0;
}
void dropLock()
{
    ReleaseSRWLockExclusive(&lock);
}

uint64_t now()
{
    LARGE_INTEGER tick;
    QueryPerformanceCounter(&tick);
    return static_cast<uint64_t>(tick.QuadPart);
}

uint64_t microsSinceFirst(uint64_t tick)
{
    LARGE_INTEGER rate;
    QueryPerformanceFrequency(&rate);
    const uint64_t elapsed = tick - firstTick;
    const uint64_t perSecond = static_cast<uint64_t>(rate.QuadPart);
    return elapsed / perSecond * 1000000 + elapsed % perSecond * 1000000 / perSecond;
}

// A setting, or false when it is unset, empty or too long.
bool setting(const wchar_t *name, wchar_t *value, DWORD size)
{
    const DWORD n = GetEnvironmentVariableW(name, value, size);
    return n > 0 && n < size;
}

HMODULE self()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&self), &module);
    return module;
}

HMODULE loadReal()
{
    wchar_t path[MAX_PATH + 32];
    if (!setting(L"GPIO_TRACE_LIBRARY", path, MAX_PATH)) {
        const DWORD n = GetModuleFileNameW(self(), path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return nullptr;
        wchar_t *slash = wcsrchr(path, L'\\');
        wcscpy(slash != nullptr ? slash + 1 : path, L"gpio-real.dll");
    }
    char name[sizeof realName];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, name, sizeof name, nullptr, nullptr) > 0)
        nameReal(name);
    // A full path: let the real DLL find its own DLLs beside it.
    const bool full = path[0] == L'\\' || (path[0] != 0 && path[1] == L':');
    HMODULE module = LoadLibraryExW(path, nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    // The name may lead back here (gpio.dll is this DLL's own name):
    // forwarding to itself would never end.
    if (module != nullptr && module == self()) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

// A DLL exports each function under its plain name (cdecl, or stdcall with
// the decoration removed), or as stdcall names it: GPIO_Output@12 as
// mingw-w64 does, _GPIO_Output@12 as Microsoft's tools do.
void *symbol(HMODULE module, int entry)
{
    if (FARPROC plain = GetProcAddress(module, kSymbols[entry]))
        return reinterpret_cast<void *>(plain);
    // The bytes of arguments a stdcall function removes: one word each.
    static const int kBytes[trace::kEntries] = {4, 8, 12, 12, 12, 12, 12, 4};
    char decorated[64];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", kSymbols[entry], kBytes[entry]);
    if (FARPROC mingw = GetProcAddress(module, decorated + 1))
        return reinterpret_cast<void *>(mingw);
    return reinterpret_cast<void *>(GetProcAddress(module, decorated));
}

using Handle = HANDLE;
const Handle kNoFile = INVALID_HANDLE_VALUE;

// Disk files and character devices only. The handle is not inherited by
// child processes.
Handle create(const wchar_t *path, int64_t *before)
{
    *before = 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK &&
        GetFileType(file) != FILE_TYPE_CHAR) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool writeOut(Handle file, const char *bytes, size_t size)
{
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool cutAt(Handle, int64_t)
{
    return true; // CREATE_ALWAYS has emptied it
}

void closeFile(Handle file)
{
    CloseHandle(file);
}

// The caller's error values, kept across the recording.
struct SavedError {
    DWORD last = GetLastError();
    int number = errno;
    void restore() const
    {
        errno = number;
        SetLastError(last);
    }
};

#else

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

void takeLock()
{
    pthread_mutex_lock(&lock);
}
bool tryLock()
{
    return pthread_mutex_trylock(&lock) == 0;
}
void dropLock()
{
    pthread_mutex_unlock(&lock);
}

uint64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000U + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t microsSinceFirst(uint64_t tick)
{
    return (tick - firstTick) / 1000;
}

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

void *loadReal()
{
    Dl_info mine{};
    if (!self(&mine))
        return nullptr;
    const char *chosen = setting("GPIO_TRACE_LIBRARY");
    char beside[PATH_MAX];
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
    nameReal(chosen);
    void *library = dlopen(chosen, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    // The name may lead back here (libgpio.so.1 is this library's own
    // name): forwarding to itself would never end.
    Dl_info found{};
    void *any = dlsym(library, "GPIO_ScanInterface");
    if (any != nullptr && dladdr(any, &found) != 0 && found.dli_fbase == mine.dli_fbase) {
        dlclose(library);
        return nullptr;
    }
    return library;
}

void *symbol(void *library, int entry)
{
    void *found = dlsym(library, kSymbols[entry]);
    Dl_info where{};
    Dl_info mine{};
    // One that the real library lacks may still be found in the libraries
    // it needs, this one among them.
    if (found != nullptr && self(&mine) && dladdr(found, &where) != 0 && where.dli_fbase == mine.dli_fbase)
        return nullptr;
    return found;
}

using Handle = int;
const Handle kNoFile = -1;

// Regular files and character devices (a terminal, /dev/null) only: a FIFO
// would block the open until a reader came, and a pipe or socket whose
// reader has gone would raise SIGPIPE in the program. Close-on-exec, so
// that a program the traced one starts cannot write to it.
//
// Not truncated here: on ext4, emptying a file that has data makes the
// close wait for its new blocks, which costs a run more than all of its
// tracing. The first write cuts off what is left of the old file instead.
Handle create(const char *path, int64_t *before)
{
    *before = 0;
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
    if (S_ISREG(info.st_mode))
        *before = info.st_size;
    return fd;
}

bool writeOut(Handle fd, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool cutAt(Handle fd, int64_t size)
{
    return ftruncate(fd, size) == 0;
}

void closeFile(Handle fd)
{
    close(fd);
}

struct SavedError {
    int number = errno;
    void restore() const { errno = number; }
};

#endif

// A trace file and what is waiting to go into it.
struct File {
    Handle handle = kNoFile;
    int64_t before = 0; // its size when opened, until the first write cuts it
    int64_t written = 0;
    size_t held = 0;
    char buffer[4096]; // a whole exerciser run fits
};
File logFile;
File vcdFile;

bool recording()
{
    return logFile.handle != kNoFile || vcdFile.handle != kNoFile;
}

// Writes what is held; the first failure gives the file up.
void flush(File &file)
{
    if (file.handle == kNoFile || file.held == 0)
        return;
    bool ok = writeOut(file.handle, file.buffer, file.held);
    file.written += static_cast<int64_t>(file.held);
    file.held = 0;
    if (ok && file.before > file.written)
        ok = cutAt(file.handle, file.written);
    file.before = 0;
    if (!ok) {
        closeFile(file.handle);
        file.handle = kNoFile;
    }
}

void hold(File &file, const trace::Text &text)
{
    if (file.handle == kNoFile)
        return;
    if (file.held + text.size() > sizeof file.buffer)
        flush(file);
    if (file.handle != kNoFile && text.size() <= sizeof file.buffer) {
        std::memcpy(file.buffer + file.held, text.bytes(), text.size());
        file.held += text.size();
    }
}

void flushAll()
{
    flush(logFile);
    flush(vcdFile);
}

// Set once the exit has written out what was held: a call after that (from
// another exit handler, say) is written out at once.
bool exiting = false;

// At exit, whatever is still held goes out; unless another thread is in
// the middle of a call, which may never end and must not hold up the exit.
struct AtExit {
    AtExit() = default;
    AtExit(const AtExit &) = delete;
    AtExit &operator=(const AtExit &) = delete;
    ~AtExit()
    {
        if (!tryLock())
            return;
        const SavedError saved;
        flushAll();
        exiting = true;
        dropLock();
        saved.restore();
    }
} atExit;

void openFiles()
{
#ifdef _WIN32
    wchar_t path[MAX_PATH + 8];
    if (!setting(L"GPIO_TRACE_FILE", path, MAX_PATH))
        return;
    logFile.handle = create(path, &logFile.before);
    wcscat(path, L".vcd");
    vcdFile.handle = create(path, &vcdFile.before);
#else
    const char *path = setting("GPIO_TRACE_FILE");
    if (path == nullptr)
        return;
    logFile.handle = create(path, &logFile.before);
    char vcd[PATH_MAX];
    const int length = std::snprintf(vcd, sizeof vcd, "%s.vcd", path);
    if (length > 0 && static_cast<size_t>(length) < sizeof vcd)
        vcdFile.handle = create(vcd, &vcdFile.before);
#endif
}

// Loads the real library and opens the trace files, once, at the first
// call, with the lock held.
void start(uint64_t tick)
{
    started = true;
    firstTick = tick;
    auto library = loadReal();
    if (library != nullptr) {
        for (int i = 0; i < trace::kEntries; ++i)
            real[i] = symbol(library, i);
    }
    openFiles();
    if (!recording())
        return;
    char buffer[1024];
    trace::Text first(buffer, sizeof buffer);
    first.add("# real library: %s%s\n", realName, library != nullptr ? "" : " (could not be loaded)");
    hold(logFile, first);
    char declarations[4096];
    trace::Text header(declarations, sizeof declarations);
    waveform.header(header);
    hold(vcdFile, header);
}

// One call on its way through. The lock is held from the call's start to
// the end of its record, so that the log has the calls in the order in
// which the real library saw them. Nested inside a call to the real
// library, it does nothing.
class Passage
{
  public:
    Passage() : outer(!inside)
    {
        if (!outer)
            return;
        const SavedError saved;
        takeLock();
        const uint64_t tick = now();
        // Set before the real library is loaded: its start-up code may call.
        inside = true;
        if (!started)
            start(tick);
        call.micros = microsSinceFirst(tick);
        saved.restore();
    }
    ~Passage()
    {
        if (!outer)
            return;
        inside = false;
        const SavedError saved;
        if (recording()) {
            char line[256];
            trace::Text text(line, sizeof line);
            trace::describe(call, text);
            hold(logFile, text);
            char changes[1024];
            trace::Text wave(changes, sizeof changes);
            waveform.add(call, wave);
            hold(vcdFile, wave);
            if (exiting || call.entry == trace::kClose || call.micros - lastFlush >= kFlushAfter) {
                flushAll();
                lastFlush = call.micros;
            }
        }
        dropLock();
        saved.restore();
    }
    Passage(const Passage &) = delete;
    Passage &operator=(const Passage &) = delete;

    trace::Call call{};

  private:
    bool outer;
};

// Passes the call to the real library's function for call.entry, or
// answers for one it lacks. Called once the passage has begun: before the
// first call's passage has loaded the real library, there is none to take.
template <typename Function, typename... Args> uint32_t pass(trace::Call &call, Args... args)
{
    const auto function = reinterpret_cast<Function>(real[call.entry]);
    call.answered = function != nullptr;
    if (!call.answered)
        return call.status = kMissing;
#if defined(_WIN32) && defined(__i386__)
    // A 32-bit Windows DLL may be cdecl or stdcall, and its plain export
    // names do not say which: the exerciser's thunk is right for either.
    return call.status = either_convention::call(function, args...);
#else
    return call.status = function(args...);
#endif
}

// The four calls that take a handle, a port and a byte.
uint32_t forward(trace::Entry entry, GPIO_HANDLE handle, char port, uint8_t arg)
{
    Passage passage;
    trace::Call &call = passage.call;
    call.entry = entry;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.arg = arg;
    return pass<ByteFn>(call, handle, port, arg);
}

} // namespace

extern "C" {

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kScan;
    call.pointerGiven = count != nullptr;
    if (pass<ScanFn>(call, count) == 0 && count != nullptr)
        call.returned = *count;
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kOpen;
    call.index = index;
    call.pointerGiven = handle != nullptr;
    if (pass<OpenFn>(call, index, handle) == 0 && handle != nullptr)
        call.returned = reinterpret_cast<uintptr_t>(*handle);
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    return forward(trace::kOutput, handle, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return forward(trace::kBitSet, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return forward(trace::kBitReset, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kInput;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.pointerGiven = value != nullptr;
    if (pass<InputFn>(call, handle, port, value) == 0 && value != nullptr)
        call.returned = *value;
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return forward(trace::kBitTest, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kClose;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    return pass<CloseFn>(call, handle);
}

} // extern "C"
