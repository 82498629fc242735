// Why a call failed, for GPIO_DEBUG: see gpio_debug.h.
#include "gpio_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpio_logfile.h"
#include "gpio_status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gpio::debug
{

namespace
{

enum Level { kUnread, kOff, kErrors, kAll };

#ifdef _WIN32
using Sink = HANDLE;
const Sink kNoSink = INVALID_HANDLE_VALUE;
#else
using Sink = int;
constexpr Sink kNoSink = -1;
#endif

// The library's lock guards all of these.
Level level = kUnread;
Sink sink = kNoSink;
// The sink is a file of the library's own, closed when the setting is read
// again (whatever its number: it may be 0 where standard input was closed).
bool ownSink = false;
// A line stays below what a pipe takes in one piece.
constexpr size_t kLine = 1024;
char reasons[kLine / 2];
size_t reasonsLength = 0;
// A scan is under way, and its line may be written.
bool scanning = false;
// The call's own words for its status, or nullptr.
const char *meant = nullptr;

// One word of a setting: [begin, end).
bool is(const char *begin, const char *end, const char *word)
{
    const size_t length = strlen(word);
    return static_cast<size_t>(end - begin) == length && memcmp(begin, word, length) == 0;
}

#ifdef _WIN32
constexpr size_t kSetting = 1024;

// GPIO_DEBUG, or null where it is unset, empty or too long to hold.
const char *setting(char (&buffer)[kSetting])
{
    const DWORD n = GetEnvironmentVariableA("GPIO_DEBUG", buffer, kSetting);
    return n > 0 && n < kSetting ? buffer : nullptr;
}

Sink standardError()
{
    return GetStdHandle(STD_ERROR_HANDLE);
}

Sink openFile(const char *path)
{
    // Appending only: every write lands at the end, whoever else writes.
    return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const char *lastError()
{
    return gpio::logfile::reason(GetLastError());
}

void put(Sink to, const char *bytes, size_t size)
{
    DWORD written = 0;
    if (to != nullptr && to != INVALID_HANDLE_VALUE)
        WriteFile(to, bytes, static_cast<DWORD>(size), &written, nullptr);
}
#else
// In a set-user-ID program the setting counts as unset: whoever starts it
// must not choose a file that it writes with its rights.
const char *setting()
{
    return secure_getenv("GPIO_DEBUG");
}

Sink standardError()
{
    return STDERR_FILENO;
}

// Opened by the rule every file named for lines follows (gpio_logfile.h):
// never waited for, never made in /dev. A regular file is read-locked, so
// that a trace that starts on it adds to it instead of cutting it.
gpio::logfile::Opened opened;
// The lock was held by a trace writing the file's first lines: taken
// before the next line goes in, so that the trace's cut cannot take it.
bool lockWanted = false;
// Whether a line has waited for it already: a tracer that holds the file
// longer than one wait is stuck, and no later line waits for it again, but
// each still tries once.
bool lockWaited = false;
// It opened, but is of a kind that no line goes to (a disk, say).
bool wrongKind = false;

Sink openFile(const char *path)
{
    // O_APPEND: each line lands whole at the end, whatever other threads,
    // processes or the tracing library write to the same file.
    opened = gpio::logfile::open(path, O_APPEND);
    if (opened.fd < 0)
        return kNoSink;
    struct stat info = {};
    wrongKind = fstat(opened.fd, &info) != 0 ||
                !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    if (wrongKind) {
        close(opened.fd);
        return kNoSink;
    }
    lockWaited = false;
    lockWanted = S_ISREG(info.st_mode) && opened.readable &&
                 gpio::logfile::lock(opened.fd, F_RDLCK) == gpio::logfile::Locked::kHeld;
    return opened.fd;
}

const char *lastError()
{
    return wrongKind ? "not a file, a terminal or a FIFO" : gpio::logfile::reason(opened);
}

void put(Sink to, const char *bytes, size_t size)
{
    if (to == sink && lockWanted) {
        const gpio::logfile::Locked locked =
            lockWaited ? gpio::logfile::lock(to, F_RDLCK) : gpio::logfile::waitToShare(to);
        lockWaited = true;
        lockWanted = locked == gpio::logfile::Locked::kHeld;
    }
    // A short or failed write loses the line, never the caller's call, nor
    // the program (no SIGPIPE from a reader that has gone).
    gpio::logfile::writeAll(to, bytes, size);
}
#endif

void readSetting(const char *library)
{
#ifdef _WIN32
    char buffer[kSetting];
    const char *value = setting(buffer);
#else
    const char *value = setting();
#endif
    level = kOff;
    if (value == nullptr || value[0] == '\0')
        return;
    const char *colon = strchr(value, ':');
    const char *end = colon != nullptr ? colon : value + strlen(value);
    if (is(value, end, "0"))
        return;
    // Any other word asks for something: the failures, at the least.
    level = is(value, end, "2") || is(value, end, "all") ? kAll : kErrors;
    if (colon == nullptr || colon[1] == '\0') {
        sink = standardError();
        return;
    }
    sink = openFile(colon + 1);
    ownSink = sink != kNoSink;
    if (!ownSink) {
        // Said once, where the user looks, and then nothing more. A path
        // too long for the line is cut, so that the reason stays.
        const char *reason = lastError();
        const size_t length = strlen(colon + 1);
        constexpr size_t kShown = kLine / 2;
        // Control characters shown as '?', so that the line stays one.
        char path[kShown + 1];
        const size_t kept = length < kShown ? length : kShown;
        memcpy(path, colon + 1, kept);
        path[kept] = '\0';
        showControls(path);
        char line[kLine];
        const int n = snprintf(line, sizeof line, "# libgpio %s: GPIO_DEBUG: %s%s: %s\n", library, path,
                               length < kShown ? "" : "...", reason);
        if (n > 0)
            put(standardError(), line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : 0);
        level = kOff;
    }
}

// What a status means, in a few words ("device gone").
const char *meaning(uint32_t status)
{
    switch (status) {
    case GPIO_ERR_NULL_POINTER:
        return "null pointer";
    case GPIO_ERR_NO_INTERFACE:
        return "no such interface";
    case GPIO_ERR_ALREADY_OPEN:
        return "already open";
    case GPIO_ERR_BAD_HANDLE:
        return "handle never issued";
    case GPIO_ERR_CLOSED_HANDLE:
        return "handle closed";
    case GPIO_ERR_BAD_PORT:
        return "no such port";
    case GPIO_ERR_BAD_BIT:
        return "no such bit";
    case GPIO_ERR_INPUT_ONLY:
        return "input-only port";
    case GPIO_ERR_EXHAUSTED:
        return "no handle left";
    case GPIO_ERR_BUSY:
        return "busy";
    case GPIO_ERR_ACCESS_DENIED:
        return "access denied";
    case GPIO_ERR_DEVICE_GONE:
        return "device gone";
    case GPIO_ERR_NO_SUCH_LINE:
        return "no such line";
    case GPIO_ERR_IO:
        return "input/output error";
    case GPIO_ERR_BAD_MAP:
        return "bad port map";
    default:
        return "unknown status";
    }
}

bool succeeded(const trace::Call &call)
{
    return call.status == GPIO_OK || (call.entry == gpio::entries::kBitTest && call.status == GPIO_BIT_SET);
}

// A scan that found nothing: said at level 1 too.
bool foundNothing(const trace::Call &call)
{
    return call.entry == gpio::entries::kScan && call.status == GPIO_OK && call.returned == 0;
}

// One more reason, joined to those before it.
void add(const char *format, va_list args)
{
    const char *separator = reasonsLength > 0 ? "; " : "";
    const size_t room = sizeof reasons - reasonsLength;
    const int lead = snprintf(reasons + reasonsLength, room, "%s", separator);
    if (lead < 0 || static_cast<size_t>(lead) >= room)
        return;
    const int n = vsnprintf(reasons + reasonsLength + lead, room - lead, format, args);
    if (n < 0)
        return;
    // A name from outside (a chip's label, a file's) cannot break the line.
    showControls(reasons + reasonsLength);
    // What did not fit is cut, and the cut shown.
    const size_t added = static_cast<size_t>(lead) + static_cast<size_t>(n);
    if (added >= room) {
        reasonsLength = sizeof reasons - 1;
        snprintf(reasons + reasonsLength - 3, 4, "...");
    } else {
        reasonsLength += added;
    }
}

} // namespace

void showControls(char *text)
{
    for (char *c = text; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
    }
}

// printf's formats, checked by the compiler where why is called.
void why(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    if (level == kOff)
        return;
    va_list args;
    va_start(args, format);
    add(format, args);
    va_end(args);
}

void saw(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    if (!scanning)
        return;
    va_list args;
    va_start(args, format);
    add(format, args);
    va_end(args);
}

void means(const char *words)
{
    if (level != kOff)
        meant = words;
}

bool looking()
{
    return scanning;
}

void beginScan(const char *library)
{
    scanning = wanted(library);
}

bool quiet = false;

uint32_t report(const char *library, const trace::Call &call)
{
    wanted(library);
    const bool wanted = level == kAll || (level == kErrors && (!succeeded(call) || foundNothing(call)));
    if (wanted) {
        char bytes[kLine];
        trace::Text line(bytes, sizeof bytes - 1);
        line.add("# libgpio %s: ", library);
        trace::describeCall(call, line);
        trace::describeAnswer(call, line);
        if (!succeeded(call))
            line.add(" (%s)", meant != nullptr ? meant : meaning(call.status));
        if (reasonsLength > 0)
            line.add(": %.*s", static_cast<int>(reasonsLength), reasons);
        bytes[line.size()] = '\n';
        put(sink, bytes, line.size() + 1);
    }
    reasonsLength = 0;
    scanning = false;
    meant = nullptr;
    return call.status;
}

bool wanted(const char *library)
{
    if (level == kUnread) {
        readSetting(library);
        __atomic_store_n(&quiet, level == kOff, __ATOMIC_RELAXED);
    }
    return level != kOff;
}

void reread()
{
    if (ownSink) {
#ifdef _WIN32
        CloseHandle(sink);
#else
        close(sink);
#endif
    }
    sink = kNoSink;
    ownSink = false;
#ifndef _WIN32
    lockWanted = false;
#endif
    level = kUnread;
    __atomic_store_n(&quiet, false, __ATOMIC_RELAXED);
    reasonsLength = 0;
    scanning = false;
    meant = nullptr;
}

} // namespace gpio::debug
