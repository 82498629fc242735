/*
 * Matches USB IDs against one chip table, whose engine and port entries then steer how pins are
 * written and read. planWrite turns a latch and a request into the next latch and the transfers it
 * takes; to carry the state forward, pass the after of one plan as the before of the next. A
 * choice list goes through parseChoices, which unescapes and checks each entry, and its output
 * feeds chooseAdapters, which compares plain strings and so relies on the spelling parseChoices
 * settled. Nothing is kept between calls.
 */
#include "plan.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace gpio::ftdi
{

namespace
{

constexpr PortPins kNone = {false, 0, false};

// Port tables; docs/ftdi.md shows them.
const ChipModel kChips[] = {
    {"FT4232H",
     0x6011,
     0x0800,
     4,
     Engine::kBitBang,
     {{true, 0, false}, {true, 1, false}, {true, 2, false}, {true, 3, false}}},
    {"FT2232H",
     0x6010,
     0x0700,
     2,
     Engine::kMpsse,
     {{true, 0, false}, {true, 0, true}, {true, 1, false}, {true, 1, true}}},
    {"FT232H", 0x6014, 0x0900, 1, Engine::kMpsse, {{true, 0, false}, {true, 0, true}, kNone, kNone}},
};

} // namespace

const ChipModel *findChip(uint16_t vendor, uint16_t product, uint16_t release)
{
    if (vendor != kVendor)
        return nullptr;
    for (const ChipModel &chip : kChips) {
        // Both numbers must match exactly: a listed product with another release gives null. The
        // pointer returned is into the static table, so it stays valid and is not to be freed.
        if (chip.product == product && chip.release == release)
            return &chip;
    }
    return nullptr;
}

const PortPins &portPins(const ChipModel &chip, char port)
{
    // The mask keeps the index within the four entries for any char. 'C' on an FT232H gives kNone,
    // so test present before using channel or high.
    return chip.ports[(port - 'A') & 3];
}

WritePlan planWrite(const Latch &before, uint8_t mask, uint8_t levels, Engine engine)
{
    WritePlan plan{};
    // Lines outside mask keep their latched level: levels 0xF0 before, mask 0x0F and levels 0x35
    // give 0xF5. Outputs only ever gain lines here.
    plan.after.levels = static_cast<uint8_t>((before.levels & ~mask) | (levels & mask));
    plan.after.outputs = static_cast<uint8_t>(before.outputs | mask);
    // An unknown latch makes sendLevels true under either engine, so the levels are known once the
    // planned transfers are done.
    plan.after.known = true;
    if (engine == Engine::kMpsse) {
        plan.sendLevels = true;
        return plan;
    }
    plan.sendDirection = plan.after.outputs != before.outputs;
    // A turn to output alone need not rewrite a latch that holds the level
    // already; any other write is the write the caller asked for.
    plan.sendLevels = !plan.sendDirection || !before.known || plan.after.levels != before.levels;
    return plan;
}

void mpsseSet(bool high, const Latch &latch, uint8_t command[kSetSize])
{
    // The command sets all eight lines of the byte at once, so it carries the whole latch and not
    // just the lines a write changed.
    command[0] = high ? kSetHigh : kSetLow;
    command[1] = latch.levels;
    command[2] = latch.outputs;
}

void mpsseGet(bool high, uint8_t command[kGetSize])
{
    command[0] = high ? kGetHigh : kGetLow;
    command[1] = kSendImmediate;
}

Reply parseReply(const uint8_t *data, size_t length, size_t packetSize, uint8_t *value)
{
    // A size of 0 would never advance the loop below, and 1 or 2 leaves no room for an answer
    // after the status bytes.
    if (packetSize <= kStatusBytes)
        return Reply::kBad;
    size_t payload = 0;
    uint8_t first = 0;
    // Status bytes are skipped in each packet, not just the first. With 512-byte packets, a length
    // of 2 is kEmpty, 3 is kValue, and 1 is kBad for a cut-off status. A length of 0 is kEmpty
    // too.
    for (size_t start = 0; start < length; start += packetSize) {
        const size_t end = length - start < packetSize ? length : start + packetSize;
        if (end - start < kStatusBytes)
            return Reply::kBad;
        for (size_t i = start + kStatusBytes; i < end; ++i) {
            if (payload++ == 0)
                first = data[i];
        }
    }
    if (payload == 0)
        return Reply::kEmpty;
    // The chip answers an unknown command with kBadCommand and the command itself, two bytes, so
    // the count alone rejects it. value is written only for kValue.
    if (payload != 1)
        return Reply::kBad;
    *value = first;
    return Reply::kValue;
}

bool comesBefore(const Location &a, const Location &b)
{
    if (a.bus != b.bus)
        return a.bus < b.bus;
    // Ports compare as numbers, so 1-2 comes before 1-10. When the shared part is equal the depth
    // decides: 1-2 before 1-2.1. Equal locations give false both ways, as a sort needs.
    for (size_t i = 0; i < a.depth && i < b.depth && i < kMaxDepth; ++i) {
        if (a.path[i] != b.path[i])
            return a.path[i] < b.path[i];
    }
    return a.depth < b.depth;
}

namespace
{

bool separates(char c)
{
    // The terminating zero is not a separator; the skipping loop in parseChoices relies on that to
    // stop at the end of the list.
    return c == ' ' || c == '\t' || c == ',' || c == '\n';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An entry's text from at to end, unescaped into out; a message and where
// in the text for a bad escape, or a text that is empty or does not fit.
const char *unescape(const char *at, const char *end, char *out, size_t size, const char **where)
{
    size_t length = 0;
    *where = at;
    while (at < end) {
        char c = *at++;
        if (c == '\\') {
            *where = at - 1;
            // An escape needs three more characters inside the entry, the x and two digits, so
            // at[1] and at[2] are never read past end.
            if (end - at < 3 || *at != 'x')
                return "a backslash that is not \\xHH";
            const int high = hexDigit(at[1]);
            const int low = hexDigit(at[2]);
            if (high < 0 || low < 0)
                return "a backslash that is not \\xHH";
            // A zero byte would end the C string early, and the entry would then be compared by
            // its first part only.
            if (high == 0 && low == 0)
                return "\\x00 stands for no byte";
            // "\x2c" has high 2 and low 12, which gives 0x2C, a comma.
            c = static_cast<char>(high << 4 | low);
            at += 3;
        }
        // Keeps one byte for the terminating zero: a size of 384 takes 383 bytes of text.
        if (length + 1 >= size)
            return "longer than any USB serial number";
        out[length++] = c;
    }
    out[length] = '\0';
    return length > 0 ? nullptr : "empty";
}

// A number of a USB path: decimal, 1 to 255, no leading zero; past it.
const char *pathNumber(const char *at)
{
    if (*at < '1' || *at > '9')
        return nullptr;
    unsigned value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned>(*at - '0');
        // Checked after each digit, so a long run of digits cannot overflow value.
        if (value > 255)
            return nullptr;
    }
    return at;
}

// Whether a path is one sysfs can name: "<bus>-<port>[.<port>]...", at
// most kMaxDepth ports.
bool wellFormedPath(const char *path)
{
    const char *at = pathNumber(path);
    if (at == nullptr || *at++ != '-')
        return false;
    // For "3-1.2" the bus is read above, then 1 at depth 1 and 2 at depth 2, where the text ends.
    // A trailing dot fails in pathNumber, and a dot after the seventh port runs the loop out.
    for (size_t depth = 1; depth <= kMaxDepth; ++depth) {
        at = pathNumber(at);
        if (at == nullptr)
            return false;
        if (*at == '\0')
            return true;
        if (*at++ != '.')
            return false;
    }
    return false;
}

// The chip's name as kChips has it, for a type in any case; false for one
// that is no chip of ours.
bool canonicalType(char *type)
{
    for (const ChipModel &chip : kChips) {
        if (strcasecmp(type, chip.name) == 0) {
            // Equal but for case means equal in length, so the name fits in place with its zero.
            // chooseAdapters uses strcmp, so "ft232h" must become "FT232H" here.
            memcpy(type, chip.name, strlen(chip.name) + 1);
            return true;
        }
    }
    return false;
}

} // namespace

bool parseChoices(const char *text, Choice *choices, uint32_t *count, ChoiceFault *fault)
{
    static const struct {
        const char *prefix;
        size_t length;
        ChoiceKind kind;
    } kinds[] = {{"serial:", 7, ChoiceKind::kSerial},
                 {"path:", 5, ChoiceKind::kPath},
                 {"type:", 5, ChoiceKind::kType}};
    ChoiceFault unused;
    ChoiceFault &said = fault != nullptr ? *fault : unused;
    *count = 0;
    const char *at = text;
    for (;;) {
        while (separates(*at))
            ++at;
        // A list that is empty or holds separators alone is valid and gives count 0.
        if (*at == '\0')
            return true;
        const char *end = at;
        while (*end != '\0' && !separates(*end))
            ++end;
        // This message stands unless a prefix below matches; prefixes are matched in lower case
        // only.
        const char *why = "no kind of entry: serial:, path: or type:";
        const char *where = at;
        for (const auto &kind : kinds) {
            const size_t length = static_cast<size_t>(end - at);
            if (length < kind.length || strncmp(at, kind.prefix, kind.length) != 0)
                continue;
            // Tested before choices[*count] is touched, since the array has room for kMaxChoices
            // entries.
            if (*count == kMaxChoices) {
                why = "more entries than the 16 a list takes";
                break;
            }
            Choice &choice = choices[*count];
            choice.kind = kind.kind;
            choice.at = static_cast<uint32_t>(at - text);
            choice.length = static_cast<uint32_t>(length);
            why = unescape(at + kind.length, end, choice.text, sizeof choice.text, &where);
            if (why == nullptr && kind.kind == ChoiceKind::kType && !canonicalType(choice.text))
                why = "no chip of that type is driven here (FT4232H, FT2232H or FT232H)";
            else if (why == nullptr && kind.kind == ChoiceKind::kPath && !wellFormedPath(choice.text))
                why = "not a USB path: <bus>-<port>[.<port>]..., as gpio-adapters shows";
            // Counted only after every check, so the slot of a bad entry is never part of the
            // result.
            if (why == nullptr)
                ++*count;
            break;
        }
        if (why != nullptr) {
            said.at = static_cast<uint32_t>(at - text);
            said.length = static_cast<uint32_t>(end - at);
            // In "type:FT232H, path:1-0" the second entry has at 13 and length 8; its text starts
            // at offset 18, so the column is 19.
            said.column = static_cast<uint32_t>(where - text) + 1;
            snprintf(said.message, sizeof said.message, "%s", why);
            *count = 0;
            return false;
        }
        at = end;
    }
}

void escapeText(const char *text, char *out, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    size_t used = 0;
    const bool dash = text[0] == '-' && text[1] == '\0';
    for (const char *at = text; *at != '\0'; ++at) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, compare above 0x20 and are copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(*at);
        const bool escaped = byte <= 0x20 || byte == 0x7F || byte == ',' || byte == '\\' || dash;
        const size_t need = escaped ? 4 : 1;
        // An escape is written whole or not at all, with room left for the zero: a comma needs
        // size 5, and size 4 gives an empty text.
        if (used + need >= size)
            break;
        if (escaped) {
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = kHex[byte >> 4];
            out[used++] = kHex[byte & 0x0F];
        } else {
            out[used++] = *at;
        }
    }
    if (size > 0)
        out[used] = '\0';
}

void chooseAdapters(const Choice *choices, uint32_t count, const AdapterFacts *adapters,
                    uint32_t adapterCount, int32_t *picks)
{
    for (uint32_t i = 0; i < count; ++i) {
        picks[i] = -1;
        // Stops at the first match. With adapters FT4232H, FT232H, FT232H, three entries
        // "type:FT232H" pick 1, 2 and -1.
        for (uint32_t a = 0; a < adapterCount && picks[i] < 0; ++a) {
            const char *fact = choices[i].kind == ChoiceKind::kSerial ? adapters[a].serial
                               : choices[i].kind == ChoiceKind::kPath ? adapters[a].path
                                                                      : adapters[a].type;
            bool taken = false;
            for (uint32_t j = 0; j < i; ++j)
                taken = taken || picks[j] == static_cast<int32_t>(a);
            // An adapter with an empty serial matches no parsed entry, because parseChoices
            // refuses an empty text.
            if (!taken && strcmp(fact, choices[i].text) == 0)
                picks[i] = static_cast<int32_t>(a);
        }
    }
}

} // namespace gpio::ftdi
