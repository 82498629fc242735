// The FTDI libgpio's device-free parts (ftdi/plan.h): the chip and port
// tables, what a write sends, the parsing of the chip's answers, the order
// of adapters and the statuses of libusb's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpio_status.h"
#include "plan.h"
#include "status.h"

namespace gpio::ftdi
{
namespace
{

// findChip matches the whole triple of vendor, product and release. 0x6010 is accepted with
// release 0x0700 but not with 0x0500, and 0x6011 with 0x0700 is refused although each number
// occurs in an accepted row. No match gives a null pointer.
TEST(Chips, OnlyTheThreeHighSpeedChipsAreDriven)
{
    const struct {
        uint16_t vendor, product, release;
        const char *name;
    } cases[] = {
        {0x0403, 0x6011, 0x0800, "FT4232H"}, {0x0403, 0x6010, 0x0700, "FT2232H"},
        {0x0403, 0x6014, 0x0900, "FT232H"},  {0x0403, 0x6010, 0x0500, nullptr}, // FT2232C/D: no ACBUS MPSSE
        {0x0403, 0x6001, 0x0600, nullptr},                                      // FT232R
        {0x0403, 0x6011, 0x0700, nullptr},   {0x1234, 0x6011, 0x0800, nullptr},
    };
    for (const auto &c : cases) {
        const ChipModel *chip = findChip(c.vendor, c.product, c.release);
        if (c.name == nullptr) {
            EXPECT_EQ(chip, nullptr) << std::hex << c.product << " " << c.release;
        } else {
            // ASSERT leaves the test here, because the next line dereferences the pointer; the
            // refused rows above can use EXPECT since they never touch it.
            ASSERT_NE(chip, nullptr) << c.name;
            EXPECT_STREQ(chip->name, c.name);
        }
    }
}

// The table of docs/ftdi.md.
TEST(Chips, PortsMapOntoChannelsAndBytes)
{
    // Each port is given as present, channel, high. On the two-channel MPSSE chip A and B are the
    // low and high byte of channel 0, C and D those of channel 1; the bit-bang chip gives each
    // port a channel of its own and never uses a high byte.
    const struct {
        uint16_t product;
        uint16_t release;
        Engine engine;
        PortPins ports[4];
    } cases[] = {
        {0x6011,
         0x0800,
         Engine::kBitBang,
         {{true, 0, false}, {true, 1, false}, {true, 2, false}, {true, 3, false}}},
        {0x6010,
         0x0700,
         Engine::kMpsse,
         {{true, 0, false}, {true, 0, true}, {true, 1, false}, {true, 1, true}}},
        {0x6014,
         0x0900,
         Engine::kMpsse,
         {{true, 0, false}, {true, 0, true}, {false, 0, false}, {false, 0, false}}},
    };
    for (const auto &c : cases) {
        const ChipModel *chip = findChip(kVendor, c.product, c.release);
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->engine, c.engine) << chip->name;
        for (int port = 0; port < 4; ++port) {
            const PortPins &pins = portPins(*chip, static_cast<char>('A' + port));
            EXPECT_EQ(pins.present, c.ports[port].present) << chip->name << port;
            // The channel and byte of an absent port carry no meaning, so the zeros in the table
            // for ports C and D of the FT232H are fillers and are not compared.
            if (pins.present) {
                EXPECT_EQ(pins.channel, c.ports[port].channel) << chip->name << port;
                EXPECT_EQ(pins.high, c.ports[port].high) << chip->name << port;
                EXPECT_LT(pins.channel, chip->channels) << chip->name << port;
            }
        }
    }
}

// The new latch keeps the bits outside the mask and takes the others from levels: 0xAB with mask
// 0x80 and levels 0x00 gives 0x2B. The masked bits are also added to the outputs, so 0x01 with
// mask 0x10 becomes 0x11; no row turns an output back into an input.
TEST(Writes, BitBangSendsLevelsBeforeAnyNewDirectionAndOnlyWhatIsNeeded)
{
    const struct {
        const char *what;
        Latch before;
        uint8_t mask, levels;
        Latch after;
        // In these rows the direction goes out only when the mask adds an output. Levels are left
        // out in one case alone: a new output whose known latch already holds the wanted level. A
        // write to pins that are all outputs is sent even if the byte is unchanged.
        bool sendLevels, sendDirection;
    } cases[] = {
        {"first write after open", {0x00, 0x00, false}, 0xFF, 0x55, {0x55, 0xFF, true}, true, true},
        {"write to outputs", {0x55, 0xFF, true}, 0xFF, 0xAA, {0xAA, 0xFF, true}, true, false},
        {"same byte again", {0xAA, 0xFF, true}, 0xFF, 0xAA, {0xAA, 0xFF, true}, true, false},
        {"bit set on an output", {0xAA, 0xFF, true}, 0x01, 0x01, {0xAB, 0xFF, true}, true, false},
        {"bit clear keeps the others", {0xAB, 0xFF, true}, 0x80, 0x00, {0x2B, 0xFF, true}, true, false},
        {"bit to output, latch holds it", {0x10, 0x01, true}, 0x10, 0x10, {0x10, 0x11, true}, false, true},
        {"bit to output, latch differs", {0x00, 0x01, true}, 0x10, 0x10, {0x10, 0x11, true}, true, true},
        {"bit to output, latch unknown", {0x00, 0x00, false}, 0x04, 0x00, {0x00, 0x04, true}, true, true},
    };
    for (const auto &c : cases) {
        const WritePlan plan = planWrite(c.before, c.mask, c.levels, Engine::kBitBang);
        EXPECT_EQ(plan.after.levels, c.after.levels) << c.what;
        EXPECT_EQ(plan.after.outputs, c.after.outputs) << c.what;
        // A planned write leaves the latch known even when it started unknown, which is why the
        // unknown rows must send levels although the wanted bits may equal the stored zeros.
        EXPECT_TRUE(plan.after.known) << c.what;
        EXPECT_EQ(plan.sendLevels, c.sendLevels) << c.what;
        EXPECT_EQ(plan.sendDirection, c.sendDirection) << c.what;
    }
}

TEST(Writes, MpsseSendsOneCommandWithLevelsAndDirections)
{
    // Levels become (0x0F without 0x30) plus 0x20, which is 0x2F, and outputs 0x0F plus 0x30,
    // which is 0x3F. Two pins turn into outputs here, yet sendDirection stays false, because the
    // MPSSE command already carries the directions.
    const WritePlan plan = planWrite({0x0F, 0x0F, true}, 0x30, 0x20, Engine::kMpsse);
    EXPECT_TRUE(plan.sendLevels);
    EXPECT_FALSE(plan.sendDirection);
    uint8_t low[kSetSize];
    uint8_t high[kSetSize];
    // Both commands take the same latch; only the first byte tells low from high. Levels come
    // before directions, and swapping them would drive the wrong pins.
    mpsseSet(false, plan.after, low);
    mpsseSet(true, plan.after, high);
    EXPECT_EQ(std::vector<uint8_t>(low, low + kSetSize), (std::vector<uint8_t>{0x80, 0x2F, 0x3F}));
    EXPECT_EQ(std::vector<uint8_t>(high, high + kSetSize), (std::vector<uint8_t>{0x82, 0x2F, 0x3F}));
    uint8_t get[kGetSize];
    mpsseGet(false, get);
    EXPECT_EQ(std::vector<uint8_t>(get, get + kGetSize), (std::vector<uint8_t>{0x81, 0x87}));
    mpsseGet(true, get);
    EXPECT_EQ(std::vector<uint8_t>(get, get + kGetSize), (std::vector<uint8_t>{0x83, 0x87}));
}

// Each packet starts with two status bytes, and exactly one byte may remain over the whole
// transfer. With packets of three, 01 60 33 | 01 60 leaves just 0x33, while a further 0x44 makes
// two bytes and the reply is bad. A last packet of a single byte cannot hold its status, so it is
// bad too.
TEST(Replies, StatusBytesAreSkippedInEveryPacket)
{
    const struct {
        const char *what;
        std::vector<uint8_t> data;
        size_t packet;
        Reply reply;
        uint8_t value;
    } cases[] = {
        {"one byte", {0x01, 0x60, 0x2B}, 512, Reply::kValue, 0x2B},
        {"status only", {0x01, 0x60}, 512, Reply::kEmpty, 0},
        {"nothing", {}, 512, Reply::kEmpty, 0},
        {"bad command", {0x01, 0x60, 0xFA, 0x81}, 512, Reply::kBad, 0},
        {"two bytes", {0x01, 0x60, 0x01, 0x02}, 512, Reply::kBad, 0},
        // Packets of three bytes, to see them split: every one but the last is full.
        {"a status-only last packet", {0x01, 0x60, 0x33, 0x01, 0x60}, 3, Reply::kValue, 0x33},
        {"a byte in each packet", {0x01, 0x60, 0x33, 0x01, 0x60, 0x44}, 3, Reply::kBad, 0},
        {"a torn status", {0x01, 0x60, 0x55, 0x01}, 3, Reply::kBad, 0},
        {"packets with no room past the status", {0x01, 0x60}, 2, Reply::kBad, 0},
    };
    for (const auto &c : cases) {
        // The marker 0xEE shows that parseReply writes the value only for Reply::kValue and leaves
        // the caller's byte alone for empty and bad replies.
        uint8_t value = 0xEE;
        EXPECT_EQ(parseReply(c.data.data(), c.data.size(), c.packet, &value), c.reply) << c.what;
        EXPECT_EQ(value, c.reply == Reply::kValue ? c.value : 0xEE) << c.what;
    }
}

TEST(Order, BusThenPortPathWithAHubBeforeWhatHangsOnIt)
{
    // The rows stand in the expected order: bus, then number of ports in the path, then the path.
    // Ports compare as numbers, so 10 comes after 2, and a path that is the start of another, such
    // as 2 before 2.1, comes first.
    const Location sorted[] = {
        {1, 1, {1}},    {1, 1, {2}},  {1, 2, {2, 1}}, {1, 3, {2, 1, 4}},
        {1, 2, {2, 3}}, {1, 1, {10}}, {2, 1, {1}},
    };
    const size_t n = sizeof sorted / sizeof sorted[0];
    for (size_t i = 0; i < n; ++i) {
        // Every pair is tried in both directions and each entry against itself, so the comparison
        // must be strict: an entry never comes before its equal.
        EXPECT_FALSE(comesBefore(sorted[i], sorted[i])) << i;
        for (size_t j = i + 1; j < n; ++j) {
            EXPECT_TRUE(comesBefore(sorted[i], sorted[j])) << i << " before " << j;
            EXPECT_FALSE(comesBefore(sorted[j], sorted[i])) << j << " not before " << i;
        }
    }
}

TEST(Status, LibusbErrorsAsTheSharedCodes)
{
    // Three errors have a status of their own; the other four rows, -99 among them, fall into
    // GPIO_ERR_IO.
    const struct {
        int error;
        uint32_t status;
    } cases[] = {{-3, GPIO_ERR_ACCESS_DENIED},
                 {-4, GPIO_ERR_DEVICE_GONE},
                 {-6, GPIO_ERR_BUSY},
                 {-1, GPIO_ERR_IO},
                 {-7, GPIO_ERR_IO},
                 {-9, GPIO_ERR_IO},
                 {-99, GPIO_ERR_IO}};
    for (const auto &c : cases)
        EXPECT_EQ(statusFromUsb(c.error), c.status) << c.error;
}

// The choice's text: what a user writes in GPIO_FTDI_ADAPTERS.
TEST(Choice, EntriesOfThreeKindsInOrderOrNoneAtAll)
{
    // An entry's text has room for kChoiceText - 1 characters and the closing null, so kChoiceText
    // characters are one too many. The prefix "serial:" does not count.
    const std::string tooLong = "serial:" + std::string(kChoiceText, 'x');
    const std::string longest = "serial:" + std::string(kChoiceText - 1, 'x');
    std::string tooMany;
    // The bound is inclusive on purpose, which makes one entry more than kMaxChoices.
    for (uint32_t i = 0; i <= kMaxChoices; ++i)
        tooMany += "type:FT232H ";
    // Blanks, tabs, newlines and commas part the entries, and runs of them count as one, so empty
    // text is a good list of no entries. An escaped space or comma belongs to the text and parts
    // nothing. \x00 is refused, as the text is a null-terminated string.
    const struct {
        std::string text;
        bool good;
        std::string parsed; // each entry as "<kind letter><text>;"
    } cases[] = {
        {"", true, ""},
        {"serial:FT1 path:3-1.2,type:FT232H", true, "sFT1;p3-1.2;tFT232H;"},
        {" ,serial:A\tserial:A ", true, "sA;sA;"},  // the second one takes a second adapter of that serial
        {"serial:A\npath:1-2\n", true, "sA;p1-2;"}, // a list written one entry a line
        {"serial:", false, ""},
        {"serial", false, ""},
        {"bus:3", false, ""},
        {"serial:FT1 port:3", false, ""}, // one bad entry spoils it all
        {"Serial:FT1", false, ""},
        {tooLong, false, ""},
        {tooMany, false, ""},
        {longest, true, "s" + std::string(kChoiceText - 1, 'x') + ";"},
        // Escapes: a byte as \xHH, in either case; nothing else after a backslash.
        {"serial:LAB\\x20ONE,serial:a\\x2Cb\\x5c", true, "sLAB ONE;sa,b\\;"},
        {"path:\\x31-1", true, "p1-1;"},
        {"serial:a\\", false, ""},
        {"serial:a\\x2", false, ""},
        {"serial:a\\xZZ", false, ""},
        {"serial:a\\x00b", false, ""},
        {"serial:a\\n", false, ""},
        {"serial:a\\y41b", false, ""},
        {"serial:a\\\\", false, ""},
    };
    for (const auto &c : cases) {
        Choice choices[kMaxChoices];
        // Starting from 99 proves that a refused list sets the count to 0, even when good entries
        // came before the bad one.
        uint32_t count = 99;
        EXPECT_EQ(parseChoices(c.text.c_str(), choices, &count), c.good) << c.text;
        std::string parsed;
        for (uint32_t i = 0; i < count; ++i) {
            // The kind is used as an index, so this letter string must follow the order of the
            // enum's values: serial, path, type.
            parsed += "spt"[static_cast<int>(choices[i].kind)];
            parsed += choices[i].text;
            parsed += ';';
        }
        EXPECT_EQ(parsed, c.parsed) << c.text;
    }
}

// Which attached adapter each choice takes: never one taken before, and
// nothing in place of one that is not there.
TEST(Choice, EachEntryTakesTheFirstFreeAdapterItNames)
{
    // A pick is an index into this array, or -1 for an entry that finds nothing. Entries are
    // served in the order written: after path:2-1.4 has taken adapter 2, type:FT232H gets adapter
    // 1.
    const AdapterFacts adapters[] = {
        {"FT4232H", "A1", "1-1"},
        {"FT232H", "", "1-2"},
        {"FT232H", "C3", "2-1.4"},
        {"FT4232H", "A1", "3-1"}, // two chips may share a serial number
    };
    const struct {
        const char *text;
        std::vector<int32_t> picks;
    } cases[] = {
        {"serial:C3 serial:A1", {2, 0}},
        {"serial:A1 serial:A1 serial:A1", {0, 3, -1}},
        {"type:FT232H type:FT232H type:FT232H", {1, 2, -1}},
        {"path:2-1.4 type:FT232H", {2, 1}},
        {"path:2-1 serial:ZZ type:FT4232H", {-1, -1, 0}}, // a prefix is not the path
        {"serial:c3", {-1}},
    };
    for (const auto &c : cases) {
        Choice choices[kMaxChoices];
        uint32_t count = 0;
        ASSERT_TRUE(parseChoices(c.text, choices, &count)) << c.text;
        // chooseAdapters fills one pick per entry, so the vector needs its full size beforehand.
        std::vector<int32_t> picks(count);
        // The 4 is the number of rows in adapters and must change with them.
        chooseAdapters(choices, count, adapters, 4, picks.data());
        EXPECT_EQ(picks, c.picks) << c.text;
    }
}

// What gpio-adapters prints of a serial number is an entry that names it:
// every byte a serial may hold, and the longest serial.
TEST(Choice, AnEscapedSerialReadsBackAsItself)
{
    std::string everyByte;
    // Zero is left out because it would end the C string handed to escapeText.
    for (int byte = 1; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    // In the last row each space grows to the four characters \x20, so kEscapedSize must hold 4 *
    // (kSerialSize - 1) characters and the null. A lone "-" is escaped while "--" is not.
    const struct {
        std::string serial;
        std::string escaped; // "" where any escaping that reads back will do
    } cases[] = {
        {"FT7QX3AB", "FT7QX3AB"},
        {"LAB ONE", "LAB\\x20ONE"},
        {"a\tb,c\\d\x7f", "a\\x09b\\x2cc\\x5cd\\x7f"},
        {"-", "\\x2d"},
        {"--", "--"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, // UTF-8 stays as it is
        {everyByte, ""},
        {std::string(kSerialSize - 1, ' '), ""},
    };
    for (const auto &c : cases) {
        std::vector<char> escaped(kEscapedSize);
        escapeText(c.serial.c_str(), escaped.data(), escaped.size());
        if (!c.escaped.empty()) {
            EXPECT_EQ(std::string(escaped.data()), c.escaped);
        }
        Choice choices[kMaxChoices];
        uint32_t count = 0;
        const std::string entry = "serial:" + std::string(escaped.data());
        ASSERT_TRUE(parseChoices(entry.c_str(), choices, &count)) << entry;
        // A blank or comma left unescaped would split the serial into several entries; the count
        // catches that before choices[0] is read.
        ASSERT_EQ(count, 1U) << entry;
        EXPECT_EQ(std::string(choices[0].text), c.serial);
    }
}

} // namespace
} // namespace gpio::ftdi
