// A libgpio for gpio-io's tests: a board whose cable faults the test
// chooses, put in front of the real one at load time.
//
// Ports C and D are latches, read back on A and B through the cable (C to
// A, D to B). GPIO_IO_DOUBLE holds the faults, words apart by spaces:
//     count=N            interfaces attached (default 1)
//     handle=H           the handle an open writes (default 1)
//     stuck0=A3          bit 3 of A reads 0 whatever drives it; stuck1=A3
//     short=A5,6         bits 5 and 6 of A each read the OR of both wires
//     short-and=A5,6     the same with AND
//     reads=A:1,1,3      the reads of A answer these bytes in turn (the
//                        last one again once they run out), cable or not
//     cycle              the reads= lists start again once they run out
//     fail=GPIO_Input:4:13   the 4th call of that entry point answers 13
//                        and writes nothing; "4+": the 4th and every later
//     describe-fail=13   (the build with GPIO_DescribeInterface) its answer
// Numbers are decimal or 0x-prefixed hex.
//
// GPIO_DOUBLE_LOG (as for the exerciser's double) names a file to which
// every call is appended, one line
// per call, as the tracing library logs them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpio.h"
#include "gpio_status.h"
#include "record.h"
#ifdef GPIO_IO_DOUBLE_DESCRIBE
#include "gpio_describe.h"
#endif

namespace gpio::io::test
{
namespace
{

namespace trace = gpio::trace;

struct Failure {
    int entry;
    uint32_t from;
    bool onwards;
    uint32_t status;
};

struct Board {
    bool loaded = false;
    uint32_t count = 1;
    uintptr_t handle = 1;
    uint8_t latch[2] = {};  // C, D
    uint8_t stuck0[2] = {}; // A, B
    uint8_t stuck1[2] = {};
    uint8_t shortOr[2] = {}; // the bits of one short, per input port
    uint8_t shortAnd[2] = {};
    uint8_t reads[4][32] = {};
    int nReads[4] = {};
    bool cycle = false;
    int nextRead[4] = {};
    Failure failures[8] = {};
    int nFailures = 0;
    uint32_t calls[trace::kEntries + 1] = {};
    uint32_t describeStatus = GPIO_OK;
};
Board board;

uint32_t number(const char *text, const char **end = nullptr)
{
    char *stop = nullptr;
    const unsigned long value = std::strtoul(text, &stop, 0);
    if (end != nullptr)
        *end = stop;
    return static_cast<uint32_t>(value);
}

// "A5,6": the port of the inputs (0 for A, 1 for B) and a mask of the bits.
int inputBits(const char *text, uint8_t *mask)
{
    const int port = text[0] == 'B' ? 1 : 0;
    for (const char *p = text + 1; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '7')
            *mask = static_cast<uint8_t>(*mask | (1U << (*p - '0')));
    }
    return port;
}

int entryNumber(const char *name, size_t length)
{
    for (int i = 0; i < trace::kEntries; ++i) {
        const char *known = gpio::entries::kEntries[i].name;
        if (std::strlen(known) == length && std::strncmp(known, name, length) == 0)
            return i;
    }
    return trace::kEntries; // GPIO_DescribeInterface
}

void load()
{
    board.loaded = true;
    const char *faults = std::getenv("GPIO_IO_DOUBLE");
    if (faults == nullptr)
        return;
    char copy[1024];
    std::snprintf(copy, sizeof copy, "%s", faults);
    for (char *word = std::strtok(copy, " "); word != nullptr; word = std::strtok(nullptr, " ")) {
        uint8_t mask = 0;
        if (std::strncmp(word, "count=", 6) == 0) {
            board.count = number(word + 6);
        } else if (std::strncmp(word, "handle=", 7) == 0) {
            board.handle = number(word + 7);
        } else if (std::strncmp(word, "stuck0=", 7) == 0) {
            const int port = inputBits(word + 7, &mask);
            board.stuck0[port] |= mask;
        } else if (std::strncmp(word, "stuck1=", 7) == 0) {
            const int port = inputBits(word + 7, &mask);
            board.stuck1[port] |= mask;
        } else if (std::strncmp(word, "short=", 6) == 0) {
            const int port = inputBits(word + 6, &mask);
            board.shortOr[port] = mask;
        } else if (std::strncmp(word, "short-and=", 10) == 0) {
            const int port = inputBits(word + 10, &mask);
            board.shortAnd[port] = mask;
        } else if (std::strncmp(word, "reads=", 6) == 0 && word[6] >= 'A' && word[6] <= 'D' &&
                   word[7] == ':') {
            const int port = word[6] - 'A';
            const char *p = word + 8;
            while (*p != '\0' && board.nReads[port] < 32) {
                board.reads[port][board.nReads[port]++] = static_cast<uint8_t>(number(p, &p));
                if (*p == ',')
                    ++p;
                else
                    break;
            }
        } else if (std::strcmp(word, "cycle") == 0) {
            board.cycle = true;
        } else if (std::strncmp(word, "fail=", 5) == 0 && board.nFailures < 8) {
            const char *name = word + 5;
            const char *colon = std::strchr(name, ':');
            if (colon == nullptr)
                continue;
            Failure &failure = board.failures[board.nFailures++];
            failure.entry = entryNumber(name, static_cast<size_t>(colon - name));
            const char *p = nullptr;
            failure.from = number(colon + 1, &p);
            failure.onwards = *p == '+';
            if (failure.onwards)
                ++p;
            failure.status = *p == ':' ? number(p + 1) : GPIO_ERR_IO;
        } else if (std::strncmp(word, "describe-fail=", 14) == 0) {
            board.describeStatus = number(word + 14);
        }
    }
}

// Counts the call; a failure the test chose for it, or GPIO_OK.
uint32_t chosen(int entry)
{
    if (!board.loaded)
        load();
    const uint32_t nth = ++board.calls[entry];
    for (int i = 0; i < board.nFailures; ++i) {
        const Failure &failure = board.failures[i];
        if (failure.entry == entry && (nth == failure.from || (failure.onwards && nth > failure.from)))
            return failure.status;
    }
    return GPIO_OK;
}

void writeLog(const char *text, size_t size)
{
    const char *path = std::getenv("GPIO_DOUBLE_LOG");
    FILE *log = path != nullptr ? std::fopen(path, "ab") : nullptr;
    if (log == nullptr)
        return;
    std::fwrite(text, 1, size, log);
    std::fclose(log);
}

void record(trace::Entry entry, GPIO_HANDLE handle, char port, uint8_t arg, const void *pointer,
            uint32_t index = 0)
{
    trace::Call call{};
    call.entry = entry;
    call.index = index;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.arg = arg;
    call.pointerGiven = pointer != nullptr;
    char buffer[256];
    trace::Text line(buffer, sizeof buffer);
    trace::describeCall(call, line);
    line.add("\n");
    writeLog(line.bytes(), line.size());
}

// What an input port reads: its latch through the cable and its faults.
uint8_t wire(int input)
{
    const uint8_t driven = board.latch[input];
    uint8_t level = driven;
    if (board.shortOr[input] != 0 && (driven & board.shortOr[input]) != 0)
        level = static_cast<uint8_t>(level | board.shortOr[input]);
    if (board.shortAnd[input] != 0 && (driven & board.shortAnd[input]) != board.shortAnd[input])
        level = static_cast<uint8_t>(level & ~board.shortAnd[input]);
    return static_cast<uint8_t>((level & ~board.stuck0[input]) | board.stuck1[input]);
}

uint8_t readPort(char port)
{
    const int p = port - 'A';
    if (board.nReads[p] > 0) {
        if (board.cycle && board.nextRead[p] >= board.nReads[p])
            board.nextRead[p] = 0;
        const int at = board.nextRead[p] < board.nReads[p] ? board.nextRead[p]++ : board.nReads[p] - 1;
        return board.reads[p][at];
    }
    return p >= 2 ? board.latch[p - 2] : wire(p);
}

uint32_t checkPort(char port)
{
    return port >= 'A' && port <= 'D' ? GPIO_OK : GPIO_ERR_BAD_PORT;
}

// GPIO_BitSet (high) or GPIO_BitReset: one bit of an output latch.
uint32_t writeBit(gpio::trace::Entry entry, GPIO_HANDLE handle, char port, uint8_t bit)
{
    record(entry, handle, port, bit, nullptr);
    uint32_t status = chosen(entry);
    if (status == GPIO_OK)
        status = checkPort(port);
    if (status == GPIO_OK && bit > 7)
        status = GPIO_ERR_BAD_BIT;
    if (status == GPIO_OK && port < 'C')
        status = GPIO_ERR_INPUT_ONLY;
    if (status == GPIO_OK) {
        uint8_t &latch = board.latch[port - 'C'];
        const uint8_t mask = static_cast<uint8_t>(1U << bit);
        latch = static_cast<uint8_t>(entry == gpio::trace::kBitSet ? latch | mask : latch & ~mask);
    }
    return status;
}

} // namespace
} // namespace gpio::io::test

namespace test = gpio::io::test;
namespace trace = gpio::trace;

extern "C" {

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    test::record(trace::kScan, nullptr, 0, 0, count);
    const uint32_t status = test::chosen(trace::kScan);
    if (status == GPIO_OK && count != nullptr)
        *count = test::board.count;
    return count == nullptr ? GPIO_ERR_NULL_POINTER : status;
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    test::record(trace::kOpen, nullptr, 0, 0, handle, index);
    uint32_t status = test::chosen(trace::kOpen);
    if (status == GPIO_OK && index >= test::board.count)
        status = GPIO_ERR_NO_INTERFACE;
    if (status == GPIO_OK && handle != nullptr)
        *handle = reinterpret_cast<GPIO_HANDLE>(test::board.handle);
    return status;
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    test::record(trace::kOutput, handle, port, value, nullptr);
    uint32_t status = test::chosen(trace::kOutput);
    if (status == GPIO_OK)
        status = test::checkPort(port);
    if (status == GPIO_OK && port < 'C')
        status = GPIO_ERR_INPUT_ONLY;
    if (status == GPIO_OK)
        test::board.latch[port - 'C'] = value;
    return status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return test::writeBit(trace::kBitSet, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return test::writeBit(trace::kBitReset, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    test::record(trace::kInput, handle, port, 0, value);
    uint32_t status = test::chosen(trace::kInput);
    if (status == GPIO_OK)
        status = test::checkPort(port);
    if (status == GPIO_OK && value == nullptr)
        status = GPIO_ERR_NULL_POINTER;
    if (status == GPIO_OK)
        *value = test::readPort(port);
    return status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    test::record(trace::kBitTest, handle, port, bit, nullptr);
    uint32_t status = test::chosen(trace::kBitTest);
    if (status == GPIO_OK)
        status = test::checkPort(port);
    if (status == GPIO_OK && bit > 7)
        status = GPIO_ERR_BAD_BIT;
    if (status != GPIO_OK)
        return status;
    return (test::readPort(port) & (1U << bit)) != 0 ? GPIO_BIT_SET : GPIO_OK;
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    test::record(trace::kClose, handle, 0, 0, nullptr);
    return test::chosen(trace::kClose);
}

#ifdef GPIO_IO_DOUBLE_DESCRIBE
GPIO_API uint32_t GPIO_CALL GPIO_DescribeInterface(uint32_t index, char *text, uint32_t size)
{
    char line[96];
    const int n = std::snprintf(line, sizeof line,
                                "GPIO_DescribeInterface index=%" PRIu32 " size=%" PRIu32 "\n", index, size);
    test::writeLog(line, static_cast<size_t>(n));
    uint32_t status = test::chosen(trace::kEntries);
    if (status == GPIO_OK)
        status = test::board.describeStatus;
    if (status == GPIO_OK && (text == nullptr || size == 0))
        status = GPIO_ERR_NULL_POINTER;
    if (status == GPIO_OK && index >= test::board.count)
        status = GPIO_ERR_NO_INTERFACE;
    if (status == GPIO_OK && index == 2) {
        // A chip's label may be UTF-8, or bytes that are not: an e with an
        // acute accent, a lone continuation byte, an overlong slash, a cut
        // three-byte sequence.
        std::snprintf(text, size, "caf\xc3\xa9 \x80 \xc0\xaf \xe2\x82");
    } else if (status == GPIO_OK) {
        // A tab and a quote, which a listing must not pass on as they are.
        std::snprintf(text, size, "double %" PRIu32 "\tports \"A-D\", C to A and D to B", index);
    }
    return status;
}
#endif

} // extern "C"
