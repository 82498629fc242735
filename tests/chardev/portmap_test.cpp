// The port map of the Linux GPIO library: its text (chardev/portmap.h),
// the lines it names on a made-up system, and what the entry points answer
// for a map that is bad. The lines themselves are tested on a real kernel
// (tests/chardev/portmap_kernel_test.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "gpio.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "interfaces.h"
#include "kernel_helpers.h"
#include "lines.h"
#include "portmap.h"
#include "resolve.h"

namespace gpio::chardev
{
namespace
{

// Hands over the bytes with their length, so a NUL inside the text reaches the parser instead of
// ending the text early. Text without a terminator is as good as any other here.
uint32_t parse(const std::string &text, Map *map, MapError *error)
{
    return parseMap(text.data(), text.size(), map, error);
}

// A bad text, and where and how the error must tell its first fault.
struct Fault {
    const char *text;
    // Lines and columns both count from 1. A column may lie one past the last character: "A0 =" is
    // four characters long, and the chip missing after it is reported at column 5.
    uint32_t line;
    uint32_t column;
    // A part of the message is enough, since expectFault looks for it with strstr. The rest of the
    // wording may change without touching the table.
    const char *says;
    // Read only by expectResolveFaults, for an unreadable chip gives its own status there. The
    // parser's table leaves the default, as its loop compares with GPIO_ERR_BAD_MAP directly.
    uint32_t status = GPIO_ERR_BAD_MAP;
};

// Compares place and message but not the status, which each caller checks on the call itself. The
// checks are EXPECTs, so one wrong case is reported with its text and the loop goes on to the
// next.
void expectFault(const Fault &c, const MapError &error)
{
    EXPECT_EQ(error.at.line, c.line) << c.text << error.message;
    EXPECT_EQ(error.at.column, c.column) << c.text << error.message;
    EXPECT_NE(std::strstr(error.message, c.says), nullptr) << c.text << "said: " << error.message;
}

// bit: "A0" .. "D7"
const MapEntry &entry(const Map &map, uint32_t interface, const char *bit)
{
    // Eight bits to a port, A first: "C3" is 8 * 2 + 3 = 19 and "D7" is 8 * 3 + 7 = 31. Nothing
    // checks the range, so the string must be a capital from A to D and a digit from 0 to 7.
    return map.interface[interface].bit[8 * (bit[0] - 'A') + (bit[1] - '0')];
}

TEST(MapText, EveryFormOfMapping)
{
    Map map;
    MapError error;
    // A byte-order mark first, as some editors write one.
    const std::string text = "\xEF\xBB\xBF# two interfaces\n"
                             "[cp2112 \t]            # the bridge\n"
                             "A0-3 = cp2112_gpio 0-3\n"
                             "\tC0-C3=cp2112_gpio 7-4\r\n"
                             "\n"
                             "[header]\n"
                             "B = gpiochip0 8-15\n"
                             "D7 = GPIO17\n"
                             "D0 = \"power led\" 3\n"
                             "D1 = \"SODIMM 55\"\n"
                             "C3-3 = gpiochip1 9\n";
    ASSERT_EQ(parse(text, &map, &error), GPIO_OK)
        << error.at.line << ":" << error.at.column << " " << error.message;
    ASSERT_EQ(map.count, 2U);
    // The blank and the tab before the closing bracket are not part of the name.
    EXPECT_STREQ(map.interface[0].name, "cp2112");
    EXPECT_STREQ(map.interface[1].name, "header");
    for (uint32_t bit = 0; bit < 4; ++bit) {
        const MapEntry &a = map.interface[0].bit[bit];
        // Port C starts at index 16, so this walks C0 to C3 beside A0 to A3. The entries of one
        // range share the chip's name and differ in their offsets: 7, 6, 5 and 4 for C.
        const MapEntry &c = map.interface[0].bit[16 + bit];
        EXPECT_TRUE(a.mapped && !a.byLineName);
        EXPECT_STREQ(a.name, "cp2112_gpio");
        EXPECT_EQ(a.offset, bit);
        EXPECT_EQ(c.offset, 7 - bit) << "a range that counts down";
        EXPECT_EQ(c.target.line, 4U);
        // The tab counts as one column: tab 1, "C0-C3" 2 to 6, '=' 7, and the chip's name starts
        // at 8.
        EXPECT_EQ(c.target.column, 8U);
    }
    for (uint32_t bit = 4; bit < 8; ++bit)
        EXPECT_FALSE(map.interface[0].bit[bit].mapped);
    for (uint32_t bit = 0; bit < 8; ++bit)
        EXPECT_EQ(map.interface[1].bit[8 + bit].offset, 8 + bit);
    // What follows the name decides what it is: GPIO17 has no number after it and names a line,
    // while "power led" is followed by 3 and so names a chip. Quotes only allow the blank; they do
    // not make it a line's name, as D0 and D1 show side by side.
    EXPECT_TRUE(entry(map, 1, "D7").byLineName);
    EXPECT_STREQ(entry(map, 1, "D7").name, "GPIO17");
    EXPECT_STREQ(entry(map, 1, "D0").name, "power led");
    EXPECT_EQ(entry(map, 1, "D0").offset, 3U);
    EXPECT_STREQ(entry(map, 1, "D1").name, "SODIMM 55");
    EXPECT_TRUE(entry(map, 1, "D1").byLineName);
    EXPECT_EQ(entry(map, 1, "C3").offset, 9U) << "a range of one bit";
    EXPECT_FALSE(entry(map, 1, "C2").mapped);
    EXPECT_FALSE(entry(map, 1, "C4").mapped);
    EXPECT_EQ(entry(map, 1, "D7").key.line, 8U);
    EXPECT_EQ(entry(map, 1, "D7").key.column, 1U);
}

TEST(MapText, NothingButCommentsDefinesNoInterface)
{
    Map map;
    MapError error;
    // A byte-order mark alone is an empty first line.
    for (const char *text : {"", "\n\n", "# A0 = gpiochip0 0\n", "   \t\r\n# [pi]\n", "\xEF\xBB\xBF",
                             "\xEF\xBB\xBF\r\n# [pi]"}) {
        // The same map and error serve every text in turn, so a parse must not depend on what the
        // one before it left there.
        EXPECT_EQ(parse(text, &map, &error), GPIO_OK) << text;
        EXPECT_EQ(map.count, 0U) << text;
    }
}

// Each bad text gives the status, the place of the first fault and a
// message that names it.
TEST(MapText, FaultsAreReportedWhereTheyAre)
{
    // Some places need care when a case is added. A count that does not fit is reported at the
    // target, not at the numbers: in "A0-3 = gpiochip0 0-2" that is column 8. A line number of
    // nine digits is still read, so 0-999999999 fails for its 1000000000 lines, while ten digits
    // are no line number at all. An interface that maps no bit is reported at its own header, even
    // where the next header is what ends it.
    const Fault cases[] = {
        {"A0 = gpiochip0 0\n", 1, 1, "must follow an interface"},
        {"[x]\nE0 = gpiochip0 0\n", 2, 1, "expected a port"},
        {"[x]\na0 = gpiochip0 0\n", 2, 1, "capitals: 'A'"},
        {"[x]\nd0 = gpiochip0 0\n", 2, 1, "capitals: 'D'"},
        {"[x]\nA8 = gpiochip0 0\n", 2, 2, "no bit 8"},
        {"[x]\nA12 = gpiochip0 0\n", 2, 2, "no bit 12"},
        {"[x]\nA1234 = gpiochip0 0\n", 2, 2, "no bit 1234: bits are 0 to 7"},
        {"[x]\nA0-0009 = gpiochip0 0\n", 2, 4, "no bit 0009: bits are 0 to 7"},
        {"[x]\nA0-8 = gpiochip0 0-8\n", 2, 4, "no bit 8"},
        {"[x]\nA3-1 = gpiochip0 0-2\n", 2, 1, "lower bit first"},
        {"[x]\nA0- = gpiochip0 0\n", 2, 4, "last bit"},
        {"[x]\nA0 gpiochip0 0\n", 2, 4, "expected '=' after A0"},
        {"[x]\n  C4-7 gpiochip0 0\n", 2, 8, "expected '=' after C4-7"},
        {"[x]\nA0 =\n", 2, 5, "expected a chip"},
        {"[x]\nA0 = # nothing\n", 2, 6, "expected a chip"},
        {"[x]\nA0 = gpiochip0 x\n", 2, 16, "expected a line number"},
        {"[x]\nA0 = gpiochip0 1 2\n", 2, 18, "unexpected text"},
        {"[x]\nA0 = gpiochip0 1-\n", 2, 18, "last line"},
        {"[x]\nA0 = gpiochip0 9999999999\n", 2, 16, "expected a line number"},
        {"[x]\nA0 = gpiochip0 0-999999999\n", 2, 6, "1 bits, but 1000000000 lines"},
        {"[x]\nA0-3 = gpiochip0 0-2\n", 2, 8, "4 bits, but 3 lines"},
        {"[x]\nA = gpiochip0 0\n", 2, 5, "8 bits, but 1 lines"},
        {"[x]\nA0-1 = GPIO17\n", 2, 8, "maps one bit"},
        {"[x]\nA0 = \"GPIO17\n", 2, 6, "no closing"},
        {"[x]\nA0 = \"\"\n", 2, 6, "empty name"},
        {"[x]\nA0 = GPIO=17\n", 2, 10, "unexpected '='"},
        {"[x]\nA0 = abcdefghijabcdefghijabcdefghijab\n", 2, 6, "longer than 31"},
        {"[x]\nA0 = \"abcdefghijabcdefghijabcdefghij b\"\n", 2, 6, "longer than 31"},
        {"[x]\nA0 = gpiochip0 0\nA0 = gpiochip0 1\n", 3, 1, "A0 is mapped already, at line 2"},
        {"[x]\nA = gpiochip0 0-7\nA4-5 = gpiochip1 0-1\n", 3, 1, "A4 is mapped already"},
        {"[x]\n", 1, 1, "maps no bit"},
        {"[x]\n[y]\nA0 = gpiochip0 0\n", 1, 1, "'x' maps no bit"},
        {"[x]\nA0 = gpiochip0 0\n[x]\nA0 = gpiochip0 1\n", 3, 1, "defined already, at line 1"},
        {"[]\n", 1, 1, "needs a name"},
        {"[  ]\n", 1, 1, "needs a name"},
        {"[x\n", 1, 1, "no closing ']'"},
        {"[x] A0 = gpiochip0 0\n", 1, 5, "after the interface's name"},
        {"[a\"b]\n", 1, 3, "unexpected '\"'"},
        {"[x]\nA0 = gpio\tchip0 0 0\n", 2, 11, "expected a line number"},
        {"[x]\nA0 = gpio\x01 0\n", 2, 10, "control character 0x01"},
        {"[x]\n\x7f\n", 2, 1, "control character 0x7f"},
        {"[x]\nA0-B3 = gpiochip0 0-3\n", 2, 4, "last bit of the range"},
        {"[abcdefghijabcdefghijabcdefghijab]\n", 1, 1, "interface name longer than 31"},
        // Tab-separated listings print names as fields.
        {"[a\tb]\nA0 = gpiochip0 0\n", 1, 3, "a tab in an interface's name"},
        {"[x]\nA0 = \"a\tb\" 0\n", 2, 8, "a tab in a name"},
        // Columns count after a byte-order mark, which only the start may hold.
        {"\xEF\xBB\xBF"
         "A0 = gpiochip0 0\n",
         1, 1, "must follow an interface"},
        {"[x]\n\xEF\xBB\xBF"
         "A0 = gpiochip0 0\n",
         2, 1, "expected a port"},
        {"\xEF\xBB[x]\n", 1, 1, "expected a port"},
        // The last line needs no end; a CR counts as its end only right before the LF.
        {"[x]", 1, 1, "maps no bit"},
        {"[x]\nA0 =", 2, 5, "expected a chip"},
        {"[x]\nA0 = \"GPIO17", 2, 6, "no closing"},
        {"[x]\nA0 = gpiochip0 0-", 2, 18, "last line"},
        {"[x]\nA0 = gpio\rchip0 0\n", 2, 10, "control character 0x0d"},
        {"[x]\nA0 = gpiochip0 0\r\r\n", 2, 17, "control character 0x0d"},
    };
    for (const auto &c : cases) {
        // A fresh map and error for each case, so that a place or message left by the case before
        // cannot pass for this one's.
        Map map;
        MapError error;
        EXPECT_EQ(parse(c.text, &map, &error), GPIO_ERR_BAD_MAP) << c.text;
        expectFault(c, error);
        EXPECT_EQ(map.count, 0U) << "a bad map defines nothing";
    }
}

TEST(MapText, NamesOfTheLongestLengthAreKeptWhole)
{
    // kNameSize counts the terminating NUL, so the longest name has kNameSize - 1 characters,
    // which is the 31 of the parser's messages.
    const std::string interface(kNameSize - 1, 'i');
    const std::string line(kNameSize - 1, 'l');
    const std::string chip(kNameSize - 1, 'c');
    // One q, kNameSize - 3 blanks and one q make kNameSize - 1 characters again. The blanks inside
    // the quotes must all be kept, and the closing q would be the first to go if the name were
    // cut.
    const std::string quoted = "q" + std::string(kNameSize - 3, ' ') + "q";
    Map map;
    MapError error;
    ASSERT_EQ(
        parse("[ " + interface + " ]\nA0 = " + line + "\nA1 = " + chip + " 7\nA2 = \"" + quoted + "\"\n",
              &map, &error),
        GPIO_OK)
        << error.at.line << ":" << error.at.column << " " << error.message;
    EXPECT_EQ(map.interface[0].name, interface);
    EXPECT_EQ(entry(map, 0, "A0").name, line);
    EXPECT_EQ(entry(map, 0, "A1").name, chip);
    EXPECT_EQ(entry(map, 0, "A2").name, quoted);
}

TEST(MapText, NulBytesLongLinesAndTooManyInterfacesAreRefused)
{
    Map map;
    MapError error;
    // The length is given because a string made from the literal alone would end at the NUL,
    // leaving a good map of 20 bytes. With it the text is 4 bytes of header, 16 of mapping, the
    // NUL and the line's end: 22.
    const std::string nul("[x]\nA0 = gpiochip0 0\0\n", 22);
    EXPECT_EQ(parse(nul, &map, &error), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(error.at.line, 2U);

    // The excess is blanks after a complete mapping, so only the length can be at fault. The
    // column reported is the first one past the limit.
    const std::string longLine = "[x]\nA0 = gpiochip0 0 " + std::string(kMaxMapLine, ' ') + "\n";
    EXPECT_EQ(parse(longLine, &map, &error), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(error.at.column, kMaxMapLine + 1);
    // "A0 = gpiochip0 0 #" is 18 characters, so the filler brings the line to exactly kMaxMapLine.
    EXPECT_EQ(parse("[x]\nA0 = gpiochip0 0 #" + std::string(kMaxMapLine - 18, 'x'), &map, &error), GPIO_OK)
        << "a line of the longest length, without its end";
    // The same line again, now with two more bytes behind it: neither the CR nor the LF counts
    // towards the limit.
    EXPECT_EQ(parse("[x]\nA0 = gpiochip0 0 #" + std::string(kMaxMapLine - 18, 'x') + "\r\n", &map, &error),
              GPIO_OK)
        << "a line of the longest length, with a CR LF end";

    std::string many;
    for (uint32_t i = 0; i <= kMaxInterfaces; ++i)
        many += "[i" + std::to_string(i) + "]\nA0 = gpiochip0 0\n";
    EXPECT_EQ(parse(many, &map, &error), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(error.at.line, 2 * kMaxInterfaces + 1);

    std::string largest;
    // Each round adds a full line of kMaxMapLine bytes, its end included. The sum meets
    // kMaxMapSize exactly only while that is a multiple of kMaxMapLine; the ASSERT below tells if
    // a changed limit breaks this.
    while (largest.size() < kMaxMapSize)
        largest += std::string(kMaxMapLine - 1, '#') + "\n";
    ASSERT_EQ(largest.size(), kMaxMapSize);
    EXPECT_EQ(parse(largest, &map, &error), GPIO_OK) << "a map of the largest size";

    // This text is also a single line far over the line limit. The message checked below shows
    // that the size of the whole is judged ahead of any line in it.
    const std::string huge(kMaxMapSize + 1, '#');
    EXPECT_EQ(parse(huge, &map, &error), GPIO_ERR_BAD_MAP);
    EXPECT_NE(std::strstr(error.message, "larger than"), nullptr);
}

// A system made up for the resolver: chips with labels and named lines.
struct FakeChip {
    const char *label;
    uint32_t lines;
    // Names of the first eight lines, null where a line has none. Lines from 8 on have no name, so
    // a chip of 58 lines needs no longer table.
    const char *names[8];
    // GPIO_OK, or the reason the chip could not be read. The tables give a chip of the second kind
    // no label and no lines, as nothing could be learnt of it.
    uint32_t status;
};

// Not to be copied or moved: system.context points at the object itself, and a copy's questions
// would be answered and counted by the first one. It keeps only a pointer to the table of chips,
// so the table must outlive it.
struct FakeSystem {
    System system;
    // Counts the calls of lineName, for the tests that check how often the resolver asks.
    uint32_t nameQuestions = 0;
    const FakeChip *chips = nullptr;

    FakeSystem(const FakeChip *table, uint32_t count)
    {
        // Clears unseen as well, so messages have no note on chips not looked at. A test that
        // wants the note sets unseen after construction.
        std::memset(&system, 0, sizeof system);
        chips = table;
        system.count = count;
        for (uint32_t i = 0; i < count; ++i) {
            ChipInfo &chip = system.chip[i];
            // The place in the table and the number in the name differ from the second chip on:
            // index 1 is gpiochip2 and index 3 is gpiochip6. Code that mixes up the two cannot
            // pass.
            chip.number = 2 * i; // numbers with gaps, as after an unplug
            std::snprintf(chip.name, sizeof chip.name, "gpiochip%u", chip.number);
            std::snprintf(chip.label, sizeof chip.label, "%s", table[i].label);
            chip.lines = table[i].lines;
            chip.status = table[i].status;
        }
        system.lineName = lineName;
        system.context = this;
    }

    // Static because system.lineName is a plain function pointer; the context brings the object
    // back. Besides answering, it checks each question: the index must be one of the chips, the
    // chip readable and the offset below its number of lines.
    static uint32_t lineName(void *context, uint32_t index, uint32_t offset, char name[kNameSize])
    {
        FakeSystem *self = static_cast<FakeSystem *>(context);
        ++self->nameQuestions;
        EXPECT_LT(index, self->system.count);
        EXPECT_EQ(self->chips[index].status, GPIO_OK) << "a chip that could not be read is not asked";
        EXPECT_LT(offset, self->chips[index].lines);
        const char *known = offset < 8 ? self->chips[index].names[offset] : nullptr;
        std::snprintf(name, kNameSize, "%s", known != nullptr ? known : "");
        return GPIO_OK;
    }
};

// The names overlap on purpose for the tests below. These are gpiochip0, 2, 4, 6 and 8; two of
// them share the label gpio-sim, "pair" is on two chips and "twin" on three, and a line of
// gpiochip4 bears the name "gpiochip0". Changing a name or the order changes the expected messages
// and indexes.
const FakeChip kChips[] = {
    {"pinctrl-bcm2711",
     58,
     {"ID_SDA", "ID_SCL", "GPIO2", "GPIO3", "GPIO4", nullptr, "twin", nullptr},
     GPIO_OK},
    {"cp2112_gpio", 8, {}, GPIO_OK},
    {"gpio-sim", 4, {"led", "pair", "twin", "gpiochip0"}, GPIO_OK},
    {"gpio-sim", 4, {nullptr, "twin", "pair"}, GPIO_OK},
    {"empty", 0, {}, GPIO_OK},
};

// Parses the text and resolves its first interface only; further ones are parsed and then ignored.
// The text must be a good map with at least one interface, since a parse that fails is reported
// but does not stop the call.
uint32_t resolve(FakeSystem &fake, const std::string &text, Resolved *resolved, MapError *error)
{
    // Static, so one map is shared by all calls and each parse overwrites it. Nothing may keep a
    // reference into it past the next call.
    static Map map;
    const uint32_t status = parse(text, &map, error);
    EXPECT_EQ(status, GPIO_OK) << text << error->message;
    return resolveInterface(map.interface[0], fake.system, resolved, error);
}

// Each case resolved on a fresh system of those chips: the status, where
// and what, and nothing resolved.
template <size_t N>
void expectResolveFaults(const FakeChip *chips, uint32_t count, const Fault (&cases)[N], uint32_t unseen = 0)
{
    for (const auto &c : cases) {
        FakeSystem fake(chips, count);
        // Set here because the constructor has just cleared it.
        fake.system.unseen = unseen;
        Resolved resolved;
        MapError error;
        EXPECT_EQ(resolve(fake, c.text, &resolved, &error), c.status) << c.text;
        expectFault(c, error);
        // Looks at all the bits, not just the faulty one. In "A0 = led" followed by an unknown
        // name for A1, A0 was found, yet it must not come out as mapped.
        for (const Target &target : resolved.bit)
            EXPECT_FALSE(target.mapped) << "nothing is resolved from a bad map";
    }
}

TEST(MapLines, ChipsByDeviceNameOrLabelAndLinesByName)
{
    FakeSystem fake(kChips, 5);
    Resolved resolved;
    MapError error;
    ASSERT_EQ(resolve(fake,
                      "[x]\nA0-3 = cp2112_gpio 4-7\nA4 = gpiochip0 57\nA5 = GPIO4\nA6 = led\n"
                      "B0 = gpiochip6 3\nB1 = gpiochip0\n",
                      &resolved, &error),
              GPIO_OK)
        << error.message;
    const struct {
        uint32_t bit;
        uint32_t chip;
        uint32_t offset;
    } expected[] = {{0, 1, 4}, {1, 1, 5}, {2, 1, 6}, {3, 1, 7}, {4, 0, 57},
                    {5, 0, 4}, {6, 2, 0}, {8, 3, 3}, {9, 2, 3}};
    for (const auto &e : expected) {
        EXPECT_TRUE(resolved.bit[e.bit].mapped) << e.bit;
        EXPECT_EQ(resolved.bit[e.bit].chip, e.chip) << e.bit;
        EXPECT_EQ(resolved.bit[e.bit].offset, e.offset) << e.bit;
    }
    EXPECT_FALSE(resolved.bit[7].mapped);
    EXPECT_FALSE(resolved.bit[31].mapped);
    // "gpiochip0" alone is a line's name here; as a line name it is found
    // on gpiochip4, line 3.
    EXPECT_EQ(fake.nameQuestions, 58U + 8 + 4 + 4) << "one pass over every line";
}

TEST(MapLines, NoLineNameIsAskedForWhereNoneIsUsed)
{
    FakeSystem fake(kChips, 5);
    Resolved resolved;
    MapError error;
    ASSERT_EQ(resolve(fake, "[x]\nA = gpiochip0 0-7\n", &resolved, &error), GPIO_OK) << error.message;
    EXPECT_EQ(fake.nameQuestions, 0U);
}

TEST(MapLines, LinesThatDoNotExistOrAreNamedTwice)
{
    const Fault cases[] = {
        {"[x]\nA0 = cp2112 0\n", 2, 6, "no GPIO chip is named or labelled 'cp2112'"},
        {"[x]\nA0 = gpiochip1 0\n", 2, 6, "no GPIO chip is named or labelled 'gpiochip1'"},
        {"[x]\nA0 = gpio-sim 0\n", 2, 6, "two chips are labelled 'gpio-sim' (gpiochip4 and gpiochip6)"},
        {"[x]\nA0 = cp2112_gpio 8\n", 2, 6, "gpiochip2 (cp2112_gpio) has 8 lines, 0 to 7: no line 8"},
        {"[x]\nA = cp2112_gpio 1-8\n", 2, 5, "no line 8"},
        {"[x]\nA0 = empty 0\n", 2, 6, "gpiochip8 (empty) has no lines"},
        {"[x]\nA0 = empty 1\n", 2, 6, "gpiochip8 (empty) has no lines"},
        {"[x]\nA0 = gpiochip8 0\n", 2, 6, "gpiochip8 (empty) has no lines"},
        {"[x]\nA0 = GPIO99\n", 2, 6, "no GPIO line is named 'GPIO99'"},
        {"[x]\nA0 = twin\n", 2, 6, "two lines are named 'twin' (gpiochip0 6 and gpiochip4 2)"},
        {"[x]\nA0 = pair\n", 2, 6, "two lines are named 'pair' (gpiochip4 1 and gpiochip6 2)"},
        {"[x]\nA0 = gpiochip0 4\nA1 = GPIO4\n", 3, 6, "gpiochip0 line 4 is A0 already, at line 2"},
        {"[x]\nA1 = GPIO4\nA0 = gpiochip0 4\n", 3, 6, "gpiochip0 line 4 is A1 already, at line 2"},
        {"[x]\nA = cp2112_gpio 0-7\nB0 = cp2112_gpio 7\n", 3, 6, "gpiochip2 line 7 is A7 already"},
        // The fault earliest in the text is the one told; of two in one
        // statement, a line that is not there before a line taken twice.
        {"[x]\nA0 = cp2112_gpio 7\nB0-1 = cp2112_gpio 7-8\n", 3, 8, "no line 8"},
        {"[x]\nB0 = nosuch\nA0 = nochip 1\n", 2, 6, "no GPIO line is named 'nosuch'"},
        {"[x]\nB0 = nochip 1\nA0 = nosuch\n", 2, 6, "no GPIO chip is named or labelled 'nochip'"},
    };
    expectResolveFaults(kChips, 5, cases);
}

// A chip that cannot be read (no permission, the usual fault of a setup)
// is the reason for what may be on it: its own status, not a bad map.
TEST(MapLines, AChipThatCannotBeReadIsTheReasonItGives)
{
    // By their places these are gpiochip0, gpiochip2 and gpiochip4. Two cannot be read, for
    // different reasons, so the cases can tell whose status is given.
    const FakeChip chips[] = {
        {"gpio-sim", 4, {"led"}, GPIO_OK},
        {"", 0, {}, GPIO_ERR_ACCESS_DENIED},
        {"", 0, {}, GPIO_ERR_DEVICE_GONE},
    };
    // For a name found nowhere, the first unreadable chip gives the reason: gpiochip2, not
    // gpiochip4. A chip named by its device gives its own, so "gpiochip4 0" answers
    // GPIO_ERR_DEVICE_GONE.
    const Fault cases[] = {
        {"[x]\nA0 = cp2112_gpio 0\n", 2, 6, "gpiochip2 could not: permission denied", GPIO_ERR_ACCESS_DENIED},
        {"[x]\nA0 = gpiochip2 0\n", 2, 6, "gpiochip2 could not be read: permission denied",
         GPIO_ERR_ACCESS_DENIED},
        {"[x]\nA0 = gpiochip4 0\n", 2, 6, "gpiochip4 could not be read: removed", GPIO_ERR_DEVICE_GONE},
        {"[x]\nA0 = M3\n", 2, 6, "no line is named 'M3' on the chips that could be read; gpiochip2 could not",
         GPIO_ERR_ACCESS_DENIED},
        {"[x]\nA0 = led\nA1 = M3\n", 3, 6, "gpiochip2 could not", GPIO_ERR_ACCESS_DENIED},
    };
    expectResolveFaults(chips, 3, cases);
    // The chip that can be read still serves.
    FakeSystem fake(chips, 3);
    Resolved resolved;
    MapError error;
    // Both a line's name and a label are found on gpiochip0 while the other two stay unreadable.
    // An unreadable chip matters only to a name that is not found elsewhere.
    EXPECT_EQ(resolve(fake, "[x]\nA0 = led\nA1 = gpio-sim 1\n", &resolved, &error), GPIO_OK) << error.message;
}

// Past the chips a system table holds, a name that matches nothing says
// that some were not looked at.
TEST(MapLines, ChipsPastTheListedOnesAreToldOf)
{
    // 256 chips listed and 44 unseen would make 300, the last of them gpiochip299. The made-up
    // system has just five; the resolver takes the number from unseen. The status stays
    // GPIO_ERR_BAD_MAP, unlike that for a chip that could not be read.
    const Fault cases[] = {
        {"[x]\nA0 = gpiochip299 0\n", 2, 6, "'gpiochip299' (44 chips past the lowest 256 are not looked at)"},
        {"[x]\nA0 = GPIO99\n", 2, 6, "'GPIO99' (44 chips past the lowest 256"},
    };
    expectResolveFaults(kChips, 5, cases, 44);
}

// The longest message there is, whole: a name of 31 characters that no
// chip has, with a chip that could not be read and the most chips unseen.
TEST(MapLines, TheLongestMessageIsToldWhole)
{
    const FakeChip chips[] = {{"", 0, {}, GPIO_ERR_IO}};
    FakeSystem fake(chips, 1);
    // UINT32_MAX prints as ten digits, the most a uint32_t can need; the chip's number below is
    // the same for that reason.
    fake.system.unseen = UINT32_MAX;
    std::snprintf(fake.system.chip[0].name, kNameSize, "gpiochip%u", UINT32_MAX);
    const std::string name(kNameSize - 1, 'n');
    Resolved resolved;
    MapError error;
    EXPECT_EQ(resolve(fake, "[x]\nA0 = " + name + " 0\n", &resolved, &error), GPIO_ERR_IO);
    // Compared as a whole, unlike the other messages: a buffer too small would cut the end, which
    // a search for a part could miss.
    EXPECT_EQ(std::string(error.message),
              "no chip is named or labelled '" + name +
                  "' on the chips that could be read; gpiochip4294967295 could not: input/output error "
                  "(4294967295 chips past the lowest 256 are not looked at)");
}

// A mapped plan: port bits on any chip lines, in any order. The request
// names the chip's lines, while every mask still counts in port bits.
TEST(MapPlan, TheRequestNamesTheMappedLinesInBitOrder)
{
    // Indexed by port bit. Entries not mapped stay 0, which is a line number too, so only the mask
    // of bits tells which entries count.
    uint32_t offset[kPortLines] = {};
    const uint32_t bits = 0x00F0000F; // A0-3 and C4-7
    const uint32_t lines[] = {57, 3, 40, 2, 9, 8, 7, 6};
    const uint32_t mapped[] = {0, 1, 2, 3, 20, 21, 22, 23};
    for (uint32_t i = 0; i < 8; ++i)
        offset[mapped[i]] = lines[i];
    Lines plan;
    // The third argument is a mask of port bits, not of chip lines: A2 is bit 2, whatever line it
    // is on.
    planMapped(bits, offset, UINT32_C(1) << 2, &plan); // A2 (line 40) held elsewhere
    // The held line stays in present and is missing from claimed. That difference is what lets
    // checkLines answer busy for A2 but no such line for A4.
    EXPECT_EQ(plan.present, bits);
    EXPECT_EQ(plan.claimed, bits & ~(UINT32_C(1) << 2));
    EXPECT_EQ(plan.count, 7U);
    gpio_v2_line_request request;
    fillRequest(plan, &request);
    const uint32_t want[] = {57, 3, 2, 9, 8, 7, 6};
    ASSERT_EQ(request.num_lines, 7U);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(request.offsets[i], want[i]) << i;
    // C5 is line 8, in place 4 of the request; A3 is line 2, in place 2.
    EXPECT_EQ(toRequest(plan, UINT32_C(1) << 21), UINT64_C(1) << 4);
    EXPECT_EQ(fromRequest(plan, UINT64_C(1) << 2), UINT32_C(1) << 3);
    EXPECT_EQ(checkLines(plan, UINT32_C(1) << 2), GPIO_ERR_BUSY);
    EXPECT_EQ(checkLines(plan, UINT32_C(1) << 4), GPIO_ERR_NO_SUCH_LINE) << "A4 is on no line of this chip";
}

// The interfaces the library lists, on a made-up system of two chips.
// Equal identities are the same interface to the core (it refuses a second
// open of one), so a map's interface must keep its identity wherever the
// map moves it, and no two may share one.
class MapInterfaces : public ::testing::Test
{
  protected:
    gpio::device::Listing list(const std::string &text)
    {
        Map map;
        MapError error;
        EXPECT_EQ(parse(text, &map, &error), GPIO_OK) << text << error.message;
        gpio::device::Listing listing;
        // Filled with a pattern first, so that bytes listInterfaces leaves unset are not zero by
        // luck. The identities are compared byte by byte, and such bytes would differ from a clean
        // listing elsewhere.
        std::memset(&listing, 0xA5, sizeof listing);
        listInterfaces(map, chips_, &listing);
        return listing;
    }
    static bool same(const gpio::device::Identity &a, const gpio::device::Identity &b)
    {
        // Every byte counts, including those after a name's end and any padding. An identity must
        // therefore be filled in completely, not just up to the end of its name.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    // Two chips, numbered 0 and 3. The gap keeps a chip's number apart from its place in the
    // listing, where chip 3 is second.
    ChipList chips_ = {2, 0, {0, 3}};
};

TEST_F(MapInterfaces, AMapOfCommentsLeavesTheChips)
{
    for (const char *text : {"", "# [pi]\n# A0 = GPIO17\n"}) {
        const gpio::device::Listing listing = list(text);
        ASSERT_EQ(listing.count, 2U) << text;
        EXPECT_EQ(listing.identity[0].number, 0U);
        EXPECT_EQ(listing.identity[1].number, 3U);
        EXPECT_STREQ(listing.identity[1].name, "");
        EXPECT_FALSE(same(listing.identity[0], listing.identity[1]));
    }
}

TEST_F(MapInterfaces, AMapsInterfaceIsItsNameWhereverTheMapPutsIt)
{
    const gpio::device::Listing before = list("[a]\nA0 = gpiochip0 0\n[b]\nA0 = gpiochip3 0\n");
    ASSERT_EQ(before.count, 2U) << "a map's interfaces replace the chips";
    // [b] and [a] change places and [c] is new. The line x is on no chip here, and [c] is listed
    // all the same: listing takes names from the map and looks up no line.
    const gpio::device::Listing after = list("[b]\nA0 = gpiochip3 0\n[a]\nA0 = gpiochip0 0\n[c]\nA1 = x\n");
    ASSERT_EQ(after.count, 3U);
    EXPECT_TRUE(same(before.identity[0], after.identity[1])) << "[a]";
    EXPECT_TRUE(same(before.identity[1], after.identity[0])) << "[b]";
    EXPECT_FALSE(same(before.identity[0], before.identity[1]));
    EXPECT_STREQ(after.identity[2].name, "c");
    const gpio::device::Listing chips = list("");
    // Chips and interfaces come from separate listings, so equal places or numbers must not make
    // them equal: the interface at place 0 is not chip 0.
    for (uint32_t i = 0; i < after.count; ++i) {
        EXPECT_FALSE(same(after.identity[i], chips.identity[0])) << "an interface is not chip 0";
        EXPECT_FALSE(same(after.identity[i], chips.identity[1])) << "an interface is not chip 3";
    }
}

// The entry points, with the map that GPIO_PORTS names: a bad map is a
// status, never a crash, and never a count of interfaces.
class MapFile : public ::testing::Test
{
  protected:
    // Runs after a failed ASSERT too. The variable belongs to the whole process, so one left set
    // would hand this test's map to the tests that follow.
    void TearDown() override
    {
        unsetenv("GPIO_PORTS");
        std::remove(path_.c_str());
    }
    void use(const std::string &text)
    {
        // The stream is a temporary and is closed at the end of this statement, so the file is
        // complete before GPIO_PORTS names it. Binary mode keeps the bytes as given, and a second
        // call replaces the text.
        std::ofstream(path_, std::ios::binary) << text;
        setenv("GPIO_PORTS", path_.c_str(), 1);
    }
    std::string path_ = testing::TempDir() + "portmap_test.map";
};

TEST_F(MapFile, ABadMapIsAStatusAtScanAndOpen)
{
    use("[x]\nA8 = gpiochip0 0\n");
    // Starts at a value no bad map may leave: the scan must set the count to 0, not merely leave
    // it alone.
    uint32_t count = 77;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(count, 0U);
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(MapFile, AMapOfUnknownChipsCountsItsInterfacesAndOpensNone)
{
    use("[one]\nA0 = no-such-chip 0\n[two]\nA0 = no-such-line\n");
    uint32_t count = 0;
    // A scan does not look for the chips or lines named, so the count is 2 although neither
    // interface can open. Resolving is left to the open.
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 2U);
    for (uint32_t index = 0; index < 2; ++index) {
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(index, &handle), GPIO_ERR_BAD_MAP) << index;
        EXPECT_EQ(handle, nullptr);
    }
    GPIO_HANDLE handle = nullptr;
    // One past the last interface is a wrong index, not a bad map, and the status keeps the two
    // apart.
    EXPECT_EQ(GPIO_OpenInterface(2, &handle), GPIO_ERR_NO_INTERFACE);
}

TEST_F(MapFile, AFileThatCannotBeReadIsABadMap)
{
    uint32_t count = 77;
    setenv("GPIO_PORTS", (path_ + ".missing").c_str(), 1);
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    EXPECT_EQ(count, 0U);
    setenv("GPIO_PORTS", testing::TempDir().c_str(), 1); // a folder
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    const std::string fifo = path_ + ".fifo";
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing here
    // does, so an open that waits would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("GPIO_PORTS", fifo.c_str(), 1);
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP) << "refused, without waiting for a writer";
    // TearDown removes path_ alone, so the FIFO has to go here, or mkfifo would fail in the next
    // run.
    unlink(fifo.c_str());
    use(std::string(kMaxMapSize + 1, '#'));
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    // Short lines this time, so that only the size can refuse it.
    std::string comments;
    // Ends two bytes at most past the limit. If reading stopped at kMaxMapSize, what was read
    // would be nothing but good comments and the scan would answer GPIO_OK.
    while (comments.size() <= kMaxMapSize)
        comments += "#\n";
    use(comments);
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP) << "read whole, not cut at the limit";
    std::string largest;
    while (largest.size() < kMaxMapSize)
        largest += std::string(kMaxMapLine - 1, '#') + "\n";
    use(largest);
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK) << "a file of the largest size is read whole";
}

TEST_F(MapFile, ScansAndOpensLeaveNoDescriptorOfTheMap)
{
    use("[one]\nA0 = no-such-chip 0\n");
    // Taken after the map is in place and before the first scan, so the difference is the
    // library's alone. The rounds cover a scan that succeeds and an open that fails after the map
    // was read; both must close what they opened.
    const std::set<int> before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        uint32_t count = 0;
        EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_BAD_MAP);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(MapFile, AnEmptyVariableOrAMapOfCommentsLeavesTheChipsAsTheyWere)
{
    // The number of chips depends on the machine and may be 0, so it is measured before the test
    // sets GPIO_PORTS and the later counts are compared with it.
    uint32_t chips = 77;
    ASSERT_EQ(GPIO_ScanInterface(&chips), GPIO_OK);
    setenv("GPIO_PORTS", "", 1);
    uint32_t count = 77;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, chips);
    use("# [pi]\n# A0 = GPIO17\n");
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, chips);
}

} // namespace
} // namespace gpio::chardev
