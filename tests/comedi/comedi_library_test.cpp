// The comedi libgpio through its eight entry points, on fake boards
// (fake/fake_comedi.h) in place of comedilib: where the ports sit on each
// kind of board, what each board receives for every call (and that an
// open changes no pin), the status of every failure, and port maps over
// several boards.
#include <gtest/gtest.h>

#include <comedi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_comedi.h"
#include "gpio.h"
#include "gpio_core.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "library_checks.h"

namespace
{

namespace fake = gpio::comedi::fake;
using fake::Board;
using Log = std::vector<std::string>;

// What the board received since the last call of this.
Log sent(Board &board)
{
    Log log;
    log.swap(board.log);
    return log;
}

// Whether the log changes a pin: a write, or a direction.
bool changesPins(const Log &log)
{
    for (const std::string &entry : log) {
        if (entry.rfind("config", 0) == 0 ||
            (entry.rfind("bits", 0) == 0 && entry.find("mask 0 ") == std::string::npos))
            return true;
    }
    return false;
}

class Library : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("GPIO_COMEDI_PORTS");
        fake::reset();
    }
    void TearDown() override
    {
        // Every test closes what it opened: then nothing is held.
        EXPECT_EQ(fake::openHandles(), 0);
        unsetenv("GPIO_COMEDI_PORTS");
        fake::reset();
    }
};

TEST_F(Library, NothingAttached)
{
    expectNothingAttached();
    // A device with no digital lines is no interface.
    fake::plug(0, "ni_pcimio", {{COMEDI_SUBD_AI, 16}, {COMEDI_SUBD_AO, 2}});
    fake::plug(1, "empty", {});
    expectNothingAttached();
}

// The exerciser's sequence on a USB-6501: C written and D missing, A and
// B read from their pins; every instruction as the board receives it.
TEST_F(Library, OneDioSubdeviceIsPortsAToCInChannelOrder)
{
    Board &board = fake::plugUsb6501(0);
    board.setOutside(0, 0x00A52B);
    ASSERT_EQ(scan(), 1U);
    sent(board);
    GPIO_HANDLE handle = openInterface(0);
    // The open lists the devices again, then opens, locks, and asks.
    Log opened = {"open", "close", "open", "lock 0"};
    for (int channel = 0; channel < 24; ++channel)
        opened.push_back("query 0 " + std::to_string(channel));
    EXPECT_EQ(sent(board), opened);
    EXPECT_EQ(board.outputs(0), 0U);

    EXPECT_EQ(GPIO_Output(handle, 'C', 0x55), GPIO_OK);
    Log wanted = {"bits 0 mask ff0000 bits 550000 base 0"};
    for (int channel = 16; channel < 24; ++channel)
        wanted.push_back("config 0 " + std::to_string(channel) + " out");
    EXPECT_EQ(sent(board), wanted);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xAA), GPIO_OK);
    EXPECT_EQ(sent(board), Log{"bits 0 mask ff0000 bits aa0000 base 0"});
    EXPECT_EQ(GPIO_Output(handle, 'D', 0x55), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 0), GPIO_OK);
    EXPECT_EQ(GPIO_BitReset(handle, 'C', 7), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 0), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(sent(board), (Log{"bits 0 mask 10000 bits 10000 base 0", "bits 0 mask 800000 bits 0 base 0"}));
    EXPECT_EQ(board.driven(0), 0x2B0000U);
    EXPECT_EQ(board.outputs(0), 0xFF0000U);

    uint8_t value = 0;
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    EXPECT_EQ(value, 0x2B);
    EXPECT_EQ(GPIO_Input(handle, 'B', &value), GPIO_OK);
    EXPECT_EQ(value, 0xA5);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_BIT_SET);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 7), GPIO_OK);
    // Read back, C gives its pins; D is not there.
    EXPECT_EQ(GPIO_Input(handle, 'C', &value), GPIO_OK);
    EXPECT_EQ(value, 0x2B);
    value = 0x77;
    EXPECT_EQ(GPIO_Input(handle, 'D', &value), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(value, 0x77);
    Log reads = sent(board);
    EXPECT_FALSE(changesPins(reads));
    EXPECT_EQ(reads.size(), 5U);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"unlock 0", "close"}));
    // Closing leaves the outputs as they are.
    EXPECT_EQ(board.driven(0), 0x2B0000U);
}

// Lines another program left as outputs keep their level at open and
// while they are not used; a read makes one an input, a write drives it.
TEST_F(Library, OpenChangesNoPinAndALineTurnsOnlyWhereItIsUsed)
{
    Board &board = fake::plugUsb6501(0);
    board.preset(0, 0x3C00FF, 0x1800C3);
    board.setOutside(0, 0x00FF02);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_FALSE(changesPins(sent(board)));
    EXPECT_EQ(board.driven(0), 0x1800C3U);

    // Bit 3 of C only, an output already: its level, and nothing else.
    EXPECT_EQ(GPIO_BitReset(handle, 'C', 3), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"bits 0 mask 80000 bits 0 base 0"}));
    EXPECT_EQ(board.driven(0), 0x1000C3U);
    // A read of A: its lines become inputs, each once.
    uint8_t value = 0;
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_BIT_SET);
    EXPECT_EQ(sent(board), (Log{"config 0 1 in", "bits 0 mask 0 bits 0 base 0"}));
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    EXPECT_EQ(value, 0x02); // the outputs of A are inputs now, each turned once
    EXPECT_EQ(board.outputs(0), 0x3C0000U);
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"config 0 0 in", "config 0 2 in", "config 0 3 in", "config 0 4 in",
                                "config 0 5 in", "config 0 6 in", "config 0 7 in",
                                "bits 0 mask 0 bits 0 base 0", "bits 0 mask 0 bits 0 base 0"}));
    // B was input already: reading it turns nothing.
    EXPECT_EQ(GPIO_Input(handle, 'B', &value), GPIO_OK);
    EXPECT_EQ(value, 0xFF);
    EXPECT_EQ(sent(board), (Log{"bits 0 mask 0 bits 0 base 0"}));
    // C: its lines that were inputs become outputs at the level written,
    // those that were outputs stay so.
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x0F), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"bits 0 mask ff0000 bits f0000 base 0", "config 0 16 out", "config 0 17 out",
                                "config 0 22 out", "config 0 23 out"}));
    EXPECT_EQ(board.driven(0), 0x0F0000U);
    EXPECT_EQ(board.outputs(0), 0xFF0000U);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Separate input and output subdevices: inputs on A and B, outputs on C
// and D; inputs take no writes, and reading outputs back gives their pins.
TEST_F(Library, InputAndOutputSubdevicesGiveAAndBToReadAndCAndDToWrite)
{
    const struct {
        const char *name;
        std::function<Board &()> plug;
        unsigned in, out;   // their subdevices
        uint8_t inputs[2];  // the bits present on A and B
        uint8_t outputs[2]; // and on C and D
    } cases[] = {
        {"K8055", []() -> Board & { return fake::plugK8055(0); }, 2, 3, {0x1F, 0}, {0xFF, 0}},
        {"16 in, 16 out",
         []() -> Board & { return fake::plug16In16Out(0); },
         0,
         1,
         {0xFF, 0xFF},
         {0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        Board &board = c.plug();
        board.setOutside(c.in, 0xA52B);
        ASSERT_EQ(scan(), 1U);
        sent(board);
        GPIO_HANDLE handle = openInterface(0);
        EXPECT_FALSE(changesPins(sent(board)));
        for (int port = 0; port < 2; ++port) {
            const char in = static_cast<char>('A' + port);
            const char out = static_cast<char>('C' + port);
            const uint32_t inWant = c.inputs[port] != 0 ? GPIO_ERR_INPUT_ONLY : GPIO_ERR_NO_SUCH_LINE;
            EXPECT_EQ(GPIO_Output(handle, in, 0x55), inWant) << in;
            EXPECT_EQ(GPIO_BitSet(handle, in, 0), inWant) << in;
            EXPECT_TRUE(sent(board).empty());
            // A port with a line missing is missing as a whole; its
            // bits that are there can be read each.
            uint8_t value = 0;
            const bool whole = c.inputs[port] == 0xFF;
            EXPECT_EQ(GPIO_Input(handle, in, &value), whole ? GPIO_OK : GPIO_ERR_NO_SUCH_LINE) << in;
            if (whole) {
                EXPECT_EQ(value, ((0xA52B >> (8 * port)) & 0xFF)) << in;
                EXPECT_EQ(sent(board), Log{"bits " + std::to_string(c.in) + " mask 0 bits 0 base 0"});
            }
            const uint32_t pattern = 0xA52B >> (8 * port);
            EXPECT_EQ(GPIO_BitTest(handle, in, 0), c.inputs[port] != 0 ? pattern & 1 : GPIO_ERR_NO_SUCH_LINE);
            EXPECT_EQ(GPIO_BitTest(handle, in, 7), whole ? pattern >> 7 & 1 : GPIO_ERR_NO_SUCH_LINE);
            sent(board);
            if (c.outputs[port] == 0) {
                EXPECT_EQ(GPIO_Output(handle, out, 0x55), GPIO_ERR_NO_SUCH_LINE) << out;
                continue;
            }
            EXPECT_EQ(GPIO_Output(handle, out, 0x55), GPIO_OK) << out;
            EXPECT_EQ(GPIO_BitReset(handle, out, 0), GPIO_OK) << out;
            const std::string sub = std::to_string(c.out);
            const int shift = 8 * port;
            char mask[16];
            char bits[16];
            char bit[16];
            snprintf(mask, sizeof mask, "%x", 0xFF << shift);
            snprintf(bits, sizeof bits, "%x", 0x55 << shift);
            snprintf(bit, sizeof bit, "%x", 1 << shift);
            // Output-only lines need no direction.
            EXPECT_EQ(sent(board), (Log{"bits " + sub + " mask " + mask + " bits " + bits + " base 0",
                                        "bits " + sub + " mask " + bit + " bits 0 base 0"}));
            EXPECT_EQ(GPIO_Input(handle, out, &value), GPIO_OK) << out;
            EXPECT_EQ(value, 0x54) << out;
            EXPECT_EQ(board.driven(c.out) >> shift & 0xFF, 0x54U) << out;
            sent(board);
        }
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

// Boards of odd shapes: subdevices of one channel, more than 32 channels,
// ones that are not digital in between; the lines are counted across them
// all, each instruction on its own subdevice (channels past 31 are reached
// through a map, below).
TEST_F(Library, OddSubdevicesFillThePortsInOrder)
{
    Board &board = fake::plug(0, "odd",
                              {{COMEDI_SUBD_DIO, 1},
                               {COMEDI_SUBD_AI, 8},
                               {COMEDI_SUBD_DI, 1},
                               {COMEDI_SUBD_DIO, 40},
                               {COMEDI_SUBD_UNUSED, 0}});
    board.setOutside(2, 1);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    sent(board);
    // A0 is subdevice 0, A1 the input of subdevice 2, A2 to D7 channels 0
    // to 29 of subdevice 3.
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_BIT_SET);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 1), GPIO_ERR_INPUT_ONLY);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 0), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 7), GPIO_OK);
    EXPECT_EQ(GPIO_Output(handle, 'B', 0x81), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"bits 2 mask 0 bits 0 base 0", "bits 0 mask 1 bits 1 base 0",
                                "config 0 0 out", "bits 3 mask 20000000 bits 20000000 base 0",
                                "config 3 29 out", "bits 3 mask 3fc0 bits 2040 base 0", "config 3 6 out",
                                "config 3 7 out", "config 3 8 out", "config 3 9 out", "config 3 10 out",
                                "config 3 11 out", "config 3 12 out", "config 3 13 out"}));
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(sent(board), (Log{"unlock 0", "unlock 2", "unlock 3", "close"}));
}

TEST_F(Library, EachBoardIsDescribedByItsNameAndWhereEachPortIs)
{
    fake::plugUsb6501(0);
    fake::plugK8055(1);
    fake::plug(2, "odd",
               {{COMEDI_SUBD_DIO, 1},
                {COMEDI_SUBD_AI, 8},
                {COMEDI_SUBD_DI, 1},
                {COMEDI_SUBD_DIO, 40},
                {COMEDI_SUBD_UNUSED, 0}});
    GPIO_HANDLE handle = openInterface(1); // an open board is described as well
    expectDescriptions({
        "/dev/comedi0 ni6501: A=subdevice 0 dio 0-7, B=subdevice 0 dio 8-15, C=subdevice 0 dio 16-23",
        "/dev/comedi1 K8055 (VM110): A0-4=subdevice 2 in 0-4, C=subdevice 3 out 0-7",
        "/dev/comedi2 odd: A0=subdevice 0 dio 0, A1=subdevice 2 in 0, A2-7=subdevice 3 dio 0-5, "
        "B=subdevice 3 dio 6-13, C=subdevice 3 dio 14-21, D=subdevice 3 dio 22-29",
    });
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x01), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST_F(Library, ABoardThatCannotBeReadIsNotDescribed)
{
    Board &board = fake::plugUsb6501(0);
    board.openError = EACCES; // listed, so that its open says why
    const Described got = describeInto(0, 64);
    EXPECT_EQ(got.status, GPIO_ERR_ACCESS_DENIED);
    EXPECT_EQ(got.text, std::string(65, '#'));
    setenv("GPIO_COMEDI_PORTS", "no-such-comedi-ports.conf", 1);
    expectNoDescription(GPIO_ERR_BAD_MAP);
}

TEST_F(Library, FirstFaultsAndRacingOpens)
{
    fake::plugUsb6501(0);
    fake::plugK8055(3);
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE closed = openInterface(1);
    EXPECT_EQ(GPIO_CloseInterface(closed), GPIO_OK);
    GPIO_HANDLE handle = openInterface(0);
    expectFaultsInArgumentOrder(handle, closed, 2);
    expectPortRefused(handle, 'E');
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    expectOneOfRacingOpensWins(20);
}

// Each failure's status, and that a failed open gives back all it took.
TEST_F(Library, FailuresAnswerTheirStatus)
{
    const struct {
        const char *what;
        std::function<void(Board &)> fault;
        uint32_t open; // the open's status, or GPIO_OK and then the write's
        uint32_t write;
        bool afterOpen; // the fault made once the interface is open
    } cases[] = {
        {"no permission on /dev/comediN", [](Board &b) { b.openError = EACCES; }, GPIO_ERR_ACCESS_DENIED, 0,
         false},
        {"another program holds the subdevice", [](Board &b) { b.subdevice[0].lockedBy = -1; }, GPIO_ERR_BUSY,
         0, false},
        {"a query refused", [](Board &b) { b.failNext = EIO; }, GPIO_OK, GPIO_OK, false},
        {"an instruction refused", [](Board &b) { b.failNext = EIO; }, GPIO_OK, GPIO_ERR_IO, true},
        {"an instruction refused for this user", [](Board &b) { b.failNext = EPERM; }, GPIO_OK,
         GPIO_ERR_ACCESS_DENIED, true},
        {"a driver that cannot tell directions", [](Board &b) { b.subdevice[0].answersQuery = false; },
         GPIO_OK, GPIO_OK, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        Board &board = fake::plugUsb6501(0);
        ASSERT_EQ(scan(), 1U);
        if (!c.afterOpen)
            c.fault(board);
        GPIO_HANDLE handle = openInterface(0, c.open);
        if (c.afterOpen)
            c.fault(board);
        EXPECT_EQ(fake::openHandles(), c.open == GPIO_OK ? 1 : 0);
        if (c.open != GPIO_OK) {
            EXPECT_EQ(board.subdevice[0].lockedBy, c.open == GPIO_ERR_BUSY ? -1 : 0);
            continue;
        }
        EXPECT_EQ(GPIO_Output(handle, 'C', 0x55), c.write);
        // The next call goes through.
        EXPECT_EQ(GPIO_Output(handle, 'C', 0x66), GPIO_OK);
        EXPECT_EQ(board.driven(0), 0x660000U);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(board.subdevice[0].lockedBy, 0);
    }
}

// Two runs cannot interleave: the first holds the subdevice until it closes.
TEST_F(Library, AnOpenInterfaceHoldsItsSubdevices)
{
    Board &board = fake::plugK8055(0);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_NE(board.subdevice[2].lockedBy, 0);
    EXPECT_NE(board.subdevice[3].lockedBy, 0);
    EXPECT_EQ(board.subdevice[0].lockedBy, 0); // not digital: not ours
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(board.subdevice[2].lockedBy, 0);
    EXPECT_EQ(board.subdevice[3].lockedBy, 0);
}

TEST_F(Library, ABoardUnpluggedWhileOpenIsGoneForEveryLaterCall)
{
    Board &board = fake::plugUsb6501(0);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x55), GPIO_OK);
    fake::unplug(board);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xAA), GPIO_ERR_DEVICE_GONE);
    sent(board);
    // Gone stays gone, even were the node to answer again.
    board.attached = true;
    expectEveryPortOperation(handle, GPIO_ERR_DEVICE_GONE);
    EXPECT_TRUE(sent(board).empty());
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Pulled out while an instruction was on the wire: the USB core fails that
// transfer with ESHUTDOWN before comedi detaches the device.
TEST_F(Library, ABoardPulledOutDuringACallIsGoneFromThatCallOn)
{
    Board &board = fake::plugUsb6501(0);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x55), GPIO_OK);
    board.failNext = ESHUTDOWN;
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xAA), GPIO_ERR_DEVICE_GONE);
    fake::unplug(board);
    expectEveryPortOperation(handle, GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

class Mapped : public Library
{
  protected:
    void map(const std::string &text)
    {
        std::ofstream(kFile, std::ios::binary) << text;
        setenv("GPIO_COMEDI_PORTS", kFile, 1);
    }
    void TearDown() override
    {
        std::remove(kFile);
        Library::TearDown();
    }
    static constexpr const char *kFile = "comedi-ports.conf";
};

// A map's interface over two boards, named by device and by board name;
// each board receives only its own bits, and both are locked while open.
TEST_F(Mapped, AnInterfaceSpansTwoBoards)
{
    Board &usb = fake::plugUsb6501(0);
    Board &k8055 = fake::plugK8055(1);
    usb.setOutside(0, 0x0000C3);
    k8055.setOutside(2, 0x15);
    map("[bench]\nA0-4 = comedi1 0-4\nA5-7 = ni6501 0-2\nC = \"K8055 (VM110)\" 5-12\nD0 = comedi0 23\n"
        "[second]\nB = comedi0 8-15\n");
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_FALSE(changesPins(sent(usb)));
    EXPECT_FALSE(changesPins(sent(k8055)));
    EXPECT_NE(k8055.subdevice[2].lockedBy, 0);
    EXPECT_NE(usb.subdevice[0].lockedBy, 0);
    uint8_t value = 0;
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    EXPECT_EQ(value, 0x75); // 10101 from the K8055, 011 from the USB-6501
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x96), GPIO_OK);
    EXPECT_EQ(k8055.driven(3), 0x96U);
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 0), GPIO_OK);
    EXPECT_EQ(usb.driven(0), 0x800000U);
    EXPECT_EQ(GPIO_Output(handle, 'B', 1), GPIO_ERR_NO_SUCH_LINE);
    // The second interface shares the USB-6501's subdevice, which the first holds.
    openInterface(1, GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    handle = openInterface(1);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// A port over two DIO subdevices of one board: a write reaches both. Over
// two boards, one refusing: the first keeps what it was sent, and the
// second's refusal is the answer.
TEST_F(Mapped, AWriteOverTwoSubdevicesReachesBothOrSaysWhichRefused)
{
    Board &two = fake::plug(0, "two", {{COMEDI_SUBD_DIO, 8}, {COMEDI_SUBD_DIO, 8}});
    Board &other = fake::plugUsb6501(1);
    map("[one]\nC0-3 = two 0-3\nC4-7 = two 8-11\n[two]\nC0-3 = two 4-7\nC4-7 = comedi1 0-3\n");
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x5A), GPIO_OK);
    EXPECT_EQ(two.driven(0) & 0x0F, 0x0AU);
    EXPECT_EQ(two.driven(1) & 0x0F, 0x05U);
    EXPECT_EQ(two.outputs(0), 0x0FU);
    EXPECT_EQ(two.outputs(1), 0x0FU);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xA5), GPIO_OK);
    EXPECT_EQ(two.driven(0) & 0x0F, 0x05U);
    EXPECT_EQ(two.driven(1) & 0x0F, 0x0AU);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);

    handle = openInterface(1);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x33), GPIO_OK);
    EXPECT_EQ(two.driven(0) >> 4 & 0x0F, 0x03U);
    EXPECT_EQ(other.driven(0) & 0x0F, 0x03U);
    other.failNext = EIO;
    EXPECT_EQ(GPIO_Output(handle, 'C', 0xCC), GPIO_ERR_IO);
    EXPECT_EQ(two.driven(0) >> 4 & 0x0F, 0x0CU) << "the first board keeps what it was sent";
    EXPECT_EQ(other.driven(0) & 0x0F, 0x03U);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Digital subdevices past the 32 first are not looked at: a board with
// more has the lines of 32 of them.
TEST_F(Mapped, SubdevicesPastTheCapAreNotLines)
{
    std::vector<fake::SubdeviceType> many(34, fake::SubdeviceType{COMEDI_SUBD_DIO, 1});
    Board &board = fake::plug(0, "many", many);
    const struct {
        const char *map;
        uint32_t open;
    } cases[] = {
        {"[x]\nC0 = comedi0 31\n", GPIO_OK},
        {"[x]\nC0 = comedi0 32\n", GPIO_ERR_BAD_MAP},
        {"[x]\nC0 = comedi0 33\n", GPIO_ERR_BAD_MAP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        map(c.map);
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0, c.open);
        if (c.open == GPIO_OK) {
            EXPECT_EQ(GPIO_BitSet(handle, 'C', 0), GPIO_OK);
            EXPECT_EQ(board.driven(31), 1U);
            EXPECT_EQ(board.subdevice[32].lockedBy, 0);
        }
        if (handle != nullptr) {
            EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        }
        EXPECT_EQ(fake::openHandles(), 0);
    }
}

TEST_F(Mapped, AMapsInterfacesAreDescribedByWhereTheyPlaceEachBit)
{
    fake::plugUsb6501(0);
    fake::plugK8055(1);
    map("[bench]\nA0-4 = comedi1 0-4\nA5-7 = ni6501 0-2\nC = \"K8055 (VM110)\" 5-12\nD0 = comedi0 23\n"
        "[second]\nB = comedi0 8-15\n");
    expectDescriptions({
        "[bench] A0-4=comedi1 0-4, A5-7=ni6501 0-2, C0-7=K8055 (VM110) 5-12, D0=comedi0 23",
        "[second] B0-7=comedi0 8-15",
    });
}

// A channel past 31 of a subdevice is reached from base 32; the lines are
// counted over every digital subdevice, the others left out.
TEST_F(Mapped, AChannelPast31IsReachedFromItsOwnBase)
{
    Board &board = fake::plug(
        0, "odd", {{COMEDI_SUBD_DIO, 1}, {COMEDI_SUBD_AI, 8}, {COMEDI_SUBD_DI, 1}, {COMEDI_SUBD_DIO, 40}});
    map("[x]\nC0 = odd 37\nC1 = comedi0 41\nA0 = odd 1\n");
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    sent(board);
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x03), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 1), GPIO_OK);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_OK);
    EXPECT_EQ(sent(board),
              (Log{"bits 3 mask 80 bits 80 base 32", "config 3 39 out", "bits 2 mask 0 bits 0 base 0"}));
    EXPECT_EQ(board.driven(3, 32), 0x80U);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST_F(Mapped, AMapThatNamesNoSuchLineOrBoard)
{
    fake::plugUsb6501(0);
    Board &denied = fake::plugK8055(1);
    const struct {
        const char *map;
        uint32_t scan, open;
    } cases[] = {
        {"[x]\nC = comedi0 17-24\n", GPIO_OK, GPIO_ERR_BAD_MAP},
        {"[x]\nC = comedi7 0-7\n", GPIO_OK, GPIO_ERR_BAD_MAP},
        {"[x]\nC0 = GPIO17\n", GPIO_OK, GPIO_ERR_BAD_MAP},
        {"[x]\nC0 = comedi0 1\nC1 = ni6501 1\n", GPIO_OK, GPIO_ERR_BAD_MAP},
        {"[x]\nQ = comedi0 1\n", GPIO_ERR_BAD_MAP, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        map(c.map);
        uint32_t count = 12345;
        EXPECT_EQ(GPIO_ScanInterface(&count), c.scan);
        if (c.scan != GPIO_OK)
            continue;
        EXPECT_EQ(count, 1U);
        openInterface(0, c.open);
        EXPECT_EQ(fake::openHandles(), 0);
    }
    // A board this user may not open: a bit on it answers so, and so does
    // a name that may be that board's.
    denied.openError = EACCES;
    for (const char *text : {"[x]\nC0 = comedi1 0\n", "[x]\nC0 = K8061 0\n"}) {
        map(text);
        ASSERT_EQ(scan(), 1U);
        openInterface(0, GPIO_ERR_ACCESS_DENIED);
    }
    // A map named that is not there is a fault; the default file missing is none.
    setenv("GPIO_COMEDI_PORTS", "no-such-comedi-ports.conf", 1);
    uint32_t count = 0;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_ERR_BAD_MAP);
}

// GPIO_DEBUG: each failure says which device, subdevice or bit, and why.
TEST_F(Library, GPIO_DEBUGSaysWhy)
{
    const char *file = "comedi-debug.log";
    std::remove(file);
    setenv("GPIO_DEBUG", "1:comedi-debug.log", 1);
    gpio::core::resetForTests();
    Board &board = fake::plugK8055(0);
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_Output(handle, 'A', 1), GPIO_ERR_INPUT_ONLY);
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 2), GPIO_ERR_NO_SUCH_LINE);
    fake::unplug(board);
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    board.attached = true;
    board.openError = EACCES;
    openInterface(0, GPIO_ERR_ACCESS_DENIED);
    board.openError = 0;
    board.subdevice[3].lockedBy = -1;
    openInterface(0, GPIO_ERR_BUSY);
    unsetenv("GPIO_DEBUG");
    gpio::core::resetForTests();
    EXPECT_EQ(fileText(file), "# libgpio comedi: GPIO_Output handle=0x1 port='A' value=0x1 -> 9 (input-only "
                              "port): bit 0 of port A is "
                              "channel 0 of comedi0 subdevice 2, an input\n"
                              "# libgpio comedi: GPIO_BitSet handle=0x1 port='D' bit=2 -> 14 (no such line): "
                              "no line for bit 2 of port D\n"
                              "# libgpio comedi: GPIO_Output handle=0x1 port='C' value=0x1 -> 13 (device "
                              "gone): comedi0 subdevice 3: "
                              "comedi_dio_bitfield2: error 19\n"
                              "# libgpio comedi: GPIO_OpenInterface index=0 handle=ptr -> 12 (access "
                              "denied): /dev/comedi0: error 13 "
                              "(no permission: libcomedi0's udev rule gives the group iocard the boards, "
                              "docs/comedi.md#permissions)\n"
                              "# libgpio comedi: GPIO_OpenInterface index=0 handle=ptr -> 11 (busy): comedi0 "
                              "subdevice 3 is locked by "
                              "another program\n");
    std::remove(file);
}

} // namespace

namespace
{

// What GPIO_DEBUG=1 wrote while f ran, into a file of the build tree.
std::string debugLines(const std::function<void()> &f, const std::string &level = "1")
{
    const char *file = "comedi-debug-lines.log";
    std::remove(file);
    setenv("GPIO_DEBUG", (level + ":comedi-debug-lines.log").c_str(), 1);
    gpio::core::resetForTests();
    f();
    unsetenv("GPIO_DEBUG");
    gpio::core::resetForTests();
    std::string text = fileText(file);
    std::remove(file);
    return text;
}

// The words of a failed open, for the boards as the map names them: each
// points to what the user can change, never to a GPIO chip or another
// program that is not there.
TEST_F(Mapped, AFailedOpenSaysWhatIsWrongInTheLibrarysOwnWords)
{
    const std::string open = "# libgpio comedi: GPIO_OpenInterface index=";
    const struct {
        const char *map;
        std::function<void()> boards;
        uint32_t index, status;
        std::string line;
    } cases[] = {
        {"[x]\nC = ni6501 0-7\n",
         [] {
             fake::plugUsb6501(0);
             fake::plugUsb6501(1);
         },
         0, GPIO_ERR_BAD_MAP,
         "0 handle=ptr -> 16 (bad port map): comedi-ports.conf:2:5: two devices are labelled 'ni6501' "
         "(comedi0 and comedi1): name one as comediN"},
        {"[x]\nC = comedi1 0-7\n",
         [] {
             fake::plugUsb6501(0);
             fake::plugUsb6501(1).openError = ENODEV;
         },
         0, GPIO_ERR_DEVICE_GONE,
         "0 handle=ptr -> 13 (device gone): comedi-ports.conf:2:5: comedi1 could not be read: no driver is "
         "attached (comedi_config attaches one, docs/comedi.md)"},
        // A node with no driver holds no board of that name.
        {"[x]\nC = K8055 0-7\n",
         [] {
             fake::plugUsb6501(0);
             fake::plugUsb6501(1).openError = ENODEV;
         },
         0, GPIO_ERR_BAD_MAP,
         "0 handle=ptr -> 16 (bad port map): comedi-ports.conf:2:5: no comedi device is named or labelled "
         "'K8055'"},
        {"[x]\nC = comedi7 0-7\n", [] { fake::plugUsb6501(0); }, 0, GPIO_ERR_BAD_MAP,
         "0 handle=ptr -> 16 (bad port map): comedi-ports.conf:2:5: no comedi device is named or labelled "
         "'comedi7'"},
        {"[x]\nC0 = GPIO17\n", [] { fake::plugUsb6501(0); }, 0, GPIO_ERR_BAD_MAP,
         "0 handle=ptr -> 16 (bad port map): comedi-ports.conf:2:6: no comedi line is named 'GPIO17' (comedi "
         "lines have no names: name a device and its line)"},
        // The first interface, open in this process, holds the subdevice.
        {"[a]\nA = comedi0 0-7\n[b]\nB = comedi0 8-15\n", [] { fake::plugUsb6501(0); }, 1, GPIO_ERR_BUSY,
         "1 handle=ptr -> 11 (busy): comedi0 subdevice 0 is held by another interface open in this program: "
         "one interface a subdevice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        fake::reset();
        c.boards();
        map(c.map);
        const std::string lines = debugLines([&] {
            GPIO_HANDLE first = c.index > 0 ? openInterface(0) : nullptr;
            openInterface(c.index, c.status);
            if (first != nullptr) {
                EXPECT_EQ(GPIO_CloseInterface(first), GPIO_OK);
            }
        });
        EXPECT_EQ(lines, open + c.line + "\n");
    }
    // Another program's lock is still told as another program's.
    fake::reset();
    fake::plugUsb6501(0).subdevice[0].lockedBy = -1;
    map("[a]\nA = comedi0 0-7\n");
    EXPECT_EQ(debugLines([] { openInterface(0, GPIO_ERR_BUSY); }),
              open + "0 handle=ptr -> 11 (busy): comedi0 subdevice 0 is locked by another program\n");
}

} // namespace

namespace
{

// GPIO_DEBUG: a scan says where it looked, each /dev/comediN with its
// driver, board and digital subdevices; at level 1 only where it found
// nothing.
TEST_F(Mapped, GPIO_DEBUGSaysWhereTheScanLooked)
{
    map("");
    const std::string head = "# libgpio comedi: GPIO_ScanInterface count=ptr -> 0 count=";
    const auto scanned = [](const char *level) { return debugLines([] { scan(); }, level); };
    EXPECT_EQ(scanned("1"), head + "0: map comedi-ports.conf read: 0 interfaces; /dev has no comediN\n");
    fake::plug(0, "ni_pcimio", {{COMEDI_SUBD_AI, 16}, {COMEDI_SUBD_AO, 2}});
    EXPECT_EQ(scanned("1"), head + "0: map comedi-ports.conf read: 0 interfaces; comedi0 (ni_pcimio, "
                                   "ni_pcimio): no digital subdevice, not an interface\n");
    fake::plugK8055(1);
    fake::plugUsb6501(2).openError = EACCES;
    EXPECT_EQ(scanned("1"), "");
    EXPECT_EQ(scanned("2"), head +
                                "2: map comedi-ports.conf read: 0 interfaces; comedi0 (ni_pcimio, "
                                "ni_pcimio): no digital subdevice, not an interface; comedi1 (vmk80xx, K8055 "
                                "(VM110)): subdevice 2 DI of 5, subdevice 3 DO of 8; /dev/comedi2: error 13 "
                                "(no permission: libcomedi0's udev rule gives the group iocard the boards, "
                                "docs/comedi.md#permissions)\n");
}

} // namespace
