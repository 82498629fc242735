// Fuzzes the port map of the character-device libgpio (chardev/portmap.h):
// any text, resolved on a made-up system.
//
// Input format: one byte that picks which of the made-up chips exist (bit
// n: chip n), then the map's text. The rules a finding names:
//   - parsing answers GPIO_OK or GPIO_ERR_BAD_MAP; a bad map defines
//     nothing and says where, within the text, with a message;
//   - a good map has 1 to kMaxInterfaces interfaces (or none for a text of
//     comments), each with a name and at least one bit, and every name is
//     terminated, fits and holds no control character;
//   - written out again in plain form and parsed, a good map is the same
//     map;
//   - resolving answers GPIO_OK with every mapped bit on a line that exists
//     and no line twice, or a fault with nothing resolved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpio_status.h"
#include "resolve.h"

namespace gpio::chardev
{
namespace
{

// Turns each input into a fake set of chips and a map text, and aborts at the first broken rule,
// which the fuzzer records as a crash. LLVMFuzzerTestOneInput has makeSystem fill fakeSystem and
// present, parses the text into map and checks every name and position in it. It then passes the
// map through write and a second parse into again, and ends with checkResolve on each interface.
// The resolver gets line names through the lineName callback, which reads the same two globals, so
// makeSystem has to come first.
[[noreturn]] void finding(const char *rule, const std::string &text)
{
    std::fprintf(stderr, "portmap_fuzz: %s\n--- text:\n%s\n---\n", rule, text.c_str());
    std::abort();
}

struct FakeChip {
    const char *label;
    uint32_t lines;
    const char *names[6];
    uint32_t status;
};

// The entries clash on purpose of lookup: two chips share the label "gpio-sim", "twin" names a
// line on two chips, and "gpiochip2" is the label of entry 5 but the device name makeSystem gives
// entry 2. Names left out of an initializer are null pointers, which lineName turns into empty
// names.
const FakeChip kChips[] = {
    {"pinctrl", 54, {"GPIO0", "GPIO1", "GPIO2", "twin", "", "A0"}, GPIO_OK},
    {"cp2112_gpio", 8, {"", "", "", "", "", ""}, GPIO_OK},
    {"gpio-sim", 4, {"led", "twin", "gpiochip0", "x"}, GPIO_OK},
    {"gpio-sim", 6, {}, GPIO_OK},
    {"locked", 0, {}, GPIO_ERR_ACCESS_DENIED},
    {"gpiochip2", 1, {"only"}, GPIO_OK},
};
constexpr uint32_t kChipCount = sizeof kChips / sizeof kChips[0];

System fakeSystem;
uint32_t present[kChipCount]; // index in fakeSystem to kChips

uint32_t lineName(void *, uint32_t index, uint32_t offset, char name[kNameSize])
{
    // Tested before present[index] is read, since entries at or past count are left over from
    // earlier runs. The callback has no map text at hand, so the finding carries an empty one.
    if (index >= fakeSystem.count || offset >= fakeSystem.chip[index].lines ||
        fakeSystem.chip[index].status != GPIO_OK)
        finding("resolver asked for a line that is not there", "");
    const FakeChip &chip = kChips[present[index]];
    const char *known = offset < 6 && chip.names[offset] != nullptr ? chip.names[offset] : "";
    std::snprintf(name, kNameSize, "%s", known);
    return GPIO_OK;
}

void makeSystem(uint8_t which)
{
    std::memset(&fakeSystem, 0, sizeof fakeSystem);
    for (uint32_t i = 0; i < kChipCount; ++i) {
        // With six chips, bits 6 and 7 of the byte have no effect.
        if (((which >> i) & 1U) == 0)
            continue;
        ChipInfo &chip = fakeSystem.chip[fakeSystem.count];
        present[fakeSystem.count++] = i;
        // The number is the index in kChips, not the position in fakeSystem, so numbers can have
        // gaps: 0x24 gives gpiochip2 at position 0 and gpiochip5 at position 1.
        chip.number = i;
        std::snprintf(chip.name, sizeof chip.name, "gpiochip%u", i);
        std::snprintf(chip.label, sizeof chip.label, "%s", kChips[i].label);
        chip.lines = kChips[i].lines;
        chip.status = kChips[i].status;
    }
    fakeSystem.lineName = lineName;
}

bool terminated(const char *name)
{
    // The search stops at kNameSize, so a name without a terminator is reported rather than read
    // past its end.
    return std::memchr(name, '\0', kNameSize) != nullptr;
}

// gpio-ports prints names as fields of tab-separated lines.
bool printable(const char *name)
{
    // Needs a terminated name; callers test terminated() first.
    for (const char *c = name; *c != '\0'; ++c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return false;
    }
    return true;
}

// The map in plain form: one statement a bit, every name quoted.
std::string write(const Map &map)
{
    std::string text;
    for (uint32_t i = 0; i < map.count; ++i) {
        text += "[" + std::string(map.interface[i].name) + "]\n";
        for (uint32_t bit = 0; bit < kMapBits; ++bit) {
            const MapEntry &entry = map.interface[i].bit[bit];
            if (!entry.mapped)
                continue;
            char label[3];
            bitName(bit, label);
            text += std::string(label) + " = \"" + entry.name + "\"";
            // The offset alone tells the two kinds of entry apart: a quoted name with no number
            // after it is a line's name, one with a number is a chip and its line.
            if (!entry.byLineName)
                text += " " + std::to_string(entry.offset);
            text += "\n";
        }
    }
    return text;
}

// Leaves out the key positions, which move when the map is rewritten, and the offset of an entry
// that goes by line name, which write does not put in the text.
bool sameMap(const Map &a, const Map &b)
{
    if (a.count != b.count)
        return false;
    for (uint32_t i = 0; i < a.count; ++i) {
        if (std::strcmp(a.interface[i].name, b.interface[i].name) != 0)
            return false;
        for (uint32_t bit = 0; bit < kMapBits; ++bit) {
            const MapEntry &x = a.interface[i].bit[bit];
            const MapEntry &y = b.interface[i].bit[bit];
            if (x.mapped != y.mapped)
                return false;
            if (x.mapped && (x.byLineName != y.byLineName || std::strcmp(x.name, y.name) != 0 ||
                             (!x.byLineName && x.offset != y.offset)))
                return false;
        }
    }
    return true;
}

uint32_t linesIn(const std::string &text)
{
    // Starts at 1 so that the place after a final newline counts as a line: "a\n" has two.
    uint32_t lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

Map map;
Map again;

void checkResolve(const MapInterface &interface, const std::string &text)
{
    Resolved resolved;
    MapError error;
    const uint32_t status = resolveInterface(interface, fakeSystem, &resolved, &error);
    if (status != GPIO_OK) {
        // These two suffice because the statuses in kChips are only GPIO_OK and
        // GPIO_ERR_ACCESS_DENIED; a new status there must be allowed here too.
        if (status != GPIO_ERR_BAD_MAP && status != GPIO_ERR_ACCESS_DENIED)
            finding("resolving answered a status no chip gives", text);
        for (const Target &target : resolved.bit) {
            if (target.mapped)
                finding("a fault left a bit resolved", text);
        }
        if (error.message[0] == '\0' || !std::memchr(error.message, '\0', sizeof error.message))
            finding("a fault without a terminated message", text);
        return;
    }
    for (uint32_t bit = 0; bit < kMapBits; ++bit) {
        const Target &target = resolved.bit[bit];
        if (target.mapped != interface.bit[bit].mapped)
            finding("a bit resolved that the map leaves out, or the other way", text);
        if (!target.mapped)
            continue;
        // target.chip is a position in fakeSystem, not a chip number, and is checked first because
        // it then indexes the array.
        if (target.chip >= fakeSystem.count || target.offset >= fakeSystem.chip[target.chip].lines)
            finding("a bit resolved to a line that does not exist", text);
        if (!interface.bit[bit].byLineName && target.offset != interface.bit[bit].offset)
            finding("a chip's line resolved to another offset", text);
        // Comparing with earlier bits only still covers every pair. Chip and offset must both
        // match: offset 1 on two chips is two lines.
        for (uint32_t other = 0; other < bit; ++other) {
            const Target &earlier = resolved.bit[other];
            if (earlier.mapped && earlier.chip == target.chip && earlier.offset == target.offset)
                finding("one line resolved for two bits", text);
        }
    }
}

// One input, as libFuzzer gives it.
int fuzzOne(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    makeSystem(data[0]);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    MapError error;
    const uint32_t status = parseMap(text.data(), text.size(), &map, &error);
    if (status != GPIO_OK) {
        if (status != GPIO_ERR_BAD_MAP)
            finding("parsing answered a status other than GPIO_ERR_BAD_MAP", text);
        if (map.count != 0)
            finding("a bad map defined an interface", text);
        if (error.message[0] == '\0' || !std::memchr(error.message, '\0', sizeof error.message))
            finding("a fault without a terminated message", text);
        if (error.at.line > linesIn(text) || error.at.column > kMaxMapLine + 1 ||
            (error.at.line == 0) != (error.at.column == 0))
            finding("a fault placed outside the text", text);
        return 0;
    }
    if (map.count > kMaxInterfaces)
        finding("more interfaces than a map holds", text);
    for (uint32_t i = 0; i < map.count; ++i) {
        const MapInterface &interface = map.interface[i];
        if (!terminated(interface.name) || interface.name[0] == '\0')
            finding("an interface without a terminated name", text);
        if (!printable(interface.name))
            finding("an interface's name with a control character", text);
        bool any = false;
        for (const MapEntry &entry : interface.bit) {
            any = any || entry.mapped;
            if (entry.mapped && (!terminated(entry.name) || entry.name[0] == '\0'))
                finding("a bit mapped to an empty or unterminated name", text);
            if (entry.mapped && !printable(entry.name))
                finding("a bit mapped to a name with a control character", text);
            if (entry.mapped && (entry.key.line == 0 || entry.key.line > linesIn(text)))
                finding("a bit written outside the text", text);
        }
        if (!any)
            finding("an interface that maps no bit", text);
    }
    const std::string plain = write(map);
    if (parseMap(plain.data(), plain.size(), &again, &error) != GPIO_OK)
        finding(("the map written out again does not parse: " + std::string(error.message)).c_str(), text);
    if (!sameMap(map, again))
        finding("the map written out again is another map", text);
    for (uint32_t i = 0; i < map.count; ++i)
        checkResolve(map.interface[i], text);
    return 0;
}

} // namespace
} // namespace gpio::chardev

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return gpio::chardev::fuzzOne(data, size);
}
