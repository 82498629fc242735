// A scriptable stand-in for libgpio, put in front of the real one at load
// time so that the exerciser can be driven through every path.
//
// GPIO_DOUBLE_SCRIPT names a file of answers, one per line:
//     <entry point> <status> [<value to write> | -]
// Each call takes the next line for its entry point. The value is the count
// for a scan, the handle for an open, the byte for an input; "-" or no value
// writes nothing. Numbers are decimal or 0x-prefixed hex. A call with no
// line left answers 0 and writes nothing.
//
// GPIO_DOUBLE_LOG names a file to which every call is appended with its
// arguments, one line per call.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpio.h"

namespace
{

struct Answer {
    uint32_t status;
    bool writes;
    uintmax_t value;
};

// One line of the script.
struct Line {
    char entry[64];
    Answer answer;
    bool taken;
};

constexpr int kMaxLines = 256;
Line script[kMaxLines];
int lines = -1; // not read yet

// Reads the script once, at the first call.
void load()
{
    lines = 0;
    const char *path = std::getenv("GPIO_DOUBLE_SCRIPT");
    FILE *file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr)
        return;
    char text[256];
    while (lines < kMaxLines && std::fgets(text, sizeof text, file) != nullptr) {
        Line &line = script[lines];
        char status[32];
        char value[32];
        const int fields = std::sscanf(text, "%63s %31s %31s", line.entry, status, value);
        if (fields < 2)
            continue;
        line.answer.status = static_cast<uint32_t>(std::strtoul(status, nullptr, 0));
        line.answer.writes = fields == 3 && std::strcmp(value, "-") != 0;
        line.answer.value = line.answer.writes ? std::strtoumax(value, nullptr, 0) : 0;
        line.taken = false;
        ++lines;
    }
    std::fclose(file);
}

// Takes the next unused line of the script for one entry point.
Answer next(const char *entry)
{
    if (lines < 0)
        load();
    for (int i = 0; i < lines; ++i) {
        if (!script[i].taken && std::strcmp(script[i].entry, entry) == 0) {
            script[i].taken = true;
            return script[i].answer;
        }
    }
    return Answer{0, false, 0};
}

// Opened for each call, so that a run that dies leaves every call it made;
// binary mode, so that the log has the same bytes on every platform.
void record(const char *format, ...)
{
    const char *path = std::getenv("GPIO_DOUBLE_LOG");
    FILE *log = path != nullptr ? std::fopen(path, "ab") : nullptr;
    if (log == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

const char *pointer(const void *p)
{
    return p != nullptr ? "ptr" : "null";
}

unsigned long long key(GPIO_HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

unsigned port(char letter)
{
    return static_cast<unsigned char>(letter);
}

} // namespace

extern "C" {

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    record("GPIO_ScanInterface %s", pointer(count));
    Answer answer = next("GPIO_ScanInterface");
    if (answer.writes && count != nullptr)
        *count = static_cast<uint32_t>(answer.value);
    return answer.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    record("GPIO_OpenInterface %" PRIu32 " %s", index, pointer(handle));
    Answer answer = next("GPIO_OpenInterface");
    if (answer.writes && handle != nullptr)
        *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(answer.value));
    return answer.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char letter, uint8_t value)
{
    record("GPIO_Output 0x%llx 0x%x 0x%x", key(handle), port(letter), value);
    return next("GPIO_Output").status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char letter, uint8_t bit)
{
    record("GPIO_BitSet 0x%llx 0x%x %u", key(handle), port(letter), bit);
    return next("GPIO_BitSet").status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char letter, uint8_t bit)
{
    record("GPIO_BitReset 0x%llx 0x%x %u", key(handle), port(letter), bit);
    return next("GPIO_BitReset").status;
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char letter, uint8_t *value)
{
    record("GPIO_Input 0x%llx 0x%x %s", key(handle), port(letter), pointer(value));
    Answer answer = next("GPIO_Input");
    if (answer.writes && value != nullptr)
        *value = static_cast<uint8_t>(answer.value);
    return answer.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char letter, uint8_t bit)
{
    record("GPIO_BitTest 0x%llx 0x%x %u", key(handle), port(letter), bit);
    return next("GPIO_BitTest").status;
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    record("GPIO_CloseInterface 0x%llx", key(handle));
    return next("GPIO_CloseInterface").status;
}

} // extern "C"
