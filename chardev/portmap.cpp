// The port map's text: see portmap.h.
#include "portmap.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "gpio_status.h"

namespace gpio::chardev
{

namespace
{

// Offsets up to this many digits: far past any chip, and no overflow.
constexpr uint32_t kMaxOffsetDigits = 9;

// One line of the text, and how far it has been read.
struct Cursor {
    const char *text; // the line, without its end
    uint32_t length;
    // Counts from 0, while the columns that where() reports count from 1.
    uint32_t at;
    uint32_t line;

    // A '#' ends the line here, but readName scans quoted names itself, so a '#' inside quotes is
    // kept.
    bool atEnd() const { return at >= length || text[at] == '#'; }
    // Gives '\0' past the end, so callers can compare without a bounds check. readLine has already
    // refused control characters, so a '\0' can't come from the text itself.
    char peek() const { return at < length ? text[at] : '\0'; }
    Where where() const { return Where{line, at + 1}; }
    void skipBlanks()
    {
        while (at < length && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    }
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of at most maxDigits digits.
bool readNumber(Cursor *cursor, uint32_t maxDigits, uint32_t *value)
{
    uint32_t digits = 0;
    *value = 0;
    while (isDigit(cursor->peek())) {
        // Refuses the first digit too many before it is added: with maxDigits 3, "1234" fails with
        // the cursor on the 4. Nine digits give at most 999999999, which fits 32 bits.
        if (++digits > maxDigits)
            return false;
        *value = *value * 10 + static_cast<uint32_t>(cursor->peek() - '0');
        ++cursor->at;
    }
    // No digit at all is a failure too, not a zero.
    return digits > 0;
}

// A word, or a name in double quotes, into name.
uint32_t readName(Cursor *cursor, char name[kNameSize], MapError *error)
{
    // Kept so that a missing closing quote is reported where the name opens, not at the end of the
    // line.
    const Where start = cursor->where();
    uint32_t first = cursor->at;
    uint32_t end = first;
    if (cursor->peek() == '"') {
        first = ++cursor->at;
        while (cursor->at < cursor->length && cursor->text[cursor->at] != '"') {
            if (cursor->text[cursor->at] == '\t')
                return mapFault(error, cursor->where(), "a tab in a name");
            ++cursor->at;
        }
        if (cursor->at >= cursor->length)
            return mapFault(error, start, "no closing '\"' for this name");
        // end stays on the closing quote, which is not part of the name, while the cursor moves
        // past it.
        end = cursor->at++;
        if (end == first)
            return mapFault(error, start, "empty name");
    } else {
        // An unquoted name ends at a blank or '#'. It can't come out empty: readMapping has
        // skipped blanks and ruled out the line's end before the call, so the first character is
        // taken or refused.
        while (cursor->at < cursor->length && cursor->text[cursor->at] != ' ' &&
               cursor->text[cursor->at] != '\t' && cursor->text[cursor->at] != '#') {
            const char c = cursor->text[cursor->at];
            if (c == '"' || c == '=' || c == '[' || c == ']')
                return mapFault(error, cursor->where(), "unexpected '%c' in a name", c);
            ++cursor->at;
        }
        end = cursor->at;
    }
    // A length of kNameSize is refused as well, since the terminating '\0' needs the last byte.
    if (end - first >= kNameSize)
        return mapFault(error, start, "name longer than %u characters", kNameSize - 1);
    memcpy(name, cursor->text + first, end - first);
    name[end - first] = '\0';
    return GPIO_OK;
}

// [name], which starts an interface.
uint32_t readSection(Cursor *cursor, Map *map, MapError *error)
{
    const Where at = cursor->where();
    ++cursor->at;
    cursor->skipBlanks();
    const uint32_t first = cursor->at;
    while (cursor->at < cursor->length && cursor->text[cursor->at] != ']') {
        const char c = cursor->text[cursor->at];
        if (c == '[' || c == '"' || c == '#')
            return mapFault(error, cursor->where(), "unexpected '%c' in an interface's name", c);
        ++cursor->at;
    }
    if (cursor->at >= cursor->length)
        return mapFault(error, at, "no closing ']' for this interface's name");
    uint32_t end = cursor->at++;
    // Blanks before the ']' are dropped, as those after the '[' were, so "[ bench ]" names
    // "bench".
    while (end > first && (cursor->text[end - 1] == ' ' || cursor->text[end - 1] == '\t'))
        --end;
    if (end == first)
        return mapFault(error, at, "an interface needs a name: [name]");
    // Looked for only after trimming, so tabs around the name are accepted and only one within it
    // is a fault.
    const char *tab = static_cast<const char *>(memchr(cursor->text + first, '\t', end - first));
    if (tab != nullptr)
        return mapFault(error, Where{cursor->line, static_cast<uint32_t>(tab - cursor->text) + 1},
                        "a tab in an interface's name");
    if (end - first >= kNameSize)
        return mapFault(error, at, "interface name longer than %u characters", kNameSize - 1);
    cursor->skipBlanks();
    if (!cursor->atEnd())
        return mapFault(error, cursor->where(), "unexpected text after the interface's name");
    // Must come before the next slot is taken, which would otherwise lie past the end of the
    // array.
    if (map->count == kMaxInterfaces)
        return mapFault(error, at, "more than %u interfaces", kMaxInterfaces);

    // The slot is filled before count goes up, so findInterface compares the new name with the
    // earlier interfaces and never with itself.
    MapInterface *interface = &map->interface[map->count];
    memcpy(interface->name, cursor->text + first, end - first);
    interface->name[end - first] = '\0';
    interface->at = at;
    const MapInterface *earlier = findInterface(*map, interface->name);
    if (earlier != nullptr)
        return mapFault(error, at, "interface '%s' is defined already, at line %u", interface->name,
                        earlier->at.line);
    ++map->count;
    return GPIO_OK;
}

// The bit written at at, all its digits: the number read may stop short
// of them.
uint32_t noBit(const Cursor *cursor, Where at, MapError *error)
{
    // Turns the column back into an index and scans the digits again. For A12345, readNumber gives
    // up at the fourth digit, but the message still shows 12345.
    const uint32_t first = at.column - 1;
    uint32_t end = first;
    while (end < cursor->length && isDigit(cursor->text[end]))
        ++end;
    return mapFault(error, at, "no bit %.*s: bits are 0 to 7", static_cast<int>(end - first),
                    cursor->text + first);
}

// A0, A0-3 (or A0-A3), or A for all eight bits.
uint32_t readKey(Cursor *cursor, uint32_t *first, uint32_t *last, MapError *error)
{
    const Where at = cursor->where();
    const char port = cursor->peek();
    if (port >= 'a' && port <= 'd')
        return mapFault(error, at, "ports are written in capitals: '%c'", port - 'a' + 'A');
    if (port < 'A' || port > 'D')
        return mapFault(error, at, "expected a port, A to D, or an interface's [name]");
    ++cursor->at;
    // Bits are numbered through all ports: B2-5 has base 8 and gives first 10 and last 13.
    const uint32_t base = static_cast<uint32_t>(port - 'A') * kBitsPerPort;
    // These defaults stand when no digit follows the port, so a bare A means bits 0 to 7.
    uint32_t low = 0;
    uint32_t high = kBitsPerPort - 1;
    if (isDigit(cursor->peek())) {
        const Where bitAt = cursor->where();
        if (!readNumber(cursor, 3, &low) || low >= kBitsPerPort)
            return noBit(cursor, bitAt, error);
        high = low;
        if (cursor->peek() == '-') {
            ++cursor->at;
            // Only the same port letter may be repeated. In A0-B3 the B stays unread and fails the
            // digit test below, so a range can't cross ports.
            if (cursor->peek() == port)
                ++cursor->at;
            const Where highAt = cursor->where();
            if (!isDigit(cursor->peek()))
                return mapFault(error, highAt, "expected the last bit of the range");
            if (!readNumber(cursor, 3, &high) || high >= kBitsPerPort)
                return noBit(cursor, highAt, error);
            if (high < low)
                return mapFault(error, at, "write the lower bit first: %c%u-%u", port, high, low);
        }
    }
    *first = base + low;
    *last = base + high;
    return GPIO_OK;
}

// <port bits> = <chip> <offset>[-<offset>] | <line name>
uint32_t readMapping(Cursor *cursor, Map *map, MapError *error)
{
    const Where keyAt = cursor->where();
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t status = readKey(cursor, &first, &last, error);
    if (status != GPIO_OK)
        return status;
    const uint32_t keyEnd = cursor->at;
    // The key is a piece of the line without a '\0' of its own, so messages print it with this
    // length.
    const int keyLength = static_cast<int>(keyEnd - (keyAt.column - 1));
    const char *key = cursor->text + keyAt.column - 1;
    cursor->skipBlanks();
    if (cursor->peek() != '=')
        return mapFault(error, cursor->where(), "expected '=' after %.*s", keyLength, key);
    ++cursor->at;
    cursor->skipBlanks();
    // From here on count is at least 1, which the count - 1 index below relies on.
    if (map->count == 0)
        return mapFault(error, keyAt, "a mapping must follow an interface's [name]");

    const Where targetAt = cursor->where();
    if (cursor->atEnd())
        return mapFault(error, targetAt, "expected a chip and its line, or a line's name");
    char name[kNameSize];
    status = readName(cursor, name, error);
    if (status != GPIO_OK)
        return status;
    cursor->skipBlanks();
    bool byLineName = true;
    uint32_t low = 0;
    uint32_t high = 0;
    if (!cursor->atEnd()) {
        byLineName = false;
        const Where offsetAt = cursor->where();
        if (!readNumber(cursor, kMaxOffsetDigits, &low))
            return mapFault(error, offsetAt, "expected a line number of chip '%s'", name);
        high = low;
        if (cursor->peek() == '-') {
            ++cursor->at;
            if (!readNumber(cursor, kMaxOffsetDigits, &high))
                return mapFault(error, cursor->where(), "expected the last line of the range");
        }
        cursor->skipBlanks();
        if (!cursor->atEnd())
            return mapFault(error, cursor->where(), "unexpected text after the line number");
    }

    const uint32_t bits = last - first + 1;
    // The line range may run downwards, so the smaller is taken from the larger to keep the
    // unsigned difference from wrapping. For 7-4 this gives 4 lines.
    const uint32_t lines = (high >= low ? high - low : low - high) + 1;
    if (byLineName && bits != 1)
        return mapFault(error, targetAt, "a line's name maps one bit: name a chip and its lines for %.*s",
                        keyLength, key);
    if (!byLineName && bits != lines)
        return mapFault(error, targetAt, "%.*s is %u bits, but %u lines are named", keyLength, key, bits,
                        lines);

    // A mapping belongs to the interface begun last. All its bits are checked before one is
    // written; otherwise a range could run into its own entries and report itself as the earlier
    // mapping.
    MapInterface *interface = &map->interface[map->count - 1];
    for (uint32_t bit = first; bit <= last; ++bit) {
        const MapEntry &old = interface->bit[bit];
        if (old.mapped) {
            char label[3];
            bitName(bit, label);
            return mapFault(error, keyAt, "%s is mapped already, at line %u", label, old.key.line);
        }
    }
    for (uint32_t bit = first; bit <= last; ++bit) {
        MapEntry *entry = &interface->bit[bit];
        entry->mapped = true;
        entry->byLineName = byLineName;
        memcpy(entry->name, name, sizeof name);
        const uint32_t step = bit - first;
        entry->offset = high >= low ? low + step : low - step;
        entry->key = keyAt;
        entry->target = targetAt;
    }
    return GPIO_OK;
}

// Looking at the last interface is enough, because this runs before each new section and once more
// after the last line. A map without interfaces passes, so an empty text is valid.
uint32_t checkNotEmpty(const Map &map, MapError *error)
{
    if (map.count == 0)
        return GPIO_OK;
    const MapInterface &last = map.interface[map.count - 1];
    for (const MapEntry &entry : last.bit) {
        if (entry.mapped)
            return GPIO_OK;
    }
    return mapFault(error, last.at, "interface '%s' maps no bit", last.name);
}

uint32_t readLine(Cursor *cursor, Map *map, MapError *error)
{
    // The column reported is the first one past the limit.
    if (cursor->length > kMaxMapLine)
        return mapFault(error, Where{cursor->line, kMaxMapLine + 1}, "line longer than %u characters",
                        kMaxMapLine);
    for (uint32_t i = 0; i < cursor->length; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, don't turn negative and count
        // as control characters.
        const unsigned char c = static_cast<unsigned char>(cursor->text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return mapFault(error, Where{cursor->line, i + 1}, "control character 0x%02x: not a text file",
                            c);
    }
    cursor->skipBlanks();
    if (cursor->atEnd())
        return GPIO_OK;
    if (cursor->peek() == '[') {
        // The interface before this one is complete now, so this is the time to refuse it if it
        // maps nothing.
        const uint32_t status = checkNotEmpty(*map, error);
        return status != GPIO_OK ? status : readSection(cursor, map, error);
    }
    return readMapping(cursor, map, error);
}

} // namespace

// NOLINTNEXTLINE(cert-dcl50-cpp): see portmap.h
uint32_t mapFault(MapError *error, Where at, const char *format, ...)
{
    // Returns the same status every time, so that a parser can report and leave in one statement.
    // A message too long for the buffer is cut short, still terminated.
    error->at = at;
    va_list args;
    va_start(args, format);
    vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
    return GPIO_ERR_BAD_MAP;
}

const MapInterface *findInterface(const Map &map, const char *name)
{
    // Names match exactly, including case, and slots from count on are not looked at.
    for (uint32_t i = 0; i < map.count; ++i) {
        if (strcmp(map.interface[i].name, name) == 0)
            return &map.interface[i];
    }
    return nullptr;
}

void bitName(uint32_t bit, char name[3])
{
    // Bit 13 becomes "B5": 13 / 8 is 1 and 13 % 8 is 5. The % 4 keeps the letter within A to D.
    name[0] = static_cast<char>('A' + (bit / kBitsPerPort) % 4);
    name[1] = static_cast<char>('0' + bit % kBitsPerPort);
    name[2] = '\0';
}

uint32_t parseMap(const char *text, size_t length, Map *map, MapError *error)
{
    // The parser relies on this: count starts at 0 and each bit starts unmapped.
    memset(map, 0, sizeof *map);
    memset(error, 0, sizeof *error);
    if (length > kMaxMapSize)
        return mapFault(error, Where{0, 0}, "larger than %u bytes", kMaxMapSize);
    // A byte-order mark, as some editors write at the start of a UTF-8
    // file: not part of the first line, whose columns count after it.
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    size_t start = 0;
    if (length >= 3 && memcmp(text, kByteOrderMark, 3) == 0)
        start = 3;
    uint32_t line = 1;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n')
            ++end;
        size_t stop = end;
        // Only one '\r' right before the line's end is dropped; another one is refused as a
        // control character.
        if (stop > start && text[stop - 1] == '\r') // written on Windows
            --stop;
        Cursor cursor{text + start, static_cast<uint32_t>(stop - start), 0, line};
        const uint32_t status = readLine(&cursor, map, error);
        if (status != GPIO_OK) {
            // A failed parse leaves an empty map, never a half-read one. The message was formatted
            // before this, so names it quotes from the map are kept.
            memset(map, 0, sizeof *map);
            return status;
        }
        // After a final '\n' start equals length and the loop ends, so no extra empty line is
        // read.
        start = end + 1;
        ++line;
    }
    // No section follows the last interface to trigger this check, so it is made here.
    const uint32_t status = checkNotEmpty(*map, error);
    if (status != GPIO_OK)
        memset(map, 0, sizeof *map);
    return status;
}

} // namespace gpio::chardev
