// Fuzzes the kernel-free lines and chip list of the character-device
// libgpio (chardev/lines.h, chardev/chips.h) with any arguments.
//
// Each input plans the lines of one chip, then makes a sequence of calls on
// them. A small model kept here (the four masks of lines.h, and places
// counted from the claimed lines) says what every call must answer; after a
// drive the structures a request or a change of configuration is made of
// are checked the way the kernel would read them. A finding prints the rule
// that broke and aborts.
//
// Input format: a plan, then one op byte per call and its argument bytes; a
// byte past the end reads as 0. Words are most significant byte first.
//   plan        chip byte: below 0x80 the chip has byte % 41 lines,
//               otherwise four more bytes give any count; then a 4-byte
//               mask of lines held elsewhere, then a byte to fill Lines with
//               before planning
//   op % 13     0 plan again, 1 ports and bits (port, bit),
//               2 checkLines (mask), 3 drive (mask, levels),
//               4 readBack (mask, input levels), 5 toRequest (bits),
//               6 fromRequest (8-byte bits), 7 fillRequest (fill byte),
//               8 fillConfig (fill byte), 9 statusFromErrno (byte below
//               0x80: that value, otherwise 4 more bytes: any int),
//               10 chip name (length byte: "gpiochip" where byte & 0x80,
//               then where byte & 0x40 the decimal of a 5-byte number, then
//               byte % 64 bytes), 11 chip names in a row
//               (count byte % 64, 4-byte first number, signed step byte),
//               12 a full chip list (4-byte first number, step byte)
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <linux/gpio.h>

#include "chips.h"
#include "gpio_status.h"
#include "lines.h"
#include "reader.h"
#include "status.h"

namespace gpio::chardev
{
namespace
{

enum Op {
    kPlan,
    kPorts,
    kCheck,
    kDrive,
    kReadBack,
    kToRequest,
    kFromRequest,
    kRequest,
    kConfig,
    kErrno,
    kChipName,
    kChipRange,
    kFullList,
    kOpCount
};
const char *const kOpNames[] = {"plan",      "ports",       "checkLines",  "drive",      "readBack",
                                "toRequest", "fromRequest", "fillRequest", "fillConfig", "statusFromErrno",
                                "chip name", "chip names",  "full list"};
static_assert(std::size(kOpNames) == kOpCount, "a name for every op");

bool has(uint64_t bits, uint32_t n)
{
    return ((bits >> n) & 1U) != 0;
}

uint32_t bit(uint32_t line)
{
    return UINT32_C(1) << line;
}

// What the lines must be, kept apart from Lines so that a call that writes
// the wrong thing cannot also change what it is checked against.
struct Model {
    uint32_t present = 0;
    uint32_t claimed = 0;
    uint32_t outputs = 0;
    uint32_t levels = 0;

    uint32_t count() const { return static_cast<uint32_t>(__builtin_popcount(claimed)); }
    // The k-th claimed line, counting from the lowest, sits in place k.
    uint32_t placeOf(uint32_t line) const
    {
        return static_cast<uint32_t>(__builtin_popcount(claimed & (bit(line) - 1)));
    }
};

// The call being checked, for the report of a finding.
struct Call {
    size_t number;
    int op;
    uint64_t arg1;
    uint64_t arg2;
};

[[noreturn]] void fail(const Call &call, const Model &model, const char *rule, uint64_t got, uint64_t wanted)
{
    std::fprintf(stderr,
                 "finding: %s\n  call %zu: %s 0x%" PRIx64 " 0x%" PRIx64 "\n"
                 "  got 0x%" PRIx64 ", expected 0x%" PRIx64 "\n"
                 "  model: present 0x%08" PRIx32 " claimed 0x%08" PRIx32 " outputs 0x%08" PRIx32
                 " levels 0x%08" PRIx32 "\n",
                 rule, call.number, kOpNames[call.op], call.arg1, call.arg2, got, wanted, model.present,
                 model.claimed, model.outputs, model.levels);
    std::abort();
}

void check(bool ok, const Call &call, const Model &model, const char *rule, uint64_t got = 0,
           uint64_t wanted = 0)
{
    if (!ok)
        fail(call, model, rule, got, wanted);
}

// Where two structures first differ, or -1.
template <typename T> long firstDifference(const T &a, const T &b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(&a);
    const auto *y = reinterpret_cast<const unsigned char *>(&b);
    for (size_t i = 0; i < sizeof(T); ++i) {
        if (x[i] != y[i])
            return static_cast<long>(i);
    }
    return -1;
}

// Everything the lines hold must match the model; the places of claimed
// lines never move once planned.
void checkLinesMatch(const Lines &lines, const Model &model, const Call &call)
{
    check(lines.present == model.present, call, model, "present lines changed", lines.present, model.present);
    check(lines.claimed == model.claimed, call, model, "claimed lines changed", lines.claimed, model.claimed);
    check(lines.count == model.count(), call, model, "count is not the number of claimed lines", lines.count,
          model.count());
    check((lines.outputs & ~lines.claimed) == 0, call, model, "an unclaimed line became an output",
          lines.outputs, lines.claimed);
    check((lines.levels & ~lines.outputs) == 0, call, model, "a line that is no output has a level",
          lines.levels, lines.outputs);
    check(lines.outputs == model.outputs, call, model, "wrong outputs", lines.outputs, model.outputs);
    check(lines.levels == model.levels, call, model, "wrong levels", lines.levels, model.levels);
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (has(model.claimed, line))
            check(lines.place[line] == model.placeOf(line), call, model,
                  "claimed lines do not sit in places 0..count-1 in line order", lines.place[line],
                  model.placeOf(line));
    }
}

void plan(Reader &in, Lines &lines, Model &model, const Call &call)
{
    const uint8_t c = in.byte();
    const uint32_t chipLines = c < 0x80 ? c % 41U : in.take<uint32_t>();
    const uint32_t unavailable = in.take<uint32_t>();
    std::memset(&lines, in.byte(), sizeof lines);
    planLines(chipLines, unavailable, &lines);

    model = Model{};
    for (uint32_t line = 0; line < kPortLines && line < chipLines; ++line)
        model.present |= bit(line);
    model.claimed = model.present & ~unavailable;
    Call planned = call;
    planned.arg1 = chipLines;
    planned.arg2 = unavailable;
    checkLinesMatch(lines, model, planned);
}

void checkMask(uint32_t mask, const Lines &lines, const Model &model, const Call &call)
{
    uint32_t wanted = GPIO_OK;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (has(mask, line) && !has(model.present, line))
            wanted = GPIO_ERR_NO_SUCH_LINE;
        else if (has(mask, line) && !has(model.claimed, line) && wanted == GPIO_OK)
            wanted = GPIO_ERR_BUSY;
    }
    const uint32_t status = checkLines(lines, mask);
    check(status == wanted, call, model, "checkLines answered wrong", status, wanted);
}

// Any port and bit the core lets through: 'A' to 'D', 0 to 7.
void ports(Reader &in, const Lines &lines, const Model &model, const Call &call)
{
    const uint32_t p = in.byte() % 4U;
    const char port = static_cast<char>('A' + p);
    const uint8_t b = in.byte() % 8U;
    const uint32_t portLines[] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};

    uint32_t first = 0xDEADBEEF;
    const uint32_t mask = portMask(port, &first);
    check(mask == portLines[p], call, model, "port mask is not the port's eight lines", mask, portLines[p]);
    const uint32_t line0 = 8 * p;
    check(first == line0, call, model, "first is not the line of the port's bit 0", first, line0);
    checkMask(portLines[p], lines, model, call);

    const uint32_t line = line0 + b;
    const uint32_t one = bitMask(port, b);
    check(one == bit(line), call, model, "bit mask is not line 8p+n alone", one, bit(line));
    checkMask(bit(line), lines, model, call);
}

uint64_t modelToRequest(const Model &model, uint32_t chipBits)
{
    uint64_t placed = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (has(chipBits & model.claimed, line))
            placed |= UINT64_C(1) << model.placeOf(line);
    }
    return placed;
}

// The places a request of count lines has; count is at most 32.
uint64_t placesBelowCount(const Model &model)
{
    return (UINT64_C(1) << model.count()) - 1;
}

void request(uint8_t fill, const Lines &lines, const Model &model, const Call &call)
{
    gpio_v2_line_request got;
    std::memset(&got, fill, sizeof got);
    fillRequest(lines, &got);

    gpio_v2_line_request want;
    std::memset(&want, 0, sizeof want);
    uint32_t k = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (has(model.claimed, line))
            want.offsets[k++] = line;
    }
    static_assert(sizeof kConsumer <= sizeof want.consumer, "consumer label too long");
    std::memcpy(want.consumer, kConsumer, sizeof kConsumer);
    want.num_lines = model.count(); // and no flags: every direction as it is
    const long at = firstDifference(got, want);
    check(at < 0, call, model, "the request is not the claimed lines, directions as they are, zero elsewhere",
          static_cast<uint64_t>(at), 0);
}

// Reads a configuration as the kernel does: a line takes the flags of the
// first flags attribute that names its place, else the config's own; its
// start value comes from the first output-values attribute that names it.
void config(uint8_t fill, const Lines &lines, const Model &model, const Call &call)
{
    gpio_v2_line_config got;
    std::memset(&got, fill, sizeof got);
    fillConfig(lines, &got);

    check(got.num_attrs <= GPIO_V2_LINE_NUM_ATTRS_MAX, call, model, "too many attributes", got.num_attrs,
          GPIO_V2_LINE_NUM_ATTRS_MAX);
    gpio_v2_line_config rest = got;
    rest.flags = 0;
    rest.num_attrs = 0;
    for (uint32_t i = 0; i < got.num_attrs; ++i) {
        const gpio_v2_line_config_attribute &a = got.attrs[i];
        check(a.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS || a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES,
              call, model, "an attribute that is neither flags nor output values", a.attr.id);
        check(a.mask != 0, call, model, "an attribute with an empty mask", i);
        check((a.mask & ~placesBelowCount(model)) == 0, call, model,
              "an attribute names a place past the request", a.mask, placesBelowCount(model));
        rest.attrs[i].attr.id = 0;
        rest.attrs[i].attr.values = 0; // the widest member of the union
        rest.attrs[i].mask = 0;
    }
    gpio_v2_line_config zero;
    std::memset(&zero, 0, sizeof zero);
    const long at = firstDifference(rest, zero);
    check(at < 0, call, model, "padding or an unused field of the config is not zero",
          static_cast<uint64_t>(at), 0);

    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (!has(model.claimed, line))
            continue;
        const uint32_t place = model.placeOf(line);
        uint64_t flags = got.flags;
        bool flagged = false;
        bool valued = false;
        bool value = false;
        for (uint32_t i = 0; i < got.num_attrs; ++i) {
            const gpio_v2_line_config_attribute &a = got.attrs[i];
            if (!has(a.mask, place))
                continue;
            if (a.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && !flagged) {
                flags = a.attr.flags;
                flagged = true;
            } else if (a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && !valued) {
                value = has(a.attr.values, place);
                valued = true;
            }
        }
        Call at = call;
        at.arg2 = line;
        if (has(model.outputs, line)) {
            check(flags == GPIO_V2_LINE_FLAG_OUTPUT, at, model, "an output is not configured as one", flags,
                  GPIO_V2_LINE_FLAG_OUTPUT);
            check(value == has(model.levels, line), at, model, "an output does not start at its level", value,
                  has(model.levels, line));
        } else {
            // Any flag, an input's included, would change a line that was
            // never written.
            check(flags == 0, at, model, "a line never written is configured", flags, 0);
        }
    }
}

void driveLines(uint32_t mask, uint32_t levels, Lines &lines, Model &model, const Call &call)
{
    const bool switching = drive(&lines, mask, levels);
    const uint32_t driven = mask & model.claimed;
    const bool wanted = (driven & ~model.outputs) != 0;
    check(switching == wanted, call, model, "drive misjudged whether a line changes direction", switching,
          wanted);
    model.outputs |= driven;
    model.levels = (model.levels & ~driven) | (levels & driven);
    checkLinesMatch(lines, model, call);
    config(0xA5, lines, model, call);
}

void read(uint32_t mask, uint32_t inputLevels, const Lines &lines, const Model &model, const Call &call)
{
    uint32_t wanted = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        const uint32_t from = has(model.outputs, line) ? model.levels : inputLevels;
        if (has(mask, line) && has(from, line))
            wanted |= bit(line);
    }
    const uint32_t got = readBack(lines, mask, inputLevels);
    check(got == wanted, call, model, "readBack answered wrong", got, wanted);
}

void toPlaces(uint32_t chipBits, const Lines &lines, const Model &model, const Call &call)
{
    const uint64_t placed = toRequest(lines, chipBits);
    check((placed & ~placesBelowCount(model)) == 0, call, model, "toRequest set a place past the request",
          placed, placesBelowCount(model));
    check(placed == modelToRequest(model, chipBits), call, model, "toRequest put a line in the wrong place",
          placed, modelToRequest(model, chipBits));
    const uint32_t back = fromRequest(lines, placed);
    check(back == (chipBits & model.claimed), call, model, "toRequest then fromRequest lost or added a line",
          back, chipBits & model.claimed);
}

void fromPlaces(uint64_t requestBits, const Lines &lines, const Model &model, const Call &call)
{
    uint32_t wanted = 0;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if (has(model.claimed, line) && has(requestBits, model.placeOf(line)))
            wanted |= bit(line);
    }
    const uint32_t got = fromRequest(lines, requestBits);
    check(got == wanted, call, model, "fromRequest read the wrong places", got, wanted);
    const uint64_t again = toRequest(lines, got);
    check(again == (requestBits & placesBelowCount(model)), call, model,
          "fromRequest then toRequest lost or added a place", again, requestBits & placesBelowCount(model));
}

void errnoStatus(Reader &in, const Model &model, const Call &call)
{
    const uint8_t b = in.byte();
    const int error = b < 0x80 ? b : static_cast<int>(static_cast<int32_t>(in.take<uint32_t>()));
    Call at = call;
    at.arg1 = static_cast<uint64_t>(static_cast<int64_t>(error));
    const uint32_t status = statusFromErrno(error);
    // Only the codes for what the kernel reports: never success, a set bit,
    // or a code for an argument the library checks itself.
    check(status >= GPIO_ERR_BUSY && status <= GPIO_ERR_IO, at, model,
          "an errno became a status the kernel cannot cause", status);
}

// gpiochipN, N decimal without sign or leading zero, fitting in 32 bits.
bool modelParse(const char *name, uint32_t *number)
{
    const std::string s(name);
    const std::string prefix = "gpiochip";
    if (s.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string digits = s.substr(prefix.size());
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value > UINT32_MAX)
        return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

// The chips found so far, sorted: the kMaxChips lowest numbers.
using Chips = std::vector<uint32_t>;

// Names the model's list has left out since it was last emptied.
uint32_t modelUnseen = 0;

void modelAdd(Chips &chips, const char *name)
{
    uint32_t number = 0;
    if (!modelParse(name, &number))
        return;
    const auto at = std::lower_bound(chips.begin(), chips.end(), number);
    if (at != chips.end() && *at == number)
        return;
    chips.insert(at, number);
    if (chips.size() > kMaxChips) {
        chips.pop_back();
        ++modelUnseen;
    }
}

void checkChips(const ChipList &list, const Chips &chips, const Model &model, const Call &call)
{
    check(list.count <= kMaxChips, call, model, "more chips than the list holds", list.count, kMaxChips);
    for (uint32_t i = 1; i < list.count; ++i)
        check(list.number[i - 1] < list.number[i], call, model, "the chip list is not ascending and unique",
              list.number[i - 1], list.number[i]);
    check(list.count == chips.size(), call, model, "the chip list has the wrong length", list.count,
          chips.size());
    check(list.unseen == modelUnseen, call, model, "the chips left out are miscounted", list.unseen,
          modelUnseen);
    uint32_t i = 0;
    for (const uint32_t number : chips) {
        check(list.number[i] == number, call, model, "the chip list does not hold the lowest numbers",
              list.number[i], number);
        ++i;
    }
}

void chipName(Reader &in, ChipList &list, Chips &chips, const Model &model, const Call &call)
{
    const uint8_t b = in.byte();
    std::string name = (b & 0x80) != 0 ? "gpiochip" : "";
    // Numbers near 2^32 are ten digits that bytes seldom spell.
    if ((b & 0x40) != 0)
        name += std::to_string(in.number(5));
    for (uint32_t i = 0; i < b % 64U; ++i)
        name += static_cast<char>(in.byte());
    // The name ends at its first NUL, as a directory entry's does.
    const char *text = name.c_str();

    const uint32_t canary = 0xC0FFEE;
    uint32_t got = canary;
    uint32_t wanted = canary;
    const bool parsed = parseChipName(text, &got);
    const bool valid = modelParse(text, &wanted);
    check(parsed == valid, call, model,
          valid ? "a chip name was refused" : "a name that is no chip was taken", parsed, valid);
    check(got == wanted, call, model,
          parsed ? "a chip name read as the wrong number" : "a refused name wrote", got, wanted);

    addChip(&list, text);
    modelAdd(chips, text);
    checkChips(list, chips, model, call);
}

void chipRange(Reader &in, ChipList &list, Chips &chips, const Model &model, Call call)
{
    const uint32_t n = in.byte() % 64U;
    const uint32_t start = in.take<uint32_t>();
    const auto step = static_cast<int8_t>(in.byte());
    call.arg1 = n;
    call.arg2 = start;
    uint32_t number = start;
    for (uint32_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "gpiochip%" PRIu32, number);
        addChip(&list, name);
        modelAdd(chips, name);
        number += static_cast<uint32_t>(static_cast<int32_t>(step));
    }
    checkChips(list, chips, model, call);
}

// Puts the list where only a long run of names would: full. Filling it by
// addChip every time would cost most of each run.
void fullList(Reader &in, ChipList &list, Chips &chips, const Model &model, Call call)
{
    const uint32_t start = in.take<uint32_t>();
    const uint32_t step = in.byte() + 1U;
    const uint32_t first = std::min(start, UINT32_MAX - (kMaxChips - 1) * step);
    call.arg1 = first;
    call.arg2 = step;
    chips.clear();
    for (uint32_t i = 0; i < kMaxChips; ++i) {
        list.number[i] = first + i * step;
        chips.push_back(list.number[i]);
    }
    list.count = kMaxChips;
    list.unseen = 0;
    modelUnseen = 0;
    checkChips(list, chips, model, call);
}

// One input, as libFuzzer gives it.
int fuzzOne(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    Lines lines;
    Model model;
    plan(in, lines, model, Call{0, kPlan, 0, 0});

    // As the library fills it: a count, and whatever was on the stack.
    ChipList list;
    std::memset(&list, 0xA5, sizeof list);
    list.count = 0;
    list.unseen = 0;
    modelUnseen = 0;
    Chips chips;
    chips.reserve(kMaxChips + 1);

    for (size_t number = 1; !in.done(); ++number) {
        Call call{number, in.byte() % kOpCount, 0, 0};
        switch (call.op) {
        case kPlan:
            plan(in, lines, model, call);
            break;
        case kPorts:
            ports(in, lines, model, call);
            break;
        case kCheck:
            call.arg1 = in.take<uint32_t>();
            checkMask(static_cast<uint32_t>(call.arg1), lines, model, call);
            break;
        case kDrive:
            call.arg1 = in.take<uint32_t>();
            call.arg2 = in.take<uint32_t>();
            driveLines(static_cast<uint32_t>(call.arg1), static_cast<uint32_t>(call.arg2), lines, model,
                       call);
            break;
        case kReadBack:
            call.arg1 = in.take<uint32_t>();
            call.arg2 = in.take<uint32_t>();
            read(static_cast<uint32_t>(call.arg1), static_cast<uint32_t>(call.arg2), lines, model, call);
            break;
        case kToRequest:
            call.arg1 = in.take<uint32_t>();
            toPlaces(static_cast<uint32_t>(call.arg1), lines, model, call);
            break;
        case kFromRequest:
            call.arg1 = in.number(8);
            fromPlaces(call.arg1, lines, model, call);
            break;
        case kRequest:
            call.arg1 = in.byte();
            request(static_cast<uint8_t>(call.arg1), lines, model, call);
            break;
        case kConfig:
            call.arg1 = in.byte();
            config(static_cast<uint8_t>(call.arg1), lines, model, call);
            break;
        case kErrno:
            errnoStatus(in, model, call);
            break;
        case kChipName:
            chipName(in, list, chips, model, call);
            break;
        case kChipRange:
            chipRange(in, list, chips, model, call);
            break;
        default:
            fullList(in, list, chips, model, call);
            break;
        }
    }
    return 0;
}

} // namespace
} // namespace gpio::chardev

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return gpio::chardev::fuzzOne(data, size);
}
