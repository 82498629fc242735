// The shared core on a device of the test's own, which records every call
// it gets and answers as the test says: what the core asks of a device for
// each entry point, under the lock, and how it issues and finds handles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "gpio.h"
#include "gpio_core.h"
#include "gpio_debug.h"
#include "gpio_describe.h"
#include "gpio_status.h"

using gpio::device::Device;
using gpio::device::Identity;

namespace gpio::device
{
struct Device {
    uint8_t latch[4]; // ports A to D, each read back as written
};
} // namespace gpio::device

namespace
{

// One device call, as the device saw it.
struct Asked {
    char op; // 'w' write, 'r' read
    Device *device;
    char port;
    uint8_t mask;
    uint8_t levels; // writes only
    bool operator==(const Asked &other) const
    {
        return op == other.op && device == other.device && port == other.port && mask == other.mask &&
               levels == other.levels;
    }
};

// What the device lists and answers, and what it saw.
struct Script {
    uint32_t count = 2;
    Identity listed[3] = {{7, "seven"}, {8, "eight"}, {9, {}}};
    uint32_t listStatus = GPIO_OK;
    uint32_t openStatus = GPIO_OK;
    uint32_t portStatus = GPIO_OK;
    uint32_t describeStatus = GPIO_OK;
    std::string description; // what the device writes for an interface, its name put in for %s
    std::vector<Identity> described;
    const char *reason = nullptr; // said through GPIO_DEBUG with a failing port call
    std::vector<Asked> asked;
    std::vector<Identity> opened;
    int calls = 0;
    int unlocked = 0; // calls made without the library's lock held
};
Script script;
Device devices[3];

void note()
{
    ++script.calls;
    if (!gpio::core::lockedForTests())
        ++script.unlocked;
}

} // namespace

const char gpio::device::kLibraryName[] = "core test";

uint32_t gpio::device::listInterfaces(Listing *listing)
{
    note();
    listing->count = script.count;
    for (uint32_t i = 0; i < script.count; ++i)
        listing->identity[i] = script.listed[i];
    return script.listStatus;
}

uint32_t gpio::device::openInterface(const Identity &identity, Device **device)
{
    note();
    if (script.openStatus != GPIO_OK)
        return script.openStatus;
    script.opened.push_back(identity);
    Device *opened = &devices[script.opened.size() % 3];
    *opened = Device{};
    *device = opened;
    return GPIO_OK;
}

uint32_t gpio::device::describeInterface(const Identity &identity, char *text, size_t size)
{
    note();
    script.described.push_back(identity);
    if (script.describeStatus != GPIO_OK)
        return script.describeStatus;
    snprintf(text, size, script.description.c_str(), identity.name);
    return GPIO_OK;
}

void gpio::device::closeInterface(Device *)
{
    note();
}

uint32_t gpio::device::writePort(Device *device, char port, uint8_t mask, uint8_t levels)
{
    note();
    script.asked.push_back({'w', device, port, mask, levels});
    if (script.reason != nullptr)
        gpio::debug::why("%s", script.reason);
    if (script.portStatus != GPIO_OK)
        return script.portStatus;
    uint8_t &latch = device->latch[port - 'A'];
    latch = static_cast<uint8_t>((latch & ~mask) | (levels & mask));
    return GPIO_OK;
}

uint32_t gpio::device::readPort(Device *device, char port, uint8_t mask, uint8_t *value)
{
    note();
    script.asked.push_back({'r', device, port, mask, 0});
    if (script.portStatus != GPIO_OK)
        return script.portStatus;
    *value = static_cast<uint8_t>(device->latch[port - 'A'] & mask);
    return GPIO_OK;
}

// A bit is a masked write or read of it.
uint32_t gpio::device::writeBit(Device *device, char port, uint8_t bit, bool high)
{
    return gpio::device::writeBitOfPort(device, port, bit, high);
}

uint32_t gpio::device::testBit(Device *device, char port, uint8_t bit)
{
    return gpio::device::testBitOfPort(device, port, bit);
}

namespace
{

GPIO_HANDLE handleOf(uintptr_t key)
{
    return reinterpret_cast<GPIO_HANDLE>(key);
}

uintptr_t keyOf(GPIO_HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

bool sameIdentity(const Identity &a, const Identity &b)
{
    return a.number == b.number && std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

class Core : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gpio::core::resetForTests();
        script = Script{};
    }
    // Opens interface index and answers the device it got.
    Device *open(uint32_t index, GPIO_HANDLE *handle)
    {
        EXPECT_EQ(GPIO_OpenInterface(index, handle), GPIO_OK) << index;
        return &devices[script.opened.size() % 3];
    }
    // The device a handle's port calls reach, as the device saw it.
    Device *reached(GPIO_HANDLE handle)
    {
        script.asked.clear();
        EXPECT_EQ(GPIO_Output(handle, 'C', 0x00), GPIO_OK);
        return script.asked.empty() ? nullptr : script.asked.back().device;
    }
};

TEST_F(Core, EachPortAndBitCallIsOneMaskedWriteOrReadOfTheDevice)
{
    GPIO_HANDLE handle = nullptr;
    Device *dev = open(0, &handle);
    uint8_t value = 0;
    const struct Row {
        const char *call;
        uint32_t status;
        uint32_t wanted;
        Asked asked;
    } rows[] = {
        {"Output(C, 5A)", GPIO_Output(handle, 'C', 0x5A), GPIO_OK, {'w', dev, 'C', 0xFF, 0x5A}},
        {"BitSet(C, 0)", GPIO_BitSet(handle, 'C', 0), GPIO_OK, {'w', dev, 'C', 0x01, 0x01}},
        {"BitReset(C, 3)", GPIO_BitReset(handle, 'C', 3), GPIO_OK, {'w', dev, 'C', 0x08, 0x00}},
        {"BitSet(D, 7)", GPIO_BitSet(handle, 'D', 7), GPIO_OK, {'w', dev, 'D', 0x80, 0x80}},
        {"BitReset(A, 6)", GPIO_BitReset(handle, 'A', 6), GPIO_OK, {'w', dev, 'A', 0x40, 0x00}},
        {"BitTest(C, 0), set", GPIO_BitTest(handle, 'C', 0), GPIO_BIT_SET, {'r', dev, 'C', 0x01, 0}},
        {"BitTest(C, 3), clear", GPIO_BitTest(handle, 'C', 3), GPIO_OK, {'r', dev, 'C', 0x08, 0}},
        {"BitTest(C, 6), set", GPIO_BitTest(handle, 'C', 6), GPIO_BIT_SET, {'r', dev, 'C', 0x40, 0}},
        {"BitTest(D, 7), set", GPIO_BitTest(handle, 'D', 7), GPIO_BIT_SET, {'r', dev, 'D', 0x80, 0}},
        {"BitTest(B, 7), clear", GPIO_BitTest(handle, 'B', 7), GPIO_OK, {'r', dev, 'B', 0x80, 0}},
        {"Input(C)", GPIO_Input(handle, 'C', &value), GPIO_OK, {'r', dev, 'C', 0xFF, 0}},
    };
    ASSERT_EQ(script.asked.size(), sizeof rows / sizeof rows[0]) << "one device call each";
    for (size_t i = 0; i < script.asked.size(); ++i) {
        EXPECT_EQ(rows[i].status, rows[i].wanted) << rows[i].call;
        EXPECT_TRUE(script.asked[i] == rows[i].asked) << rows[i].call;
    }
    EXPECT_EQ(value, 0x53);
}

TEST_F(Core, WhatTheDeviceAnswersIsTheAnswerAndAFailedReadIsNoBit)
{
    GPIO_HANDLE handle = nullptr;
    open(0, &handle);
    ASSERT_EQ(GPIO_Output(handle, 'B', 0xFF), GPIO_OK);
    for (uint32_t answer : {GPIO_ERR_INPUT_ONLY, GPIO_ERR_BUSY, GPIO_ERR_DEVICE_GONE}) {
        script.portStatus = answer;
        uint8_t value = 0x77;
        const uint32_t got[] = {GPIO_Output(handle, 'C', 1), GPIO_BitSet(handle, 'C', 1),
                                GPIO_BitReset(handle, 'C', 1), GPIO_Input(handle, 'B', &value),
                                GPIO_BitTest(handle, 'B', 1)};
        for (uint32_t status : got)
            EXPECT_EQ(status, answer);
        EXPECT_EQ(value, 0x77) << answer;
    }
}

// The core calls a device under the one lock, so that a bit's
// read-modify-write is never interleaved with another call. Asked from
// inside each call, this fails on every run where a call goes unlocked,
// rather than on the runs where two threads happen to meet.
TEST_F(Core, EveryDeviceCallIsMadeUnderTheLock)
{
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    GPIO_HANDLE handle = nullptr;
    open(1, &handle);
    uint8_t value = 0;
    for (char port : {'C', 'D'}) {
        EXPECT_EQ(GPIO_Output(handle, port, 0x55), GPIO_OK);
        EXPECT_EQ(GPIO_BitSet(handle, port, 0), GPIO_OK);
        EXPECT_EQ(GPIO_BitReset(handle, port, 7), GPIO_OK);
    }
    for (char port : {'A', 'B'}) {
        EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_OK);
        EXPECT_EQ(GPIO_BitTest(handle, port, 0), GPIO_OK);
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(script.calls, 14);
    EXPECT_EQ(script.unlocked, 0);
}

// What the caller's buffer holds after GPIO_DescribeInterface, from a
// buffer of '#' one byte longer than size, its last byte the guard.
struct Described {
    uint32_t status;
    std::string text; // up to the NUL, or the whole buffer where it has none
    bool guardKept;
};

Described describe(uint32_t index, uint32_t size)
{
    std::vector<char> buffer(size + 1, '#');
    Described got{};
    got.status = GPIO_DescribeInterface(index, buffer.data(), size);
    got.guardKept = buffer[size] == '#';
    got.text.assign(buffer.data(), strnlen(buffer.data(), size + 1));
    return got;
}

TEST_F(Core, ADescriptionIsCutToItsRoomAndEndsWithinIt)
{
    script.description = "interface %s";
    const struct Row {
        uint32_t index;
        uint32_t size;
        uint32_t status;
        const char *text; // null: left as it was
    } rows[] = {
        {0, 64, GPIO_OK, "interface seven"},
        {1, 64, GPIO_OK, "interface eight"},
        {1, 16, GPIO_OK, "interface eight"}, // just room
        {1, 15, GPIO_OK, "interface eigh"},
        {0, 2, GPIO_OK, "i"},
        {0, 1, GPIO_OK, ""},
        {2, 64, GPIO_ERR_NO_INTERFACE, nullptr},
        {0, 0, GPIO_ERR_NULL_POINTER, nullptr},
    };
    for (const Row &row : rows) {
        const Described got = describe(row.index, row.size);
        EXPECT_EQ(got.status, row.status) << row.index << " in " << row.size;
        EXPECT_EQ(got.text, row.text != nullptr ? row.text : std::string(row.size + 1, '#'))
            << row.index << " in " << row.size;
        EXPECT_TRUE(got.guardKept) << row.index << " in " << row.size;
    }
    EXPECT_EQ(GPIO_DescribeInterface(0, nullptr, 64), GPIO_ERR_NULL_POINTER);
    ASSERT_EQ(script.described.size(), 6U) << "only a sound call reaches the device";
    EXPECT_TRUE(sameIdentity(script.described[0], script.listed[0]));
    EXPECT_TRUE(sameIdentity(script.described[1], script.listed[1]));
    EXPECT_EQ(script.unlocked, 0);
}

// A chip's label comes from outside: it cannot break the line, and a cut
// never leaves half a character. A device that writes to its last byte is
// still ended.
TEST_F(Core, ADescriptionIsOneLineOfWholeCharacters)
{
    script.listed[0] = Identity{7, "a\tb\nc\x7f\xc3\xa9"}; // "\xc3\xa9" is one character
    script.description = "%s";
    EXPECT_EQ(describe(0, 64).text, "a?b?c?\xc3\xa9");
    EXPECT_EQ(describe(0, 9).text, "a?b?c?\xc3\xa9");
    EXPECT_EQ(describe(0, 8).text, "a?b?c?");
    script.description = std::string(2 * gpio::device::kDescription, 'x');
    const Described whole = describe(0, 4 * gpio::device::kDescription);
    EXPECT_EQ(whole.text, std::string(gpio::device::kDescription - 2, 'x'));
}

TEST_F(Core, ADescriptionThatCannotBeHadLeavesTheTextAsItWas)
{
    script.description = "interface %s";
    for (const uint32_t answer : {GPIO_ERR_DEVICE_GONE, GPIO_ERR_ACCESS_DENIED}) {
        script.describeStatus = answer;
        const Described got = describe(0, 8);
        EXPECT_EQ(got.status, answer);
        EXPECT_EQ(got.text, "#########");
    }
    // The listing's failure comes first, as the scan answers it.
    script.describeStatus = GPIO_OK;
    script.listStatus = GPIO_ERR_BAD_MAP;
    script.described.clear();
    const Described got = describe(0, 8);
    EXPECT_EQ(got.status, GPIO_ERR_BAD_MAP);
    EXPECT_EQ(got.text, "#########");
    EXPECT_TRUE(script.described.empty());
}

TEST_F(Core, TheLastHandleIsIssuedAndThenTheHandlesAreExhausted)
{
    gpio::core::startKeysForTests(gpio::core::kLastHandle);
    GPIO_HANDLE last = nullptr;
    open(0, &last);
    EXPECT_EQ(keyOf(last), uintptr_t{INT32_MAX});
    EXPECT_EQ(GPIO_Output(last, 'C', 0x12), GPIO_OK);
    GPIO_HANDLE untouched = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(1, &untouched), GPIO_ERR_EXHAUSTED);
    EXPECT_EQ(untouched, handleOf(77));
    EXPECT_EQ(GPIO_CloseInterface(last), GPIO_OK);
    EXPECT_EQ(GPIO_OpenInterface(0, &untouched), GPIO_ERR_EXHAUSTED) << "handles are never reused";
    EXPECT_EQ(GPIO_Output(last, 'C', 0x12), GPIO_ERR_CLOSED_HANDLE);
    EXPECT_EQ(script.opened.size(), 1U) << "an exhausted open never reaches the device";
}

// A handle whose home slot an older open handle holds still reaches its own
// interface, and each handle is found and closed apart from the other.
TEST_F(Core, AHandleWhoseHomeSlotIsTakenReachesItsOwnInterface)
{
    GPIO_HANDLE older = nullptr;
    Device *olderDevice = open(0, &older);
    ASSERT_EQ(keyOf(older), 1U);
    gpio::core::startKeysForTests(1 + gpio::core::kMaxOpen);
    GPIO_HANDLE newer = nullptr;
    Device *newerDevice = open(1, &newer);
    ASSERT_EQ(keyOf(newer), 1U + gpio::core::kMaxOpen);
    EXPECT_EQ(reached(older), olderDevice);
    EXPECT_EQ(reached(newer), newerDevice);
    EXPECT_EQ(GPIO_CloseInterface(older), GPIO_OK);
    EXPECT_EQ(reached(newer), newerDevice);
    EXPECT_EQ(GPIO_Output(older, 'C', 0), GPIO_ERR_CLOSED_HANDLE);
    EXPECT_EQ(GPIO_Output(handleOf(2), 'C', 0), GPIO_ERR_CLOSED_HANDLE) << "below the start, as if issued";
    EXPECT_EQ(GPIO_Output(handleOf(2 + gpio::core::kMaxOpen), 'C', 0), GPIO_ERR_BAD_HANDLE);
    EXPECT_EQ(GPIO_CloseInterface(newer), GPIO_OK);
    EXPECT_EQ(GPIO_Output(newer, 'C', 0), GPIO_ERR_CLOSED_HANDLE);
}

// An interface is its identity: number and name together.
TEST_F(Core, InterfacesOfOneIdentityAreOneAndOfAnotherNameTwo)
{
    script.count = 3;
    script.listed[0] = Identity{7, "seven"};
    script.listed[1] = Identity{7, "other"};
    script.listed[2] = Identity{7, "seven"};
    GPIO_HANDLE first = nullptr;
    GPIO_HANDLE second = nullptr;
    open(0, &first);
    open(1, &second);
    GPIO_HANDLE untouched = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(2, &untouched), GPIO_ERR_ALREADY_OPEN);
    EXPECT_EQ(untouched, handleOf(77));
    ASSERT_EQ(script.opened.size(), 2U);
    EXPECT_TRUE(sameIdentity(script.opened[0], script.listed[0]));
    EXPECT_TRUE(sameIdentity(script.opened[1], script.listed[1]));
    EXPECT_EQ(GPIO_CloseInterface(first), GPIO_OK);
    EXPECT_EQ(GPIO_OpenInterface(2, &untouched), GPIO_OK);
}

TEST_F(Core, AFailedListingOrOpenIsTheAnswerAndCostsNoHandle)
{
    script.listStatus = GPIO_ERR_IO;
    script.count = 0;
    uint32_t count = 99;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_IO);
    EXPECT_EQ(count, 0U);
    GPIO_HANDLE untouched = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(5, nullptr), GPIO_ERR_IO) << "the listing comes before the arguments";
    script = Script{};
    script.openStatus = GPIO_ERR_DEVICE_GONE;
    EXPECT_EQ(GPIO_OpenInterface(0, &untouched), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(untouched, handleOf(77));
    script.openStatus = GPIO_OK;
    GPIO_HANDLE handle = nullptr;
    open(0, &handle);
    EXPECT_EQ(keyOf(handle), 1U);
}

// GPIO_DEBUG: the lines go to a file in the test's own folder.
constexpr const char *kDebugFile = "core-debug.log";

void setDebug(const char *value)
{
#ifdef _WIN32
    _putenv_s("GPIO_DEBUG", value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv("GPIO_DEBUG", value, 1);
    else
        unsetenv("GPIO_DEBUG");
#endif
}

std::string contents(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class Debug : public Core
{
  protected:
    void SetUp() override
    {
        std::remove(kDebugFile);
        Core::SetUp();
    }
    void TearDown() override
    {
        setDebug(nullptr);
        gpio::core::resetForTests();
        std::remove(kDebugFile);
    }

  public:
    // Runs a few calls, good and bad, with GPIO_DEBUG set to value.
    void run(const char *value)
    {
        setDebug(value);
        gpio::core::resetForTests();
        GPIO_HANDLE handle = nullptr;
        open(0, &handle);
        uint8_t value8 = 0;
        EXPECT_EQ(GPIO_Output(handle, 'C', 0x41), GPIO_OK);
        EXPECT_EQ(GPIO_BitTest(handle, 'C', 0), GPIO_BIT_SET);
        EXPECT_EQ(GPIO_Input(handle, 'C', &value8), GPIO_OK);
        EXPECT_EQ(GPIO_Output(handleOf(99), 'C', 1), GPIO_ERR_BAD_HANDLE);
        script.portStatus = GPIO_ERR_DEVICE_GONE;
        script.reason = "/dev/gpiochip9: No such\n\x7f device";
        EXPECT_EQ(GPIO_BitSet(handle, 'D', 3), GPIO_ERR_DEVICE_GONE);
        script.reason = nullptr;
        EXPECT_EQ(GPIO_BitReset(handle, 'D', 3), GPIO_ERR_DEVICE_GONE) << "a reason is said once";
        EXPECT_EQ(GPIO_OpenInterface(7, &handle), GPIO_ERR_NO_INTERFACE);
        EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
};

const char kFailures[] =
    "# libgpio core test: GPIO_Output handle=0x63 port='C' value=0x1 -> 5 (handle never issued)\n"
    "# libgpio core test: GPIO_BitSet handle=0x1 port='D' bit=3 -> 13 (device gone): /dev/gpiochip9: No "
    "such?? device\n"
    "# libgpio core test: GPIO_BitReset handle=0x1 port='D' bit=3 -> 13 (device gone)\n"
    "# libgpio core test: GPIO_OpenInterface index=7 handle=ptr -> 3 (no such interface): 2 attached\n"
    "# libgpio core test: GPIO_ScanInterface count=null -> 2 (null pointer)\n";

const std::string kEveryCall =
    std::string("# libgpio core test: GPIO_OpenInterface index=0 handle=ptr -> 0 "
                "handle=0x1\n"
                "# libgpio core test: GPIO_Output handle=0x1 port='C' value=0x41 -> 0\n"
                "# libgpio core test: GPIO_BitTest handle=0x1 port='C' bit=0 -> 1\n"
                "# libgpio core test: GPIO_Input handle=0x1 port='C' value=ptr -> 0 "
                "value=0x41\n") +
    kFailures + "# libgpio core test: GPIO_CloseInterface handle=0x1 -> 0\n";

TEST_F(Debug, FailedCallsOnlyUnlessEveryCallIsAskedFor)
{
    const struct Row {
        const char *setting;
        const std::string &lines;
    } rows[] = {
        {"1:core-debug.log", kFailures},        {"errors:core-debug.log", kFailures},
        {"anything:core-debug.log", kFailures}, {"all:core-debug.log", kEveryCall},
        {"2:core-debug.log", kEveryCall},
    };
    for (const Row &row : rows) {
        std::remove(kDebugFile);
        script = Script{};
        run(row.setting);
        gpio::core::resetForTests(); // closes the file
        EXPECT_EQ(contents(kDebugFile), row.lines) << row.setting;
    }
}

TEST_F(Debug, NothingIsWrittenWhereNothingIsAsked)
{
    for (const char *setting : {static_cast<const char *>(nullptr), "", "0", "0:core-debug.log"}) {
        script = Script{};
        run(setting);
        std::ifstream in(kDebugFile);
        EXPECT_FALSE(in.good()) << (setting != nullptr ? setting : "unset");
    }
}

TEST_F(Debug, LinesAreAppendedToWhatTheFileHolds)
{
    {
        std::ofstream kept(kDebugFile, std::ios::binary);
        kept << "kept\n";
    }
    run("1:core-debug.log");
    gpio::core::resetForTests();
    EXPECT_EQ(contents(kDebugFile), std::string("kept\n") + kFailures);
}

TEST_F(Debug, ALongReasonIsCutWithinOneLine)
{
    setDebug("1:core-debug.log");
    gpio::core::resetForTests();
    GPIO_HANDLE handle = nullptr;
    open(0, &handle);
    const std::string longReason(3000, 'r');
    script.portStatus = GPIO_ERR_IO;
    script.reason = longReason.c_str();
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), GPIO_ERR_IO);
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), GPIO_ERR_IO);
    gpio::core::resetForTests();
    const std::string lines = contents(kDebugFile);
    const size_t end = lines.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string line = lines.substr(0, end + 1);
    EXPECT_LT(line.size(), 1024U);
    EXPECT_EQ(line.rfind("# libgpio core test: GPIO_Output handle=0x1 port='C' value=0x1 -> 15 (input/output "
                         "error): rrr",
                         0),
              0U);
    EXPECT_EQ(line.substr(line.size() - 4), "...\n");
    EXPECT_EQ(lines, line + line) << "each call has its own reasons";
}

#ifndef _WIN32
// What the calls of run() wrote to standard error, with GPIO_DEBUG set so.
std::string standardErrorOf(Debug &test, const std::string &setting)
{
    const int saved = dup(STDERR_FILENO);
    const int err = ::open("core-debug.stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(saved, 0);
    EXPECT_GE(err, 0);
    dup2(err, STDERR_FILENO);
    test.run(setting.c_str());
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(err);
    std::string said = contents("core-debug.stderr");
    std::remove("core-debug.stderr");
    return said;
}

// A path in /dev that names no device is a mistake: no regular file is
// made there, and the one line that says so goes to standard error.
TEST_F(Debug, NoFileIsMadeInDev)
{
    const char *path = "/dev/gpio-debug-test-no-such-device";
    const std::string said = standardErrorOf(*this, std::string("1:") + path);
    const bool made = access(path, F_OK) == 0;
    if (made)
        unlink(path);
    EXPECT_FALSE(made);
    EXPECT_EQ(said, std::string("# libgpio core test: GPIO_DEBUG: ") + path +
                        ": no such file, and none is made in /dev\n");
}

// A file that cannot be opened for its name's length: the one line on
// standard error still ends its line, the name cut where it is too long.
TEST_F(Debug, ANameTooLongIsSaidInOneLine)
{
    for (const size_t folder : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}, size_t{PATH_MAX} + 1}) {
        script = Script{};
        const std::string path = "/" + std::string(folder - 1, 'd') + "/debug.log";
        EXPECT_EQ(standardErrorOf(*this, "1:" + path),
                  "# libgpio core test: GPIO_DEBUG: " + path.substr(0, 512) + "...: File name too long\n")
            << folder;
    }
}
// A file that cannot be taken for the lines is said at once, in words that
// say what is wrong, and nothing is made in /dev, by its name or through a
// link. A FIFO with no reader would hold the first call for ever.
TEST_F(Debug, AFileThatCannotBeTakenIsSaidAtOnceInItsOwnWords)
{
    unlink("core-debug.fifo");
    ASSERT_EQ(mkfifo("core-debug.fifo", 0600), 0);
    const char *inDev = "/dev/gpio-debug-test-link-target";
    unlink("core-debug.dev-link");
    ASSERT_EQ(symlink(inDev, "core-debug.dev-link"), 0);
    const struct Row {
        const char *path;
        const char *said;
    } rows[] = {
        {"core-debug.fifo", "core-debug.fifo: a FIFO that no one reads, not waited for"},
        {"core-debug-no-such-folder/debug.log", "core-debug-no-such-folder/debug.log: no such folder"},
        {"core-debug.dev-link", "core-debug.dev-link: no such file, and none is made in /dev"},
        {"core-debug-no-such-folder/a\nb\x1b[1m\x7f.log",
         "core-debug-no-such-folder/a?b?[1m?.log: no such folder"},
    };
    for (const Row &row : rows) {
        script = Script{};
        EXPECT_EQ(standardErrorOf(*this, std::string("1:") + row.path),
                  std::string("# libgpio core test: GPIO_DEBUG: ") + row.said + "\n");
        const bool made = access(inDev, F_OK) == 0;
        if (made)
            unlink(inDev);
        EXPECT_FALSE(made) << row.path;
    }
    unlink("core-debug.fifo");
    unlink("core-debug.dev-link");
}

// A reader that has gone costs the lines, never the program: no SIGPIPE,
// and none left waiting for it. Standard error a pipe whose reader has gone
// (as "2>&1 | true" leaves it), then a FIFO whose reader leaves.
TEST_F(Debug, AReaderThatHasGoneCostsTheLinesNotTheProgram)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    run("1");
    dup2(saved, STDERR_FILENO);
    close(saved);

    unlink("core-debug.fifo");
    ASSERT_EQ(mkfifo("core-debug.fifo", 0600), 0);
    const int reader = ::open("core-debug.fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    script = Script{};
    setDebug("1:core-debug.fifo");
    gpio::core::resetForTests();
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
    char line[256] = {};
    EXPECT_GT(read(reader, line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "# libgpio core test: GPIO_ScanInterface count=null -> 2 (null pointer)\n");
    close(reader);
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
    EXPECT_EQ(GPIO_ScanInterface(nullptr), GPIO_ERR_NULL_POINTER);
    unlink("core-debug.fifo");

    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// With standard input closed the file opens as descriptor 0: the lines go
// there all the same, and it is closed when the setting is read again.
TEST_F(Debug, AFileOpenedAsDescriptorZeroTakesTheLines)
{
    const int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    run("1:core-debug.log");
    const bool taken = fcntl(STDIN_FILENO, F_GETFD) != -1;
    gpio::core::resetForTests();
    const bool closed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(closed);
    EXPECT_EQ(contents(kDebugFile), kFailures);
}
#endif

} // namespace
