// The Linux GPIO library through its eight entry points, on fake chips
// (fake_kernel.h) in place of the kernel's: which lines each call drives
// or reads, with which ioctl and masks, and the status for what the
// kernel answers. The same library on a real kernel: tests/kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "gpio.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "library_checks.h"

namespace
{

namespace fake = gpio::chardev::fake;
using fake::Call;

// Each line of a chip as one letter: H or L for an output driving high or
// low, 1 or 0 for an input's pin; '.' between ports.
std::string lines(uint32_t chip, uint32_t count = 32)
{
    std::string shown;
    for (uint32_t offset = 0; offset < count; ++offset) {
        if (offset > 0 && offset % 8 == 0)
            shown += '.';
        const fake::Line &line = fake::line(chip, offset);
        shown += line.output ? (line.driven ? 'H' : 'L') : (line.pin ? '1' : '0');
    }
    return shown;
}

// A request by its chip and lines: "0:16-23", or "1:7,6,5,4" where they
// are not in a row.
std::string requestName(const fake::Logged &call)
{
    const std::vector<uint32_t> &offsets = call.offsets;
    bool row = offsets.size() > 1;
    for (size_t i = 1; i < offsets.size(); ++i)
        row = row && offsets[i] == offsets[i - 1] + 1;
    std::string shown;
    if (row) {
        shown = std::to_string(offsets.front()) + "-" + std::to_string(offsets.back());
    } else {
        for (const uint32_t offset : offsets)
            shown += (shown.empty() ? "" : ",") + std::to_string(offset);
    }
    return std::to_string(call.chip) + ":" + shown;
}

// The ioctls since the log was cleared, masks in hex.
std::vector<std::string> calls()
{
    std::vector<std::string> shown;
    char text[96];
    for (const fake::Logged &call : fake::log()) {
        const std::string name = requestName(call);
        const auto mask = static_cast<unsigned long long>(call.mask);
        const auto bits = static_cast<unsigned long long>(call.bits);
        switch (call.call) {
        case Call::ChipInfo:
            snprintf(text, sizeof text, "chip-info %u", call.chip);
            break;
        case Call::LineInfo:
            snprintf(text, sizeof text, "line-info %s", name.c_str());
            break;
        case Call::Request:
            snprintf(text, sizeof text, "request %s%s", name.c_str(), call.request >= 0 ? "" : " refused");
            break;
        case Call::SetValues:
            snprintf(text, sizeof text, "set-values %s %02llx %02llx", name.c_str(), mask, bits);
            break;
        case Call::GetValues:
            snprintf(text, sizeof text, "get-values %s %02llx", name.c_str(), mask);
            break;
        case Call::SetConfig:
            snprintf(text, sizeof text, "set-config %s out %02llx %02llx", name.c_str(), mask, bits);
            break;
        }
        shown.emplace_back(text);
    }
    return shown;
}

using Calls = std::vector<std::string>;

// What the kernel may answer, and the status each becomes.
const struct {
    int error;
    uint32_t status;
} kErrors[] = {
    {EBUSY, GPIO_ERR_BUSY},          {EACCES, GPIO_ERR_ACCESS_DENIED},
    {EPERM, GPIO_ERR_ACCESS_DENIED}, {ENODEV, GPIO_ERR_DEVICE_GONE},
    {ENXIO, GPIO_ERR_DEVICE_GONE},   {ENOENT, GPIO_ERR_DEVICE_GONE},
    {EINVAL, GPIO_ERR_NO_SUCH_LINE}, {EIO, GPIO_ERR_IO},
    {ENOMEM, GPIO_ERR_IO},
};

class FakeChips : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake::reset();
        // An empty map, so that the interfaces are the fake chips whatever
        // the host's own map file says.
        mapFile = ::testing::TempDir() + "chardev-fake.map";
        writeMap("");
        setenv("GPIO_PORTS", mapFile.c_str(), 1);
    }

    void TearDown() override
    {
        for (GPIO_HANDLE handle : opened)
            GPIO_CloseInterface(handle);
        EXPECT_EQ(fake::openDescriptors(), 0) << "a descriptor was left open";
        EXPECT_EQ(fake::badCloses(), 0) << "a descriptor was closed that was not open";
        unsetenv("GPIO_PORTS");
        std::remove(mapFile.c_str());
    }

    void writeMap(const std::string &text)
    {
        FILE *file = fopen(mapFile.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text.c_str(), file);
        fclose(file);
    }

    // Opens an interface, keeps its handle for the close, and clears the log.
    GPIO_HANDLE open(uint32_t index = 0)
    {
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(index, &handle), GPIO_OK);
        opened.push_back(handle);
        fake::clearLog();
        return handle;
    }

    void close(GPIO_HANDLE handle)
    {
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        opened.erase(std::find(opened.begin(), opened.end(), handle));
    }

    std::string mapFile;
    std::vector<GPIO_HANDLE> opened;
};

TEST_F(FakeChips, OpenRequestsEachPortApartAndChangesNoPin)
{
    fake::addChip(0, 32);
    fake::line(0, 3).pin = true;
    fake::line(0, 9) = {true, true, false, "", ""};
    fake::line(0, 20) = {true, false, true, "", ""};
    const std::string before = lines(0);

    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    EXPECT_EQ(calls(), (Calls{"chip-info 0", "request 0:0-7", "request 0:8-15", "request 0:16-23",
                              "request 0:24-31"}));
    EXPECT_EQ(lines(0), before);
    for (uint32_t offset = 0; offset < 32; ++offset)
        EXPECT_EQ(fake::line(0, offset).holder, "libgpio") << offset;
    EXPECT_EQ(fake::openDescriptors(), 4) << "the chip's own descriptor is closed";

    fake::clearLog();
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(lines(0), before);
    EXPECT_EQ(fake::line(0, 9).holder, "");
}

// The exerciser's own sequence and more, one step after another on one
// interface: each step's status, value, ioctls and every line after it.
TEST_F(FakeChips, EachOperationIsOneIoctlOnItsPortsRequest)
{
    fake::addChip(0, 32);
    for (uint32_t offset : {0, 2, 4, 6, 9, 15})
        fake::line(0, offset).pin = true;
    GPIO_HANDLE handle = open();
    const struct {
        const char *op;
        char port;
        uint8_t argument;
        uint32_t status;
        int value; // what a read gives; -1 for a write
        Calls calls;
        const char *lines;
    } steps[] = {
        {"out",
         'C',
         0x55,
         GPIO_OK,
         -1,
         {"set-config 0:16-23 out ff 55"},
         "10101010.01000001.HLHLHLHL.00000000"},
        {"out", 'C', 0xAA, GPIO_OK, -1, {"set-values 0:16-23 ff aa"}, "10101010.01000001.LHLHLHLH.00000000"},
        {"set", 'C', 0, GPIO_OK, -1, {"set-values 0:16-23 01 01"}, "10101010.01000001.HHLHLHLH.00000000"},
        {"reset", 'C', 7, GPIO_OK, -1, {"set-values 0:16-23 80 00"}, "10101010.01000001.HHLHLHLL.00000000"},
        // A bit of a port never written: that line alone turns output.
        {"set", 'D', 3, GPIO_OK, -1, {"set-config 0:24-31 out 08 08"}, "10101010.01000001.HHLHLHLL.000H0000"},
        {"reset",
         'D',
         4,
         GPIO_OK,
         -1,
         {"set-config 0:24-31 out 18 08"},
         "10101010.01000001.HHLHLHLL.000HL000"},
        // Lines it wrote read back what it drives; the kernel is asked
        // for the others, or where it drives them all, for the first of
        // them alone, which says whether the chip is still there.
        {"in", 'D', 0, GPIO_OK, 0x08, {"get-values 0:24-31 e7"}, "10101010.01000001.HHLHLHLL.000HL000"},
        {"out",
         'D',
         0x0F,
         GPIO_OK,
         -1,
         {"set-config 0:24-31 out ff 0f"},
         "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"in", 'A', 0, GPIO_OK, 0x55, {"get-values 0:0-7 ff"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"in", 'B', 0, GPIO_OK, 0x82, {"get-values 0:8-15 ff"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"test", 'A', 0, GPIO_BIT_SET, -1, {"get-values 0:0-7 01"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"test", 'A', 7, GPIO_OK, -1, {"get-values 0:0-7 80"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"test", 'B', 7, GPIO_BIT_SET, -1, {"get-values 0:8-15 80"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"test", 'C', 1, GPIO_BIT_SET, -1, {"get-values 0:16-23 02"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
        {"in", 'C', 0, GPIO_OK, 0x2B, {"get-values 0:16-23 01"}, "10101010.01000001.HHLHLHLL.HHHHLLLL"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.op) + " " + step.port + " " + std::to_string(step.argument));
        fake::clearLog();
        uint8_t value = 0x77;
        uint32_t status = 0;
        const std::string op = step.op;
        if (op == "out")
            status = GPIO_Output(handle, step.port, step.argument);
        else if (op == "set")
            status = GPIO_BitSet(handle, step.port, step.argument);
        else if (op == "reset")
            status = GPIO_BitReset(handle, step.port, step.argument);
        else if (op == "in")
            status = GPIO_Input(handle, step.port, &value);
        else
            status = GPIO_BitTest(handle, step.port, step.argument);
        EXPECT_EQ(status, step.status);
        if (op == "in") {
            EXPECT_EQ(value, step.value);
        }
        EXPECT_EQ(calls(), step.calls);
        EXPECT_EQ(lines(0), step.lines);
    }
}

// What the kernel answers becomes a status, and a refused call changes
// nothing: the next write of the same lines tries the same call again.
TEST_F(FakeChips, KernelErrorsBecomeStatusesAndChangeNothing)
{
    fake::addChip(0, 32);
    fake::line(0, 1).pin = true;
    GPIO_HANDLE handle = open();
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x0F), GPIO_OK);
    const std::string before = lines(0);
    for (const auto &error : kErrors) {
        SCOPED_TRACE(error.error);
        fake::failNext(Call::SetConfig, error.error);
        EXPECT_EQ(GPIO_BitSet(handle, 'D', 2), error.status);
        fake::failNext(Call::SetValues, error.error);
        EXPECT_EQ(GPIO_Output(handle, 'C', 0xF0), error.status);
        fake::failNext(Call::SetValues, error.error);
        EXPECT_EQ(GPIO_BitReset(handle, 'C', 0), error.status);
        uint8_t value = 0x77;
        fake::failNext(Call::GetValues, error.error);
        EXPECT_EQ(GPIO_Input(handle, 'A', &value), error.status);
        EXPECT_EQ(value, 0x77);
        fake::failNext(Call::GetValues, error.error);
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), error.status);
        // C is driven: its read and test ask the kernel all the same.
        fake::failNext(Call::GetValues, error.error);
        EXPECT_EQ(GPIO_Input(handle, 'C', &value), error.status);
        EXPECT_EQ(value, 0x77);
        fake::failNext(Call::GetValues, error.error);
        EXPECT_EQ(GPIO_BitTest(handle, 'C', 1), error.status);
        EXPECT_EQ(lines(0), before);
    }
    fake::clearLog();
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 2), GPIO_OK);
    EXPECT_EQ(GPIO_Input(handle, 'C', nullptr), GPIO_ERR_NULL_POINTER);
    uint8_t value = 0;
    EXPECT_EQ(GPIO_Input(handle, 'C', &value), GPIO_OK);
    EXPECT_EQ(value, 0x0F) << "a refused write is not read back as done";
    EXPECT_EQ(calls(), (Calls{"set-config 0:24-31 out 04 04", "get-values 0:16-23 01"}));
}

TEST_F(FakeChips, AChipThatCannotBeOpenedGivesItsStatus)
{
    fake::addChip(0, 32);
    for (const auto &error : kErrors) {
        SCOPED_TRACE(error.error);
        fake::refuseOpen(0, error.error);
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(0, &handle), error.status);
        EXPECT_EQ(handle, nullptr);
    }
    fake::refuseOpen(0, 0);
    fake::failNext(Call::ChipInfo, EIO);
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_IO);
    // Ports A and B claimed, C refused: the open lets A and B go again.
    fake::failNext(Call::Request, EACCES, 2);
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_ACCESS_DENIED);
    EXPECT_EQ(fake::line(0, 0).holder, "");
    EXPECT_EQ(fake::line(0, 15).holder, "");
    EXPECT_EQ(fake::openDescriptors(), 0);
}

// Lines held elsewhere are left out of their port's request; the bits
// after them move down a place.
TEST_F(FakeChips, LinesHeldElsewhereAreBusyAndTheRestWork)
{
    fake::addChip(0, 32);
    fake::line(0, 16).holder = "kernel";
    fake::line(0, 25) = {true, true, false, "another-program", ""};
    fake::line(0, 27).pin = true;
    for (uint32_t offset = 8; offset < 16; ++offset)
        fake::line(0, offset).holder = "another-program";
    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    opened.push_back(handle);
    const Calls open = calls();
    const Calls requests = {"request 0:0-7",   "request 0:8-15 refused",  "request 0:16-23 refused",
                            "request 0:17-23", "request 0:24-31 refused", "request 0:24,26,27,28,29,30,31"};
    Calls made;
    for (const std::string &call : open) {
        if (call.rfind("request", 0) == 0)
            made.push_back(call);
    }
    EXPECT_EQ(made, requests) << "port B is held whole: no request";
    // Where a line is held, a refused request, then one look at each line
    // of that port, and the request again without it.
    EXPECT_EQ(open.size(), 1 + 1 + 9 + 2 * 10);

    const std::string before = lines(0);
    const struct {
        const char *op;
        char port;
        uint8_t bit;
        uint32_t status;
        Calls calls;
    } steps[] = {
        {"out", 'C', 0, GPIO_ERR_BUSY, {}},
        {"set", 'C', 0, GPIO_ERR_BUSY, {}},
        {"set", 'C', 1, GPIO_OK, {"set-config 0:17-23 out 01 01"}},
        {"set", 'C', 7, GPIO_OK, {"set-config 0:17-23 out 41 41"}},
        {"test", 'D', 3, GPIO_BIT_SET, {"get-values 0:24,26,27,28,29,30,31 04"}},
        {"test", 'D', 1, GPIO_ERR_BUSY, {}},
        {"in", 'D', 0, GPIO_ERR_BUSY, {}},
        {"in", 'B', 0, GPIO_ERR_BUSY, {}},
        {"test", 'B', 4, GPIO_ERR_BUSY, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.op) + " " + step.port + std::to_string(step.bit));
        fake::clearLog();
        const std::string op = step.op;
        uint8_t value = 0;
        const uint32_t status = op == "out"   ? GPIO_Output(handle, step.port, 0xFF)
                                : op == "set" ? GPIO_BitSet(handle, step.port, step.bit)
                                : op == "in"  ? GPIO_Input(handle, step.port, &value)
                                              : GPIO_BitTest(handle, step.port, step.bit);
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(calls(), step.calls);
    }
    EXPECT_EQ(lines(0), before.substr(0, 18) + "0H00000H" + before.substr(26));
    EXPECT_EQ(fake::line(0, 16).holder, "kernel");
}

TEST_F(FakeChips, AChipWhoseEveryLineIsHeldDoesNotOpen)
{
    fake::addChip(0, 32);
    for (uint32_t offset = 0; offset < 32; ++offset)
        fake::line(0, offset).holder = "kernel";
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_BUSY);
    EXPECT_EQ(handle, nullptr);
}

// A chip of 20 lines: port C has four, port D none.
TEST_F(FakeChips, MissingLinesAnswerNoSuchLine)
{
    fake::addChip(0, 20);
    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    opened.push_back(handle);
    EXPECT_EQ(calls(), (Calls{"chip-info 0", "request 0:0-7", "request 0:8-15", "request 0:16-19"}));
    fake::clearLog();
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xFF), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_Input(handle, 'C', &value), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 4), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_BitTest(handle, 'D', 0), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_Output(handle, 'D', 0), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 3), GPIO_OK);
    EXPECT_EQ(calls(), Calls{"set-config 0:16-19 out 08 08"});
    EXPECT_EQ(lines(0, 20), "00000000.00000000.000H");
}

TEST_F(FakeChips, AnUnpluggedChipAnswersDeviceGoneAndStillCloses)
{
    fake::addChip(0, 32);
    fake::addChip(1, 32);
    GPIO_HANDLE handle = open();
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x12), GPIO_OK);
    fake::unplug(0);
    expectEveryPortOperation(handle, GPIO_ERR_DEVICE_GONE);
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 1U);
    close(handle);
    EXPECT_EQ(fake::openDescriptors(), 0);
}

TEST_F(FakeChips, ChipsAreInterfacesInNumberOrderEachOpenOnce)
{
    fake::addChip(5, 8, "second");
    fake::addChip(2, 32, "first");
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    EXPECT_EQ(count, 2U);
    GPIO_HANDLE first = open(0);
    GPIO_HANDLE again = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &again), GPIO_ERR_ALREADY_OPEN);
    GPIO_HANDLE second = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(1, &second), GPIO_OK);
    opened.push_back(second);
    EXPECT_EQ(calls(), (Calls{"chip-info 5", "request 5:0-7"}));
    EXPECT_EQ(GPIO_BitSet(second, 'A', 7), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(first, 'A', 6), GPIO_OK);
    EXPECT_EQ(lines(5, 8), "0000000H");
    EXPECT_EQ(lines(2, 8), "000000H0");
}

// A port over two chips is a request on each, written in chip number order.
TEST_F(FakeChips, AMappedPortOverTwoChipsIsOneRequestOnEach)
{
    fake::addChip(0, 16, "low");
    fake::addChip(1, 16, "high");
    for (const uint32_t offset : {5, 7})
        fake::line(0, offset).pin = true;
    fake::line(1, 1).pin = true;
    writeMap("[split]\n"
             "A0-3 = gpiochip0 0-3\n"
             "A4-7 = high 7-4\n"
             "B0-3 = low 4-7\n"
             "B4-7 = gpiochip1 0-3\n"
             "C = gpiochip1 8-15\n");
    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    opened.push_back(handle);
    Calls requests;
    for (const std::string &call : calls()) {
        if (call.rfind("request", 0) == 0)
            requests.push_back(call);
    }
    EXPECT_EQ(requests, (Calls{"request 0:0-3", "request 0:4-7", "request 1:7,6,5,4", "request 1:0-3",
                               "request 1:8-15"}));
    const struct {
        const char *op;
        char port;
        uint8_t argument;
        uint32_t status;
        int value;
        Calls calls;
    } steps[] = {
        {"out", 'A', 0x9A, GPIO_OK, -1, {"set-config 0:0-3 out 0f 0a", "set-config 1:7,6,5,4 out 0f 09"}},
        {"out", 'A', 0x6A, GPIO_OK, -1, {"set-values 0:0-3 0f 0a", "set-values 1:7,6,5,4 0f 06"}},
        {"test", 'A', 1, GPIO_BIT_SET, -1, {"get-values 0:0-3 02"}},
        {"set", 'A', 4, GPIO_OK, -1, {"set-values 1:7,6,5,4 01 01"}},
        // Written lines read back what they drive, over both chips.
        {"in", 'A', 0, GPIO_OK, 0x7A, {"get-values 0:0-3 01", "get-values 1:7,6,5,4 01"}},
        {"in", 'B', 0, GPIO_OK, 0x2A, {"get-values 0:4-7 0f", "get-values 1:0-3 0f"}},
        {"test", 'B', 5, GPIO_BIT_SET, -1, {"get-values 1:0-3 02"}},
        {"in", 'C', 0, GPIO_OK, 0x00, {"get-values 1:8-15 ff"}},
        {"out", 'D', 0, GPIO_ERR_NO_SUCH_LINE, -1, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.op) + " " + step.port + " " + std::to_string(step.argument));
        fake::clearLog();
        const std::string op = step.op;
        uint8_t value = 0x77;
        const uint32_t status = op == "out"   ? GPIO_Output(handle, step.port, step.argument)
                                : op == "set" ? GPIO_BitSet(handle, step.port, step.argument)
                                : op == "in"  ? GPIO_Input(handle, step.port, &value)
                                              : GPIO_BitTest(handle, step.port, step.argument);
        EXPECT_EQ(status, step.status);
        if (op == "in") {
            EXPECT_EQ(value, step.value);
        }
        EXPECT_EQ(calls(), step.calls);
    }
    EXPECT_EQ(lines(0, 16), "LHLH0101.00000000");
    EXPECT_EQ(lines(1, 8), "0100LHHH");
}

// Line names are read from one chip after another, with one chip open at
// a time and none left open by the open, so that the next open reads them
// afresh from the chips as they are then.
TEST_F(FakeChips, AMapByLineNamesOpensAgainAfterAClose)
{
    fake::addChip(0, 8, "low");
    fake::addChip(1, 8, "high");
    fake::line(0, 2).name = "LED";
    fake::line(1, 5).name = "BUTTON";
    fake::line(1, 5).pin = true;
    writeMap("[named]\n"
             "A0 = BUTTON\n"
             "C0 = LED\n");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("open " + std::to_string(round));
        GPIO_HANDLE handle = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
        EXPECT_EQ(fake::openDescriptors(), 2) << "the two requests, and no chip";
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_BIT_SET);
        EXPECT_EQ(GPIO_BitSet(handle, 'C', 0), GPIO_OK);
        EXPECT_TRUE(fake::level(0, 2));
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(fake::badCloses(), 0);
    }
}

// A chip that opened to be listed but will not open to have its line names
// read: the map by line name answers what the kernel said, not that no
// line has the name.
TEST_F(FakeChips, AChipThatWillNotOpenForItsLineNamesGivesItsStatus)
{
    fake::addChip(0, 8, "low");
    fake::line(0, 2).name = "LED";
    writeMap("[named]\nC0 = LED\n");
    for (const auto &error : kErrors) {
        SCOPED_TRACE(error.error);
        fake::refuseOpen(0, error.error, 1);
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(0, &handle), error.status);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(fake::openDescriptors(), 0);
    }
    fake::refuseOpen(0, 0);
    GPIO_HANDLE handle = open();
    close(handle);
}

// A label or a line name that fills all of the kernel's 32 bytes has no
// terminating zero there: it reads as its first 31 bytes, by which a map
// names it.
TEST_F(FakeChips, ALabelOrLineNameOfAllThirtyTwoBytesReadsAsItsFirst31)
{
    const std::string label(32, 'L');
    const std::string name = std::string(31, 'N') + "X";
    fake::addChip(0, 8, "other");
    fake::addChip(1, 8, label);
    fake::line(1, 5).name = name;
    const struct {
        std::string map;
        uint32_t status;
    } cases[] = {
        {"[x]\nC0 = " + label.substr(0, 31) + " 5\n", GPIO_OK},
        {"[x]\nC0 = " + name.substr(0, 31) + "\n", GPIO_OK},
        {"[x]\nC0 = " + label.substr(0, 30) + " 5\n", GPIO_ERR_BAD_MAP},
        {"[x]\nC0 = " + name.substr(0, 30) + "\n", GPIO_ERR_BAD_MAP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        writeMap(c.map);
        GPIO_HANDLE handle = nullptr;
        ASSERT_EQ(GPIO_OpenInterface(0, &handle), c.status);
        if (c.status != GPIO_OK)
            continue;
        EXPECT_EQ(GPIO_BitSet(handle, 'C', 0), GPIO_OK);
        EXPECT_TRUE(fake::level(1, 5));
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST_F(FakeChips, EachChipIsDescribedByItsNameLabelAndPorts)
{
    fake::addChip(0, 32);
    fake::addChip(1, 12, "gpio-sim.1\tnode0");
    fake::addChip(3, 1, "one");
    GPIO_HANDLE handle = open(0); // an open interface is described as well
    expectDescriptions({
        "gpiochip0 \"fake\": 32 lines, A 0-7, B 8-15, C 16-23, D 24-31",
        "gpiochip1 \"gpio-sim.1?node0\": 12 lines, A 0-7, B 8-11",
        "gpiochip3 \"one\": 1 line, A 0",
    });
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x01), GPIO_OK);
}

TEST_F(FakeChips, AMapsInterfacesAreDescribedByWhereTheyPlaceEachBit)
{
    fake::addChip(0, 16, "low");
    fake::addChip(1, 16, "high");
    fake::line(0, 2).name = "LED";
    writeMap("[split]\n"
             "A0-3 = gpiochip0 0-3\n"
             "A4-6 = high 7-5\n"
             "B0-3 = low 4-7\n"
             "B4-7 = gpiochip1 0-3\n"
             "D = gpiochip1 8-15\n"
             "[named]\n"
             "C0 = LED\n");
    expectDescriptions({
        "[split] A0-3=gpiochip0 0-3, A4=high 7, A5=high 6, A6=high 5, B0-3=low 4-7, B4-7=gpiochip1 0-3, "
        "D0-7=gpiochip1 8-15",
        "[named] C0=LED",
    });
}

TEST_F(FakeChips, WhatCannotBeReadIsNotDescribed)
{
    writeMap("[broken]\nA0 = \n");
    expectNoDescription(GPIO_ERR_BAD_MAP);
    writeMap("");
    fake::addChip(0, 32);
    const struct {
        const char *what;
        int error;
        uint32_t status;
    } faults[] = {
        {"a chip that this user may not open", EACCES, GPIO_ERR_ACCESS_DENIED},
        {"a chip gone since the listing", ENOENT, GPIO_ERR_DEVICE_GONE},
    };
    for (const auto &fault : faults) {
        fake::refuseOpen(0, fault.error);
        const Described got = describeInto(0, 64);
        EXPECT_EQ(got.status, fault.status) << fault.what;
        EXPECT_EQ(got.text, std::string(65, '#')) << fault.what;
    }
    fake::refuseOpen(0, 0);
    fake::failNext(Call::ChipInfo, EIO);
    EXPECT_EQ(describeInto(0, 64).status, GPIO_ERR_IO);
    EXPECT_EQ(describeInto(0, 64).status, GPIO_OK);
}

// The checks every library of ours passes, here on the device that the
// Linux library really has: the first fault in argument order wins, and of
// racing opens one wins, with every device call under the library's lock.
TEST_F(FakeChips, FaultsAnswerInArgumentOrder)
{
    fake::addChip(0, 32);
    fake::addChip(1, 32);
    GPIO_HANDLE closed = open(1);
    close(closed);
    expectFaultsInArgumentOrder(open(0), closed, 2);
}

TEST_F(FakeChips, OnlyOneOfRacingOpensWins)
{
    fake::addChip(0, 32);
    expectOneOfRacingOpensWins(20);
}

// GPIO_DEBUG: a denied chip, a held line and its holder, a removed chip, a
// missing line and a bad map each say which device or file and why.
TEST_F(FakeChips, GPIO_DEBUGSaysWhichDeviceAndWhy)
{
    const std::string debugFile = ::testing::TempDir() + "chardev-debug.log";
    std::remove(debugFile.c_str());
    setenv("GPIO_DEBUG", ("1:" + debugFile).c_str(), 1);
    gpio::core::resetForTests();
    fake::addChip(0, 20);
    fake::addChip(1, 32);
    fake::line(0, 3).holder = "another-program";
    for (uint32_t offset = 0; offset < 32; ++offset)
        fake::line(1, offset).holder = "kernel";
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(1, &handle), GPIO_ERR_BUSY);
    fake::refuseOpen(0, EACCES);
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_ACCESS_DENIED);
    fake::refuseOpen(0, 0);
    handle = open(0);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 3), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_Output(handle, 'A', 0x12), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 4), GPIO_ERR_NO_SUCH_LINE);
    fake::unplug(0);
    EXPECT_EQ(GPIO_Output(handle, 'B', 0x12), GPIO_ERR_DEVICE_GONE);
    close(handle);
    writeMap("interface x\nA0 = nowhere 99\nB = ?\n");
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
    unsetenv("GPIO_DEBUG");
    gpio::core::resetForTests();
    const std::string gotText = fileText(debugFile);
    std::remove(debugFile.c_str());
    EXPECT_EQ(
        gotText,
        "# libgpio chardev: GPIO_OpenInterface index=1 handle=ptr -> 11 (busy): every line is held "
        "elsewhere: "
        "line 0 of gpiochip1 by the kernel (gpio-ports lines shows all)\n"
        "# libgpio chardev: GPIO_OpenInterface index=0 handle=ptr -> 12 (access denied): /dev/gpiochip0: "
        "Permission denied (no permission: libgpio1-chardev's udev rule gives the group gpio the chips, "
        "docs/linux-gpio.md#permissions)\n"
        "# libgpio chardev: GPIO_BitSet handle=0x1 port='A' bit=3 -> 11 (busy): bit 3 of port A is line 3 of "
        "gpiochip0, held by \"another-program\" (gpio-ports lines shows all)\n"
        "# libgpio chardev: GPIO_Output handle=0x1 port='A' value=0x12 -> 11 (busy): bit 3 of port A is line "
        "3 "
        "of gpiochip0, held by \"another-program\" (gpio-ports lines shows all)\n"
        "# libgpio chardev: GPIO_BitSet handle=0x1 port='C' bit=4 -> 14 (no such line): no line for bit 4 of "
        "port C\n"
        // The kernel's own words for a removed chip come from chardev/kernel.cpp, which the fake
        // stands in for: the kernel tests see them.
        "# libgpio chardev: GPIO_Output handle=0x1 port='B' value=0x12 -> 13 (device gone)\n"
        "# libgpio chardev: GPIO_ScanInterface count=ptr -> 16 (bad port map): " +
            mapFile +
            ":1:1: expected a port, A to D, or an interface's [name] (gpio-ports check says more)\n");
}

} // namespace

namespace
{

// GPIO_DEBUG: a scan says where it looked and what it saw, the map and
// each chip; at level 1 only where it found nothing, when that is all the
// user has to go on.
TEST_F(FakeChips, GPIO_DEBUGSaysWhereTheScanLooked)
{
    const std::string debugFile = ::testing::TempDir() + "chardev-scan.log";
    const auto scanned = [&](const char *level) {
        std::remove(debugFile.c_str());
        setenv("GPIO_DEBUG", (std::string(level) + ":" + debugFile).c_str(), 1);
        gpio::core::resetForTests();
        uint32_t count = 0;
        EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
        unsetenv("GPIO_DEBUG");
        gpio::core::resetForTests();
        std::string text = fileText(debugFile);
        std::remove(debugFile.c_str());
        return text;
    };
    const std::string head = "# libgpio chardev: GPIO_ScanInterface count=ptr -> 0 count=";
    EXPECT_EQ(scanned("1"), head + "0: map " + mapFile + " read: 0 interfaces; /dev has no gpiochip\n");
    fake::addChip(0, 20);
    fake::addChip(3, 8, "sim-b");
    fake::addChip(1, 32);
    fake::refuseOpen(1, EACCES);
    EXPECT_EQ(scanned("1"), "");
    EXPECT_EQ(scanned("2"),
              head + "3: map " + mapFile +
                  " read: 0 interfaces; gpiochip0 (fake, 20 lines); gpiochip1: permission denied "
                  "(no permission: libgpio1-chardev's udev rule gives the group gpio the chips, "
                  "docs/linux-gpio.md#permissions); gpiochip3 (sim-b, 8 lines)\n");
    // A map's interfaces replace the chips, which it does not list.
    writeMap("[bench]\nA = gpiochip0 0-7\n");
    EXPECT_EQ(scanned("2"), head + "1: map " + mapFile + " read: 1 interface\n");
    EXPECT_EQ(fake::openDescriptors(), 0);
}

} // namespace
