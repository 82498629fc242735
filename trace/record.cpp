// The text log and the waveform of the tracing libgpio: see record.h.
#include "record.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace gpio::trace
{

// printf's formats, checked by the compiler where add is called.
void Text::add(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    if (full || length + 1 >= capacity)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(data + length, capacity - length, format, args);
    va_end(args);
    // A piece that did not fit is dropped whole, so that no line is cut.
    if (n < 0 || static_cast<size_t>(n) >= capacity - length) {
        data[length] = '\0';
        full = true;
    } else {
        length += static_cast<size_t>(n);
    }
}

namespace
{

const char *name(Entry entry)
{
    return gpio::entries::named(entry).name;
}

// A port letter as it reads best: 'C', or its code where it is not a plain
// printable character.
struct PortText {
    char text[8];
};

PortText portText(char port)
{
    PortText out{};
    const unsigned code = static_cast<unsigned char>(port);
    if (code > 0x20 && code < 0x7f && port != '\'' && port != '\\')
        std::snprintf(out.text, sizeof out.text, "'%c'", port);
    else
        std::snprintf(out.text, sizeof out.text, "0x%x", code);
    return out;
}

unsigned long long handleValue(uintptr_t handle)
{
    return static_cast<unsigned long long>(handle);
}

// Whether the call did what was asked: GPIO_BitTest answers 0 or 1 when it
// has read the bit, everything else 0.
bool succeeded(const Call &call)
{
    return call.status == 0 || (call.entry == kBitTest && call.status == 1);
}

// The arguments, as the log shows them.
void arguments(const Call &call, Text &out)
{
    switch (call.entry) {
    case kScan:
        out.add("count=%s", call.pointerGiven ? "ptr" : "null");
        return;
    case kOpen:
        out.add("index=%" PRIu32 " handle=%s", call.index, call.pointerGiven ? "ptr" : "null");
        return;
    case kDescribe:
        out.add("index=%" PRIu32 " text=%s size=%" PRIu32, call.index, call.pointerGiven ? "ptr" : "null",
                call.size);
        return;
    default:
        break;
    }
    out.add("handle=0x%llx", handleValue(call.handle));
    if (call.entry == kClose)
        return;
    out.add(" port=%s", portText(call.port).text);
    switch (call.entry) {
    case kOutput:
        out.add(" value=0x%x", static_cast<unsigned>(call.arg));
        break;
    case kInput:
        out.add(" value=%s", call.pointerGiven ? "ptr" : "null");
        break;
    default:
        out.add(" bit=%u", static_cast<unsigned>(call.arg));
        break;
    }
}
// What came back through the pointer. Only a call that answers 0 is taken
// to have written it: after a failure the caller's variable may never have
// been set, and reading it could read an uninitialised value.
void returned(const Call &call, Text &out)
{
    if (!call.answered || !call.pointerGiven || call.status != 0)
        return;
    switch (call.entry) {
    case kScan:
        out.add(" count=%llu", static_cast<unsigned long long>(call.returned));
        break;
    case kOpen:
        out.add(" handle=0x%llx", static_cast<unsigned long long>(call.returned));
        break;
    case kInput:
        out.add(" value=0x%llx", static_cast<unsigned long long>(call.returned));
        break;
    default:
        break;
    }
}

// VCD identifiers: one printable character per signal.
constexpr char kFirstPortId = '!'; // 32 port bits: A0 is '!', D7 is '@'
constexpr char kFirstMarkerId = 'A';
constexpr char kFailedId = 'I';

char portId(int port, int bit)
{
    return static_cast<char>(kFirstPortId + port * 8 + bit);
}

} // namespace

void describeCall(const Call &call, Text &line)
{
    line.add("%s ", name(call.entry));
    arguments(call, line);
}

void describeAnswer(const Call &call, Text &line)
{
    line.add(" -> %" PRIu32, call.status);
    returned(call, line);
}

void describe(const Call &call, Text &line)
{
    line.add("%8" PRIu64 " ", call.micros);
    describeCall(call, line);
    describeAnswer(call, line);
    if (!call.answered)
        line.add(call.unloaded ? "  # no real library" : "  # not in the real library");
    line.add("\n");
}

void Waveform::header(Text &out) const
{
    out.add("$version gpio trace $end\n$timescale 1us $end\n$scope module gpio $end\n");
    for (int port = 0; port < 4; ++port) {
        const char letter = static_cast<char>('A' + port);
        out.add("$scope module port%c $end\n", letter);
        for (int bit = 0; bit < 8; ++bit)
            out.add("$var wire 1 %c %c%d $end\n", portId(port, bit), letter, bit);
        out.add("$upscope $end\n");
    }
    out.add("$scope module calls $end\n");
    for (int entry = 0; entry < kEntries; ++entry)
        out.add("$var wire 1 %c %s $end\n", kFirstMarkerId + entry, name(static_cast<Entry>(entry)) + 5);
    out.add("$var wire 1 %c failed $end\n", kFailedId);
    out.add("$upscope $end\n$upscope $end\n$enddefinitions $end\n");
}

bool Waveform::drawn(const Call &call) const
{
    return following && call.handle == followed && call.port >= 'A' && call.port <= 'D';
}

void Waveform::setBit(char port, uint8_t bit, bool high, Text &out)
{
    Level &level = levels[port - 'A'][bit];
    const Level wanted = high ? kHigh : kLow;
    if (level != wanted) {
        level = wanted;
        out.add("%c%c\n", static_cast<char>(wanted), portId(port - 'A', bit));
    }
}

void Waveform::setPort(char port, uint8_t value, Text &out)
{
    for (uint8_t bit = 0; bit < 8; ++bit)
        setBit(port, bit, ((value >> bit) & 1U) != 0, out);
}

void Waveform::forget(Text &out)
{
    for (int port = 0; port < 4; ++port) {
        for (int bit = 0; bit < 8; ++bit) {
            if (levels[port][bit] != kUnknown) {
                levels[port][bit] = kUnknown;
                out.add("x%c\n", portId(port, bit));
            }
        }
    }
}

void Waveform::add(const Call &call, Text &out)
{
    if (call.entry == kDescribe)
        return;
    // Each call gets a pulse of its own, one microsecond wide and one apart,
    // so that calls closer than that still show one by one: the waveform's
    // time never runs behind the real one and at most stays ahead of it.
    uint64_t at = call.micros;
    if (!started) {
        started = true;
        for (auto &port : levels)
            for (Level &level : port)
                level = kUnknown;
        out.add("#%" PRIu64 "\n$dumpvars\n", at);
        for (int port = 0; port < 4; ++port)
            for (int bit = 0; bit < 8; ++bit)
                out.add("x%c\n", portId(port, bit));
        for (int entry = 0; entry < kEntries; ++entry)
            out.add("0%c\n", kFirstMarkerId + entry);
        out.add("0%c\n$end\n", kFailedId);
    } else {
        if (at <= last)
            at = last + 1;
        out.add("#%" PRIu64 "\n", at);
    }
    const char marker = static_cast<char>(kFirstMarkerId + call.entry);
    const bool failed = !call.answered || !succeeded(call);
    out.add("1%c\n", marker);
    if (failed)
        out.add("1%c\n", kFailedId);

    if (!failed) {
        if (call.entry == kOpen && call.pointerGiven && !following) {
            forget(out);
            following = true;
            followed = static_cast<uintptr_t>(call.returned);
        } else if (call.entry == kClose && following && call.handle == followed) {
            following = false;
            forget(out);
        } else if (drawn(call) && call.entry == kOutput) {
            setPort(call.port, call.arg, out);
        } else if (drawn(call) && call.arg <= 7 && (call.entry == kBitSet || call.entry == kBitReset)) {
            setBit(call.port, call.arg, call.entry == kBitSet, out);
        } else if (drawn(call) && call.entry == kInput && call.pointerGiven) {
            setPort(call.port, static_cast<uint8_t>(call.returned), out);
        } else if (drawn(call) && call.arg <= 7 && call.entry == kBitTest) {
            setBit(call.port, call.arg, call.status == 1, out);
        }
    }

    out.add("#%" PRIu64 "\n0%c\n", at + 1, marker);
    if (failed)
        out.add("0%c\n", kFailedId);
    last = at + 1;
}

} // namespace gpio::trace
