// gpio-io: reads, writes, watches and tests the ports of one GPIO interface
// by hand, through the same eight entry points as the exerciser, bound when
// the program loads. One command a run; docs/gpio-io.md and gpio-io(1).
//
// Exit status: 0 done (loopback: every bit ok), 1 the library answered a
// failure, loopback found a fault or the output could not be written, 2 a
// wrong command line, refused before any call into the library.
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpio.h"
#include "gpio_describe.h"
#include "gpio_status.h"
#include "io_environment.h"
// On 32-bit Windows every call below goes through a thunk that is right for a
// cdecl and for a stdcall gpio.dll; elsewhere this changes nothing.
#include "either_convention.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__MINGW32__)
// The C library's own printf or mingw's, whichever the build uses.
#define GPIO_IO_PRINTF __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
#define GPIO_IO_PRINTF __attribute__((format(printf, 1, 2)))
#else
#define GPIO_IO_PRINTF
#endif

#ifndef GPIO_IO_VERSION
#define GPIO_IO_VERSION "unknown"
#endif

namespace gpio::io
{
namespace
{

const char kProgram[] = "gpio-io";

// The bounds of watch's options: a poll at most every millisecond, at least
// every minute; a count that a person or a script can mean.
constexpr uint32_t kMinInterval = 1;
constexpr uint32_t kMaxInterval = 60000;
constexpr uint32_t kDefaultInterval = 10;
constexpr uint32_t kMaxCount = 1000000;

// Our libraries' statuses (include/gpio_status.h) as the README names them:
// a failure is shown as its number with these beside it.
struct Status {
    uint32_t code;
    const char *name;
    const char *meaning;
};
const Status kStatuses[] = {
    {GPIO_ERR_NULL_POINTER, "GPIO_ERR_NULL_POINTER", "a pointer argument is null"},
    {GPIO_ERR_NO_INTERFACE, "GPIO_ERR_NO_INTERFACE", "the interface index is at or past the count"},
    {GPIO_ERR_ALREADY_OPEN, "GPIO_ERR_ALREADY_OPEN", "the interface is open already"},
    {GPIO_ERR_BAD_HANDLE, "GPIO_ERR_BAD_HANDLE", "the library never issued this handle"},
    {GPIO_ERR_CLOSED_HANDLE, "GPIO_ERR_CLOSED_HANDLE", "the handle was closed"},
    {GPIO_ERR_BAD_PORT, "GPIO_ERR_BAD_PORT", "the port letter is not 'A' to 'D'"},
    {GPIO_ERR_BAD_BIT, "GPIO_ERR_BAD_BIT", "the bit number is above 7"},
    {GPIO_ERR_INPUT_ONLY, "GPIO_ERR_INPUT_ONLY", "the port is an input only"},
    {GPIO_ERR_EXHAUSTED, "GPIO_ERR_EXHAUSTED", "every handle value has been issued"},
    {GPIO_ERR_BUSY, "GPIO_ERR_BUSY", "the line is held by the kernel or another program"},
    {GPIO_ERR_ACCESS_DENIED, "GPIO_ERR_ACCESS_DENIED", "no permission to use the GPIO chip"},
    {GPIO_ERR_DEVICE_GONE, "GPIO_ERR_DEVICE_GONE", "the GPIO chip was removed"},
    {GPIO_ERR_NO_SUCH_LINE, "GPIO_ERR_NO_SUCH_LINE", "the chip has no line for that port or bit"},
    {GPIO_ERR_IO, "GPIO_ERR_IO", "any other error the device reported"},
    {GPIO_ERR_BAD_MAP, "GPIO_ERR_BAD_MAP", "the port map cannot be read or names no such line"},
};

// "gpio-io: <what>: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
void failed(const char *what, uint32_t status)
{
    for (const Status &known : kStatuses) {
        if (known.code == status) {
            std::fprintf(stderr, "%s: %s: status %" PRIu32 " (%s: %s)\n", kProgram, what, status, known.name,
                         known.meaning);
            return;
        }
    }
    std::fprintf(stderr, "%s: %s: status %" PRIu32 " (not a status of our libraries)\n", kProgram, what,
                 status);
}

// "gpio-io: <what> '<argument>'[: <why>]" and the way to the help.
int wrongUsage(const char *what, const char *argument, const char *why = nullptr)
{
    std::fprintf(stderr, "%s: %s '%s'%s%s\nTry '%s --help'.\n", kProgram, what, argument,
                 why != nullptr ? ": " : "", why != nullptr ? why : "", kProgram);
    return 2;
}

// A whole number from 0 to `max`: decimal (leading zeros included, never
// octal), 0x-hex or 0b-binary, and nothing else around it.
bool parseNumber(const char *text, uint32_t max, uint32_t *out)
{
    uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        text += 2;
    }
    if (*text == '\0')
        return false;
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        uint32_t digit = 16;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        if (digit >= base)
            return false;
        value = value * base + digit;
        if (value > max)
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool parsePort(const char *text, char *out)
{
    if (text[0] < 'A' || text[0] > 'D' || text[1] != '\0')
        return false;
    *out = text[0];
    return true;
}

// Standard output, checked at every line: a line that cannot be written ends
// the command (a watch whose reader has gone would run for ever), and the
// run then exits 1 once the interface is closed.
struct Output {
    bool closed = false; // standard output was not open at the start
    bool failed = false;
};
Output output;

// printf to standard output, flushed at once so that a reader of a pipe sees
// each value as it comes; false once anything could not be written.
// NOLINTNEXTLINE(cert-dcl50-cpp): C varargs, for the format check
GPIO_IO_PRINTF bool emit(const char *format, ...)
{
    if (output.failed)
        return false;
    if (output.closed) {
        std::fprintf(stderr, "%s: standard output: closed\n", kProgram);
        output.failed = true;
        return false;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stdout, format, args);
    va_end(args);
    if (written < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: standard output: %s\n", kProgram, std::strerror(errno));
        output.failed = true;
        return false;
    }
    return true;
}

bool usage()
{
    return emit("Usage: %s [OPTION]... COMMAND [ARGUMENT]...\n"
                "Read, write, watch and test the ports of a GPIO interface through libgpio.\n"
                "\n"
                "Commands:\n"
                "  count              how many interfaces are attached\n"
                "  list               one line per interface, and what it is where the library\n"
                "                     says\n"
                "  read PORT          the port's value\n"
                "  write PORT VALUE   drive the port with VALUE\n"
                "  set PORT BIT       drive one bit high\n"
                "  clear PORT BIT     drive one bit low\n"
                "  test PORT BIT      read one bit: 1 high, 0 low\n"
                "  watch PORT         the port's value at the start and at each change, with the\n"
                "                     seconds since the start\n"
                "  loopback OUT IN    test a cable from port OUT to port IN bit by bit: walking\n"
                "                     ones and walking zeros on OUT, IN read after each; each bit\n"
                "                     ok, stuck-0, stuck-1 or shorted with others; OUT is left\n"
                "                     at 0x00\n"
                "\n"
                "PORT is A, B, C or D; BIT 0 to 7; VALUE 0 to 255, decimal, 0x-hex or 0b-binary.\n"
                "\n"
                "Options, before or after the command:\n"
                "  -i, --interface N  the interface to open (default 0)\n"
                "      --interval MS  watch: read every MS milliseconds, %" PRIu32 " to %" PRIu32
                " (default %" PRIu32 ")\n"
                "      --count N      watch: stop after N changes, 1 to %" PRIu32 " (default: none)\n"
                "      --json         one JSON object per line\n"
                "  -h, --help         show this help and exit\n"
                "      --version      show the version and exit\n"
                "  --                 what follows is no option\n"
                "\n"
                "loopback: a bit that follows its own OUT bit in every reading is ok; one that\n"
                "reads the same level in every reading is stuck at it; any other is shorted\n"
                "with each OUT bit that, alone high or alone low, moved it.\n"
                "%s"
                "\n"
                "Exit status: 0 done (loopback: every bit ok), 1 the library answered a\n"
                "failure, loopback found a fault or the output could not be written, 2 a wrong\n"
                "command line.\n",
                kProgram, kMinInterval, kMaxInterval, kDefaultInterval, kMaxCount, GPIO_IO_ENVIRONMENT);
}

void protectStandardStreams()
{
#ifndef _WIN32
    // A closed standard descriptor would be handed to the next file the
    // library opens, and our lines would go into it: keep each one taken,
    // by /dev/null, and remember that standard output was not there.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            output.closed = output.closed || fd == 1;
            const int null = open("/dev/null", O_RDWR); // the lowest free number: fd
            if (null > 2)
                close(null);
        }
    }
    // A reader that has gone makes a write fail with EPIPE rather than
    // killing the run before the interface is closed.
    std::signal(SIGPIPE, SIG_IGN);
#else
    output.closed = GetStdHandle(STD_OUTPUT_HANDLE) == nullptr;
#endif
}

// GPIO_DescribeInterface of the loaded library, where it has one: looked up
// by name at run time, since a vendor's gpio.dll does not have it.
GPIO_DESCRIBE_FUNCTION findDescribe()
{
#ifdef _WIN32
    // The module the eight entry points were bound to at load time.
    HMODULE library = GetModuleHandleA("gpio.dll");
    if (library == nullptr)
        return nullptr;
    // Plain, then the names of a stdcall build that decorates them.
    static const char *const kNames[] = {GPIO_DESCRIBE_NAME, GPIO_DESCRIBE_NAME "@12",
                                         "_" GPIO_DESCRIBE_NAME "@12"};
    for (const char *name : kNames) {
        FARPROC found = GetProcAddress(library, name);
        if (found != nullptr)
            return reinterpret_cast<GPIO_DESCRIBE_FUNCTION>(reinterpret_cast<void (*)()>(found));
    }
    return nullptr;
#else
    // Only in the library that the eight were bound to: another one loaded
    // beside it (a vendor's preloaded under another name, ours behind it)
    // would describe interfaces that the scan did not count.
    void *scan = dlsym(RTLD_DEFAULT, "GPIO_ScanInterface");
    Dl_info where{};
    if (scan == nullptr || dladdr(scan, &where) == 0 || where.dli_fname == nullptr)
        return nullptr;
    void *library = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    void *found = dlsym(library, GPIO_DESCRIBE_NAME);
    // Loaded before and kept loaded by the program: this only gives back
    // the reference that dlopen took.
    dlclose(library);
    return reinterpret_cast<GPIO_DESCRIBE_FUNCTION>(found);
#endif
}

uint32_t describe(GPIO_DESCRIBE_FUNCTION function, uint32_t index, char *text, uint32_t size)
{
#ifdef GPIO_EITHER_CONVENTION
    return gpio::convention::call(function, index, text, size);
#else
    return function(index, text, size);
#endif
}

// How many bytes of well-formed UTF-8 start at text (0: none), so that a
// JSON string never carries a byte a parser would refuse.
size_t utf8Length(const unsigned char *text)
{
    const unsigned char c = text[0];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong form
        high = c == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    }
    return length;
}

// A library's text as one plain line, or as the inside of a JSON string:
// control characters, which would break a line or a field, become '?', and
// so, in JSON, does a byte that is not well-formed UTF-8.
void cleanText(const char *text, bool json, char *out, size_t size)
{
    size_t used = 0;
    while (*text != '\0' && used + 5 < size) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7f) {
            out[used++] = '?';
        } else if (json && (c == '"' || c == '\\')) {
            out[used++] = '\\';
            out[used++] = static_cast<char>(c);
        } else if (json && c >= 0x80) {
            const size_t length = utf8Length(reinterpret_cast<const unsigned char *>(text));
            if (length == 0) {
                out[used++] = '?';
            } else {
                std::memcpy(out + used, text, length);
                used += length;
                text += length;
                continue;
            }
        } else {
            out[used++] = static_cast<char>(c);
        }
        ++text;
    }
    out[used] = '\0';
}

// watch's stop request: Ctrl-C or SIGTERM, taken while it waits between
// reads, never in the middle of a call into the library.
#ifdef _WIN32
HANDLE stopEvent = nullptr;
HANDLE closedEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    SetEvent(stopEvent);
    // Windows ends the process when this returns from a close or a log-off:
    // give the watch the time to close the interface first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(closedEvent, 5000);
    return TRUE;
}

void prepareStop()
{
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    closedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Waits `ms`; true when asked to stop.
bool waitOrStop(uint32_t ms)
{
    return WaitForSingleObject(stopEvent, ms) == WAIT_OBJECT_0;
}

void stopped()
{
    SetEvent(closedEvent);
}

// The console takes Ctrl-C on a thread of its own: a stop is seen at the
// next wait whatever a write is doing.
bool writableOrStop()
{
    return false;
}

double seconds()
{
    return static_cast<double>(GetTickCount64()) / 1000.0;
}
#else
sigset_t stopSignals;
volatile sig_atomic_t stopAsked = 0;

void onStop(int)
{
    stopAsked = 1;
}

void prepareStop()
{
    // Blocked for the whole watch and taken by sigtimedwait as the wait
    // itself, so that none is lost between a read and the wait. The handler
    // only serves writableOrStop, the one place they are let through.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action = {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Waits until standard output can take a line, or a stop comes: a reader
// that holds a pipe open without reading would otherwise keep a watch in
// its write, deaf to the signals that end it. A line is shorter than what
// a pipe takes at once once it polls writable.
bool writableOrStop()
{
    sigset_t open;
    sigprocmask(SIG_SETMASK, nullptr, &open);
    sigdelset(&open, SIGINT);
    sigdelset(&open, SIGTERM);
    pollfd out{};
    out.fd = STDOUT_FILENO;
    out.events = POLLOUT;
    for (;;) {
        const int ready = ppoll(&out, 1, nullptr, &open);
        if (stopAsked != 0)
            return true;
        // Ready, or a reader gone or a poll refused: the write will tell.
        if (ready != -1 || errno != EINTR)
            return false;
    }
}

bool waitOrStop(uint32_t ms)
{
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    for (;;) {
        const int got = sigtimedwait(&stopSignals, nullptr, &wait);
        if (got == SIGINT || got == SIGTERM)
            return true;
        if (got == -1 && errno == EAGAIN)
            return false;
        // EINTR: another signal; the rest of the wait is lost, which only
        // shortens one interval.
        if (got == -1 && errno != EINTR)
            return false;
    }
}

void stopped() {}

double seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
#endif

// watch's time stamp: whole milliseconds since the first read.
void stamp(double start, char *out, size_t size)
{
    const double elapsed = seconds() - start;
    const uint64_t ms = elapsed > 0 ? static_cast<uint64_t>(elapsed * 1000.0) : 0;
    std::snprintf(out, size, "%" PRIu64 ".%03u", ms / 1000, static_cast<unsigned>(ms % 1000));
}

enum class Verdict { kOk, kStuck0, kStuck1, kShorted };

// One IN bit's verdict from the 16 readings of a loopback: ones[k] is IN
// with only OUT bit k high, zeros[k] with only OUT bit k low. `with` gets the
// other OUT bits that moved it, for a short.
Verdict judge(const uint8_t ones[8], const uint8_t zeros[8], unsigned bit, uint8_t *with)
{
    const uint8_t mask = static_cast<uint8_t>(1U << bit);
    bool follows = true;
    bool everHigh = false;
    bool everLow = false;
    *with = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const bool one = (ones[k] & mask) != 0;   // should be high only for k == bit
        const bool zero = (zeros[k] & mask) != 0; // should be low only for k == bit
        follows = follows && one == (k == bit) && zero == (k != bit);
        everHigh = everHigh || one || zero;
        everLow = everLow || !one || !zero;
        if (k != bit && (one || !zero))
            *with = static_cast<uint8_t>(*with | (1U << k));
    }
    if (follows)
        return Verdict::kOk;
    // One fault on its own wire explains every reading of a bit that never
    // moves, whatever else is wrong with the cable.
    if (!everHigh)
        return Verdict::kStuck0;
    if (!everLow)
        return Verdict::kStuck1;
    if (*with != 0)
        return Verdict::kShorted;
    // It moved, but no other bit moved it: it missed its own level where it
    // stood alone, and is named for the level it kept there.
    return (ones[bit] & mask) == 0 ? Verdict::kStuck0 : Verdict::kStuck1;
}

const char *verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::kOk:
        return "ok";
    case Verdict::kStuck0:
        return "stuck-0";
    case Verdict::kStuck1:
        return "stuck-1";
    case Verdict::kShorted:
        break;
    }
    return "shorted";
}

// The bits of `set` as "5, 6" (plain) or "5, 6" inside a JSON array.
void bitList(uint8_t set, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (unsigned k = 0; k < 8; ++k) {
        if ((set & (1U << k)) == 0)
            continue;
        const int n = std::snprintf(out + used, size - used, used == 0 ? "%u" : ", %u", k);
        if (n > 0)
            used += static_cast<size_t>(n);
    }
}

enum class Command { kNone, kCount, kList, kRead, kWrite, kSet, kClear, kTest, kWatch, kLoopback };

struct CommandName {
    const char *name;
    Command command;
    int arguments;
    const char *argumentNames[2];
};
const CommandName kCommands[] = {
    {"count", Command::kCount, 0, {}},
    {"list", Command::kList, 0, {}},
    {"read", Command::kRead, 1, {"PORT"}},
    {"write", Command::kWrite, 2, {"PORT", "VALUE"}},
    {"set", Command::kSet, 2, {"PORT", "BIT"}},
    {"clear", Command::kClear, 2, {"PORT", "BIT"}},
    {"test", Command::kTest, 2, {"PORT", "BIT"}},
    {"watch", Command::kWatch, 1, {"PORT"}},
    {"loopback", Command::kLoopback, 2, {"OUT", "IN"}},
};

} // namespace
} // namespace gpio::io

int main(int argc, char **argv)
{
    namespace io = gpio::io;
    io::protectStandardStreams();

    // The command line, wholly checked before the library is called.
    uint32_t index = 0;
    uint32_t interval = io::kDefaultInterval;
    uint32_t count = 0; // 0: no --count, watch until stopped
    bool json = false;
    bool watchOption = false;
    const char *watchOptionName = nullptr;
    const char *words[4] = {};
    int nWords = 0;
    const char *extra = nullptr;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
            if (nWords < 4)
                words[nWords++] = arg;
            else if (extra == nullptr)
                extra = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnd = true;
            continue;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            return io::usage() ? 0 : 1;
        }
        if (std::strcmp(arg, "--version") == 0) {
            return io::emit("%s %s\n", io::kProgram, GPIO_IO_VERSION) ? 0 : 1;
        }
        if (std::strcmp(arg, "--json") == 0) {
            json = true;
            continue;
        }
        // The options that take a value: "-i N", "-iN", "--interface N",
        // "--interface=N", and so on.
        const char *name = arg;
        const char *value = nullptr;
        size_t nameLength = std::strlen(arg);
        if (const char *equals = std::strchr(arg, '='); arg[1] == '-' && equals != nullptr) {
            nameLength = static_cast<size_t>(equals - arg);
            value = equals + 1;
        }
        uint32_t *target = nullptr;
        uint32_t min = 0;
        uint32_t max = 0;
        const char *what = nullptr;
        if (std::strncmp(arg, "-i", 2) == 0 && arg[2] != '\0') {
            target = &index;
            max = UINT32_MAX;
            what = "interface";
            value = arg + 2;
        } else if (std::strcmp(arg, "-i") == 0 ||
                   (nameLength == 11 && std::strncmp(arg, "--interface", nameLength) == 0)) {
            target = &index;
            max = UINT32_MAX;
            what = "interface";
        } else if (nameLength == 10 && std::strncmp(arg, "--interval", nameLength) == 0) {
            target = &interval;
            min = io::kMinInterval;
            max = io::kMaxInterval;
            what = "interval";
        } else if (nameLength == 7 && std::strncmp(arg, "--count", nameLength) == 0) {
            target = &count;
            min = 1;
            max = io::kMaxCount;
            what = "count";
        } else {
            return io::wrongUsage("unknown option", arg);
        }
        if (value == nullptr) {
            if (i + 1 >= argc)
                return io::wrongUsage("option", name, "missing its value");
            value = argv[++i];
        }
        uint32_t number = 0;
        if (!io::parseNumber(value, max, &number) || number < min) {
            char rule[64];
            std::snprintf(rule, sizeof rule, "not a number from %" PRIu32 " to %" PRIu32, min, max);
            return io::wrongUsage(what, value, rule);
        }
        *target = number;
        if (target != &index) {
            watchOption = true;
            watchOptionName = target == &interval ? "--interval" : "--count";
        }
    }
    if (nWords == 0) {
        std::fprintf(stderr, "%s: missing command\nTry '%s --help'.\n", io::kProgram, io::kProgram);
        return 2;
    }
    const io::CommandName *named = nullptr;
    for (const io::CommandName &known : io::kCommands) {
        if (std::strcmp(words[0], known.name) == 0)
            named = &known;
    }
    if (named == nullptr)
        return io::wrongUsage("unknown command", words[0]);
    const io::Command command = named->command;
    const int wanted = named->arguments;
    if (nWords - 1 > wanted)
        return io::wrongUsage("extra argument", words[wanted + 1]);
    if (extra != nullptr)
        return io::wrongUsage("extra argument", extra);
    if (nWords - 1 < wanted) {
        std::fprintf(stderr, "%s: %s: missing %s\nTry '%s --help'.\n", io::kProgram, words[0],
                     named->argumentNames[nWords - 1], io::kProgram);
        return 2;
    }
    if (watchOption && command != io::Command::kWatch)
        return io::wrongUsage("option", watchOptionName, "only for watch");
    char port = 0;
    char inPort = 0;
    uint32_t operand = 0; // the value of write, the bit of set, clear and test
    if (wanted >= 1 && !io::parsePort(words[1], &port))
        return io::wrongUsage("port", words[1], "not A, B, C or D");
    if (command == io::Command::kLoopback) {
        if (!io::parsePort(words[2], &inPort))
            return io::wrongUsage("port", words[2], "not A, B, C or D");
        if (inPort == port)
            return io::wrongUsage("port", words[2], "loopback from a port to itself");
    } else if (command == io::Command::kWrite) {
        if (!io::parseNumber(words[2], 0xFF, &operand))
            return io::wrongUsage("value", words[2], "not a number from 0 to 0xff");
    } else if (wanted == 2) {
        if (!io::parseNumber(words[2], 7, &operand))
            return io::wrongUsage("bit", words[2], "not a number from 0 to 7");
    }

    // The library, from here on. Some vendors' libraries find their
    // interfaces only in the scan: every command scans first.
    // A stop asked for from here on waits for the close.
    if (command == io::Command::kWatch)
        io::prepareStop();
    uint32_t status = 0;
    uint32_t nmbr = 0; // a scan that writes nothing counts as no interface
    status = GPIO_ScanInterface(&nmbr);
    if (status != GPIO_OK) {
        io::failed("scan", status);
        return 1;
    }
    if (command == io::Command::kCount) {
        const bool written =
            json ? io::emit("{\"count\": %" PRIu32 "}\n", nmbr) : io::emit("interfaces: %" PRIu32 "\n", nmbr);
        return written ? 0 : 1;
    }
    if (command == io::Command::kList) {
        const GPIO_DESCRIBE_FUNCTION describe = io::findDescribe();
        int exitStatus = 0;
        for (uint32_t n = 0; n < nmbr; ++n) {
            char text[256] = {};
            char line[512] = {};
            if (describe != nullptr) {
                status = io::describe(describe, n, text, sizeof text);
                if (status != GPIO_OK) {
                    char what[48];
                    std::snprintf(what, sizeof what, "interface %" PRIu32 ": describe", n);
                    io::failed(what, status);
                    exitStatus = 1;
                    text[0] = '\0';
                }
                text[sizeof text - 1] = '\0'; // whatever the library left
            }
            io::cleanText(text, json, line, sizeof line);
            bool written = false;
            if (json && line[0] != '\0')
                written = io::emit("{\"interface\": %" PRIu32 ", \"description\": \"%s\"}\n", n, line);
            else if (json)
                written = io::emit("{\"interface\": %" PRIu32 "}\n", n);
            else if (line[0] != '\0')
                written = io::emit("interface %" PRIu32 ": %s\n", n, line);
            else
                written = io::emit("interface %" PRIu32 "\n", n);
            if (!written)
                return 1;
        }
        return exitStatus;
    }
    if (index >= nmbr) {
        std::fprintf(stderr, "%s: interface %" PRIu32 ": not attached (%" PRIu32 " attached)\n", io::kProgram,
                     index, nmbr);
        return 1;
    }
    GPIO_HANDLE gpioHandle = nullptr;
    status = GPIO_OpenInterface(index, &gpioHandle);
    if (status != GPIO_OK) {
        char what[48];
        std::snprintf(what, sizeof what, "interface %" PRIu32 ": open", index);
        io::failed(what, status);
        return 1;
    }

    // Every command below ends at the close, whatever happened.
    int exitStatus = 0;
    char what[96];
    const uint8_t value = static_cast<uint8_t>(operand);
    if (command == io::Command::kRead) {
        uint8_t dt = 0;
        status = GPIO_Input(gpioHandle, port, &dt);
        if (status != GPIO_OK) {
            std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: read", index, port);
            io::failed(what, status);
            exitStatus = 1;
        } else if (json) {
            io::emit("{\"interface\": %" PRIu32 ", \"port\": \"%c\", \"value\": %u}\n", index, port,
                     unsigned{dt});
        } else {
            io::emit("interface %" PRIu32 " port %c: %x\n", index, port, unsigned{dt});
        }
    } else if (command == io::Command::kWrite) {
        status = GPIO_Output(gpioHandle, port, value);
        if (status != GPIO_OK) {
            std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: write %x", index, port,
                          unsigned{value});
            io::failed(what, status);
            exitStatus = 1;
        } else if (json) {
            io::emit("{\"interface\": %" PRIu32 ", \"port\": \"%c\", \"value\": %u}\n", index, port,
                     unsigned{value});
        } else {
            io::emit("interface %" PRIu32 " port %c: %x written\n", index, port, unsigned{value});
        }
    } else if (command == io::Command::kSet || command == io::Command::kClear) {
        const bool high = command == io::Command::kSet;
        status = high ? GPIO_BitSet(gpioHandle, port, value) : GPIO_BitReset(gpioHandle, port, value);
        if (status != GPIO_OK) {
            std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c bit %u: %s", index, port,
                          unsigned{value}, high ? "set" : "clear");
            io::failed(what, status);
            exitStatus = 1;
        } else if (json) {
            io::emit("{\"interface\": %" PRIu32 ", \"port\": \"%c\", \"bit\": %u, \"level\": %d}\n", index,
                     port, unsigned{value}, high ? 1 : 0);
        } else {
            io::emit("interface %" PRIu32 " port %c bit %u: %s\n", index, port, unsigned{value},
                     high ? "set" : "cleared");
        }
    } else if (command == io::Command::kTest) {
        status = GPIO_BitTest(gpioHandle, port, value);
        if (status != GPIO_OK && status != GPIO_BIT_SET) {
            std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c bit %u: test", index, port,
                          unsigned{value});
            io::failed(what, status);
            exitStatus = 1;
        } else if (json) {
            io::emit("{\"interface\": %" PRIu32 ", \"port\": \"%c\", \"bit\": %u, \"level\": %d}\n", index,
                     port, unsigned{value}, status == GPIO_BIT_SET ? 1 : 0);
        } else {
            io::emit("interface %" PRIu32 " port %c bit %u: %d\n", index, port, unsigned{value},
                     status == GPIO_BIT_SET ? 1 : 0);
        }
    } else if (command == io::Command::kWatch) {
        const double start = io::seconds();
        uint32_t changes = 0;
        bool first = true;
        uint8_t last = 0;
        for (;;) {
            uint8_t dt = 0;
            status = GPIO_Input(gpioHandle, port, &dt);
            if (status != GPIO_OK) {
                std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: read", index, port);
                io::failed(what, status);
                exitStatus = 1;
                break;
            }
            if (first || dt != last) {
                if (io::writableOrStop())
                    break;
                char when[32];
                io::stamp(start, when, sizeof when);
                const bool written = json ? io::emit("{\"interface\": %" PRIu32
                                                     ", \"port\": \"%c\", \"time\": %s, \"value\": %u}\n",
                                                     index, port, when, unsigned{dt})
                                          : io::emit("%s interface %" PRIu32 " port %c: %x\n", when, index,
                                                     port, unsigned{dt});
                if (!written)
                    break;
                if (!first && count != 0 && ++changes >= count)
                    break;
                first = false;
                last = dt;
            }
            if (io::waitOrStop(interval))
                break;
        }
    } else if (command == io::Command::kLoopback) {
        // Walking ones, then walking zeros: 16 writes of OUT, IN read after
        // each. A 17th write leaves OUT at 0x00, every line low.
        uint8_t ones[8] = {};
        uint8_t zeros[8] = {};
        bool done = true;
        for (unsigned step = 0; step < 16 && done; ++step) {
            const unsigned k = step % 8;
            const uint8_t pattern = static_cast<uint8_t>(step < 8 ? 1U << k : ~(1U << k) & 0xFFU);
            status = GPIO_Output(gpioHandle, port, pattern);
            if (status != GPIO_OK) {
                std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: write %02x", index, port,
                              unsigned{pattern});
                io::failed(what, status);
                done = false;
                break;
            }
            uint8_t dt = 0;
            status = GPIO_Input(gpioHandle, inPort, &dt);
            if (status != GPIO_OK) {
                std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: read after %02x on %c",
                              index, inPort, unsigned{pattern}, port);
                io::failed(what, status);
                done = false;
                break;
            }
            (step < 8 ? ones : zeros)[k] = dt;
        }
        status = GPIO_Output(gpioHandle, port, 0x00);
        if (status != GPIO_OK && done) {
            std::snprintf(what, sizeof what, "interface %" PRIu32 " port %c: write 00 at the end", index,
                          port);
            io::failed(what, status);
        }
        if (!done || status != GPIO_OK) {
            exitStatus = 1;
        } else {
            bool allOk = true;
            char bits[8][96] = {};
            for (unsigned bit = 0; bit < 8; ++bit) {
                uint8_t with = 0;
                const io::Verdict verdict = io::judge(ones, zeros, bit, &with);
                allOk = allOk && verdict == io::Verdict::kOk;
                char list[32];
                io::bitList(with, list, sizeof list);
                if (json && verdict == io::Verdict::kShorted)
                    std::snprintf(bits[bit], sizeof bits[bit],
                                  "{\"bit\": %u, \"verdict\": \"shorted\", \"with\": [%s]}", bit, list);
                else if (json)
                    std::snprintf(bits[bit], sizeof bits[bit], "{\"bit\": %u, \"verdict\": \"%s\"}", bit,
                                  io::verdictName(verdict));
                else if (verdict == io::Verdict::kShorted)
                    std::snprintf(bits[bit], sizeof bits[bit], "bit %u: shorted with %s\n", bit, list);
                else
                    std::snprintf(bits[bit], sizeof bits[bit], "bit %u: %s\n", bit, io::verdictName(verdict));
            }
            exitStatus = allOk ? 0 : 1;
            if (json)
                io::emit("{\"interface\": %" PRIu32
                         ", \"out\": \"%c\", \"in\": \"%c\", \"bits\": [%s, %s, %s, %s, "
                         "%s, %s, %s, %s]}\n",
                         index, port, inPort, bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6],
                         bits[7]);
            else
                io::emit("interface %" PRIu32 " loopback %c to %c:\n%s%s%s%s%s%s%s%s", index, port, inPort,
                         bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6], bits[7]);
        }
    }

    // The close's status is shown but never hides an earlier failure.
    status = GPIO_CloseInterface(gpioHandle);
    io::stopped();
    if (status != GPIO_OK) {
        std::snprintf(what, sizeof what, "interface %" PRIu32 ": close", index);
        io::failed(what, status);
        exitStatus = 1;
    }
    return io::output.failed ? 1 : exitStatus;
}
