// Why a call failed, for GPIO_DEBUG: see gpio_debug.h.
#include "gpio_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpio_status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <fcntl.h>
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
    static char text[32];
    snprintf(text, sizeof text, "cannot open it (error %lu)", static_cast<unsigned long>(GetLastError()));
    return text;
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

// Whether a file that does not exist yet would be made in /dev, where only
// devices belong ("/dev/stdout" when no such link exists, a typo of one).
bool wouldLandInDev(const char *path)
{
    char folder[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return false;
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof folder)
        return false;
    memcpy(folder, path, length);
    folder[length] = '\0';
    char resolved[PATH_MAX];
    if (realpath(folder, resolved) == nullptr)
        return false;
    return strcmp(resolved, "/dev") == 0 || strncmp(resolved, "/dev/", 5) == 0;
}

Sink openFile(const char *path)
{
    // O_APPEND: each line lands whole at the end, whatever other threads,
    // processes or the tracing library write to the same file.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    const int fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    if (wouldLandInDev(path)) {
        errno = ENOENT;
        return kNoSink;
    }
    return open(path, flags | O_CREAT, 0666);
}

const char *lastError()
{
    return errno == ENOENT ? "no such file, and none is made in /dev" : strerror(errno);
}

void put(Sink to, const char *bytes, size_t size)
{
    // A short or failed write loses the line, never the caller's call.
    while (size > 0) {
        const ssize_t n = write(to, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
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
    if (sink == kNoSink) {
        // Said once, where the user looks, and then nothing more. A path
        // too long for the line is cut, so that the reason stays.
        const char *reason = lastError();
        const char *path = colon + 1;
        const size_t length = strlen(path);
        constexpr size_t kShown = kLine / 2;
        char line[kLine];
        const int n = snprintf(line, sizeof line, "# libgpio %s: GPIO_DEBUG: %.*s%s: %s\n", library,
                               static_cast<int>(length < kShown ? length : kShown), path,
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
    for (char *c = reasons + reasonsLength; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
    }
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
#ifdef _WIN32
    if (sink != kNoSink && sink != GetStdHandle(STD_ERROR_HANDLE))
        CloseHandle(sink);
#else
    if (sink > STDERR_FILENO)
        close(sink);
#endif
    sink = kNoSink;
    level = kUnread;
    __atomic_store_n(&quiet, false, __ATOMIC_RELAXED);
    reasonsLength = 0;
    scanning = false;
    meant = nullptr;
}

} // namespace gpio::debug
