// Fuzzes the simulated board through its eight entry points.
//
// Each input is read as a sequence of calls, in any order and with any
// arguments, and each answer is checked against a small model of the board
// kept here. Around every call the harness reads every open interface back
// through GPIO_Input, so that a change the model does not expect is seen
// at once. A finding aborts with the call that broke the rule.
//
// Input format: one op byte per call, then its argument bytes; a byte past
// the end reads as 0.
//   op & 7     0 Scan, 1 Open, 2 Output, 3 BitSet, 4 BitReset, 5 Input,
//              6 BitTest, 7 Close
//   op & 0x80  pass a null pointer (Scan, Open, Input)
//   Open       index byte: below 0x80 the index is byte % 8, otherwise four
//              more bytes give any 32-bit index
//   the rest   handle, then port letter byte, then value or bit byte
//   handle     byte h: 0x00-0x3f an issued handle (h % issued, or h itself
//              while none is), 0x40-0x7f an issued handle XOR a raw word,
//              0x80-0xbf one not issued yet (last issued + 1 + h % 64),
//              0xc0-0xff a raw word; a word is sizeof(uintptr_t) bytes
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpio.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "reader.h"

namespace
{

#ifndef GPIO_SIM_INTERFACES
#define GPIO_SIM_INTERFACES 1
#endif
constexpr uint32_t kCount = GPIO_SIM_INTERFACES;

enum Op { kScan, kOpen, kOutput, kBitSet, kBitReset, kInput, kBitTest, kClose };
const char *const kOpNames[] = {"Scan", "Open", "Output", "BitSet", "BitReset", "Input", "BitTest", "Close"};

// What the board should hold. Ports A and B are wired to C and D, so two
// latches per interface are the whole state.
struct Model {
    struct Interface {
        uintptr_t handle = 0; // 0 while closed
        uint8_t latch[2] = {0, 0};
    };
    Interface ifaces[kCount];
    std::vector<uintptr_t> issued; // every handle this input was given

    bool wasIssued(uintptr_t key) const
    {
        return std::find(issued.begin(), issued.end(), key) != issued.end();
    }

    // The status a call with this handle must get before its other
    // arguments are looked at, and the interface it names.
    uint32_t lookup(uintptr_t key, Interface **found)
    {
        for (Interface &iface : ifaces) {
            if (key != 0 && iface.handle == key) {
                *found = &iface;
                return GPIO_OK;
            }
        }
        return wasIssued(key) ? GPIO_ERR_CLOSED_HANDLE : GPIO_ERR_BAD_HANDLE;
    }
};

// The four ports of every interface, as read through the entry points.
struct Snapshot {
    uint8_t port[kCount][4];
    bool operator==(const Snapshot &other) const { return std::memcmp(port, other.port, sizeof port) == 0; }
};

// The call being checked, for the report of a finding.
struct Call {
    size_t number;
    int op;
    uintptr_t handle;
    unsigned arg1;
    unsigned arg2;
};

[[noreturn]] void fail(const Call &call, const char *what, uint32_t got, uint32_t wanted)
{
    std::fprintf(stderr,
                 "finding: %s\n  call %zu: GPIO_%s handle 0x%" PRIxPTR " arg 0x%x arg 0x%x\n"
                 "  status %" PRIu32 ", expected %" PRIu32 "\n",
                 what, call.number, kOpNames[call.op], call.handle, call.arg1, call.arg2, got, wanted);
    std::abort();
}

void check(bool ok, const Call &call, const char *what, uint32_t got = 0, uint32_t wanted = 0)
{
    if (!ok)
        fail(call, what, got, wanted);
}

GPIO_HANDLE asHandle(uintptr_t key)
{
    return reinterpret_cast<GPIO_HANDLE>(key);
}

uintptr_t keyOf(GPIO_HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

bool validPort(char port)
{
    return port >= 'A' && port <= 'D';
}

bool inputOnly(char port)
{
    return port == 'A' || port == 'B';
}

// Ports A and C show latch 0, B and D latch 1.
int latchIndex(char port)
{
    return (port - 'A') % 2;
}

// Reads every interface the model holds open; closed ones read as zero.
Snapshot readBoard(const Model &model, const Call &call)
{
    Snapshot shot{};
    for (uint32_t i = 0; i < kCount; ++i) {
        const uintptr_t key = model.ifaces[i].handle;
        for (int p = 0; key != 0 && p < 4; ++p) {
            const uint32_t status = GPIO_Input(asHandle(key), static_cast<char>('A' + p), &shot.port[i][p]);
            check(status == GPIO_OK, call, "an open interface could not be read back", status, GPIO_OK);
        }
    }
    return shot;
}

// The board as the model says it must read.
Snapshot expected(const Model &model)
{
    Snapshot shot{};
    for (uint32_t i = 0; i < kCount; ++i) {
        for (int p = 0; model.ifaces[i].handle != 0 && p < 4; ++p)
            shot.port[i][p] = model.ifaces[i].latch[p % 2];
    }
    return shot;
}

uintptr_t decodeHandle(Reader &in, const Model &model)
{
    const uint8_t h = in.byte();
    const size_t n = model.issued.size();
    switch (h >> 6) {
    case 0:
        return n != 0 ? model.issued[h % n] : h;
    case 1:
        return (n != 0 ? model.issued[h % n] : 0) ^ in.take<uintptr_t>();
    case 2:
        return (n != 0 ? model.issued.back() : 0) + 1 + h % 64;
    default:
        return in.take<uintptr_t>();
    }
}

// Runs one call, checks its answer and its effect against the model, and
// brings the model up to date.
void step(Reader &in, Model &model, size_t number)
{
    const uint8_t opByte = in.byte();
    const bool null = (opByte & 0x80) != 0;
    Call call{number, opByte & 7, 0, 0, 0};
    const Snapshot before = readBoard(model, call);

    if (call.op == kScan) {
        uint32_t count = 0xC0FFEE;
        const uint32_t status = GPIO_ScanInterface(null ? nullptr : &count);
        check(status == (null ? GPIO_ERR_NULL_POINTER : GPIO_OK), call, "scan answered wrong", status,
              null ? GPIO_ERR_NULL_POINTER : GPIO_OK);
        check(null || count == kCount, call, "scan counted wrong", count, kCount);
        check(readBoard(model, call) == before, call, "a scan changed the board");
        return;
    }

    if (call.op == kOpen) {
        const uint8_t b = in.byte();
        const uint32_t index = b < 0x80 ? b % 8 : static_cast<uint32_t>(in.number(4));
        call.arg1 = index;
        uint32_t wanted = GPIO_OK;
        if (index >= kCount)
            wanted = GPIO_ERR_NO_INTERFACE;
        else if (null)
            wanted = GPIO_ERR_NULL_POINTER;
        else if (model.ifaces[index].handle != 0)
            wanted = GPIO_ERR_ALREADY_OPEN;
        const uintptr_t canary = 0xCA11AB1E;
        GPIO_HANDLE handle = asHandle(canary);
        const uint32_t status = GPIO_OpenInterface(index, null ? nullptr : &handle);
        check(status == wanted, call, "open answered wrong", status, wanted);
        if (status != GPIO_OK) {
            check(keyOf(handle) == canary, call, "a failed open wrote the handle");
            check(readBoard(model, call) == before, call, "a failed open changed the board");
            return;
        }
        const uintptr_t key = keyOf(handle);
        check(key != 0 && key <= INT32_MAX, call, "open issued a handle outside 1 to 2^31-1");
        check(!model.wasIssued(key), call, "open issued a handle a second time");
        model.issued.push_back(key);
        model.ifaces[index] = Model::Interface{key, {0, 0}};
        check(readBoard(model, call) == expected(model), call, "an open did not start from power-up");
        return;
    }

    call.handle = decodeHandle(in, model);
    const char port = static_cast<char>(in.byte());
    const uint8_t arg = in.byte();
    call.arg1 = static_cast<unsigned char>(port);
    call.arg2 = arg;

    Model::Interface *iface = nullptr;
    uint32_t wanted = model.lookup(call.handle, &iface);
    const bool closed = wanted == GPIO_ERR_CLOSED_HANDLE;
    const bool writes = call.op == kOutput || call.op == kBitSet || call.op == kBitReset;
    const bool takesBit = call.op == kBitSet || call.op == kBitReset || call.op == kBitTest;
    if (wanted == GPIO_OK && call.op != kClose) {
        if (!validPort(port))
            wanted = GPIO_ERR_BAD_PORT;
        else if (takesBit && arg > 7)
            wanted = GPIO_ERR_BAD_BIT;
        else if (call.op == kInput && null)
            wanted = GPIO_ERR_NULL_POINTER;
        else if (writes && inputOnly(port))
            wanted = GPIO_ERR_INPUT_ONLY;
        else if (call.op == kBitTest)
            wanted = (iface->latch[latchIndex(port)] >> arg) & 1U;
    }

    GPIO_HANDLE handle = asHandle(call.handle);
    const uint8_t canary = 0xA5;
    uint8_t value = canary;
    uint32_t status = 0;
    switch (call.op) {
    case kOutput:
        status = GPIO_Output(handle, port, arg);
        break;
    case kBitSet:
        status = GPIO_BitSet(handle, port, arg);
        break;
    case kBitReset:
        status = GPIO_BitReset(handle, port, arg);
        break;
    case kInput:
        status = GPIO_Input(handle, port, null ? nullptr : &value);
        break;
    case kBitTest:
        status = GPIO_BitTest(handle, port, arg);
        break;
    default:
        status = GPIO_CloseInterface(handle);
        break;
    }
    const bool done = status == GPIO_OK || (call.op == kBitTest && status == GPIO_BIT_SET);

    // The rules with names of their own come first, so that a finding says
    // which one broke; the model's exact answer after them.
    check(!(closed && done), call, "a closed handle worked again", status, wanted);
    check(status == wanted, call, "wrong status", status, wanted);
    if (call.op == kInput) {
        const uint8_t read = done ? iface->latch[latchIndex(port)] : canary;
        check(value == read, call, done ? "input read the wrong byte" : "a failed input wrote the byte",
              value, read);
    }

    const bool closes = done && call.op == kClose;
    if (closes)
        iface->handle = 0;
    const bool changes = done && writes;
    if (changes) {
        uint8_t &latch = iface->latch[latchIndex(port)];
        const uint8_t mask = static_cast<uint8_t>(1U << (arg & 7));
        if (call.op == kOutput)
            latch = arg;
        else if (call.op == kBitSet)
            latch = static_cast<uint8_t>(latch | mask);
        else
            latch = static_cast<uint8_t>(latch & ~mask);
    }

    const Snapshot after = readBoard(model, call);
    if (writes && inputOnly(port))
        check(after == before, call, "an input-only port changed through a write");
    if (!changes && !closes)
        check(after == before, call, "a call that changes nothing changed the board");
    if (changes && call.op != kOutput) {
        // Only the one bit may move, on its port and on the input wired to it.
        const int i = static_cast<int>(iface - model.ifaces);
        const int p = port - 'A';
        const int twin = (p + 2) % 4;
        Snapshot others = after;
        others.port[i][p] = before.port[i][p];
        others.port[i][twin] = before.port[i][twin];
        const uint8_t mask = static_cast<uint8_t>(1U << arg);
        check(((before.port[i][p] ^ after.port[i][p]) & ~mask) == 0 && others == before, call,
              "a bit operation changed more than its bit");
    }
    check(after == expected(model), call, "the board does not read as the model says");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gpio::core::resetForTests();
    Model model;
    Reader in(data, size);
    for (size_t number = 0; !in.done(); ++number)
        step(in, model, number);
    return 0;
}
