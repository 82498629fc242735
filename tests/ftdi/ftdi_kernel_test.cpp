// The FTDI libgpio on a real kernel, driven through its eight entry points
// only, against chips that this program emulates on the USB/IP host
// controller (emu/chip.h). Runs as root inside the test VM
// (tests/kernel/vm/ftdi-library.sh), with Debian's libftdi1 and libusb, and
// the kernel's FTDI serial driver loaded.
//
// What the pins really do is read back from the emulated chip after each
// call: which ones it drives, and the level of every one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libusb.h>

#include <grp.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chip.h"
#include "gpio.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "library_checks.h"

namespace
{

using gpio::emu::ftdi::Chip;
using gpio::emu::ftdi::Kind;
using gpio::emu::ftdi::Pins;

// The library's port table, as docs/ftdi.md gives it: the group of pins
// behind each port, or none.
struct ChipCase {
    Kind kind;
    const char *name;
    const char *ports[4];
    bool mpsse;
};
const ChipCase kChips[] = {
    {Kind::FT4232H, "FT4232H", {"ADBUS", "BDBUS", "CDBUS", "DDBUS"}, false},
    {Kind::FT2232H, "FT2232H", {"ADBUS", "ACBUS", "BDBUS", "BCBUS"}, true},
    {Kind::FT232H, "FT232H", {"ADBUS", "ACBUS", nullptr, nullptr}, true},
};

std::unique_ptr<Chip> plug(Kind kind, unsigned port = 0)
{
    auto chip = std::make_unique<Chip>(kind, port);
    std::string error;
    EXPECT_TRUE(chip->plug(&error)) << error;
    return chip;
}

// The kernel driver bound to each of the chip's interfaces ("" for none).
std::vector<std::string> drivers(const Chip &chip, unsigned channels)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < channels; ++i) {
        char target[PATH_MAX] = {};
        const std::string link =
            "/sys/bus/usb/devices/" + chip.sysfsName() + ":1." + std::to_string(i) + "/driver";
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

unsigned channelsOf(const ChipCase &c)
{
    return c.kind == Kind::FT4232H ? 4 : c.kind == Kind::FT2232H ? 2 : 1;
}

// What every port's pins should show, kept beside the library.
struct Model {
    uint8_t pull[4] = {};
    uint8_t outputs[4] = {};
    uint8_t levels[4] = {};
    bool written[4] = {}; // written since the open: the chip's latch is known
    Pins pins(int port) const
    {
        return Pins{outputs[port],
                    static_cast<uint8_t>((outputs[port] & levels[port]) | (~outputs[port] & pull[port]))};
    }
};

void expectPins(const Chip &chip, const ChipCase &c, const Model &model, const std::string &after)
{
    for (int port = 0; port < 4; ++port) {
        if (c.ports[port] == nullptr)
            continue;
        const Pins pins = chip.pins(chip.group(c.ports[port]));
        const Pins want = model.pins(port);
        EXPECT_EQ(pins.driven, want.driven) << c.name << " " << c.ports[port] << " driven, after " << after;
        EXPECT_EQ(pins.levels, want.levels) << c.name << " " << c.ports[port] << " levels, after " << after;
    }
}

TEST(Scan, NoAdapterCountsNoneAndOpenFindsNone)
{
    expectNothingAttached();
}

// Open makes every pin an input; close puts every channel back in serial
// mode, driving nothing, and hands it back to the kernel's serial driver.
TEST(OpenClose, PinsAreInputsWhileOpenAndTheSerialDriverGetsTheChipBack)
{
    for (const ChipCase &c : kChips) {
        auto chip = plug(c.kind);
        const unsigned channels = channelsOf(c);
        EXPECT_EQ(drivers(*chip, channels), std::vector<std::string>(channels, "ftdi_sio")) << c.name;
        for (int round = 0; round < 2; ++round) {
            GPIO_HANDLE handle = openInterface(0);
            for (unsigned i = 0; i < channels; ++i)
                EXPECT_EQ(chip->mode(i), c.mpsse ? 0x02 : 0x01) << c.name << " channel " << i;
            EXPECT_EQ(drivers(*chip, channels), std::vector<std::string>(channels, "usbfs")) << c.name;
            Model model;
            std::memset(model.pull, 0xFF, sizeof model.pull);
            expectPins(*chip, c, model, "open");
            for (int port = 0; port < 4; ++port) {
                if (c.ports[port] != nullptr) {
                    EXPECT_EQ(GPIO_Output(handle, static_cast<char>('A' + port), 0x0F), GPIO_OK);
                }
            }
            ASSERT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
            for (unsigned i = 0; i < channels; ++i)
                EXPECT_EQ(chip->mode(i), 0x00) << c.name << " channel " << i;
            expectPins(*chip, c, model, "close");
            EXPECT_EQ(drivers(*chip, channels), std::vector<std::string>(channels, "ftdi_sio")) << c.name;
        }
    }
}

// A long, fixed, pseudo-random run of every operation on every port, with
// pulls that change under it. After each step every pin must show what the
// model says: a write drives exactly its lines, a bit operation one line, a
// read sees inputs live and outputs as driven and changes no direction.
// Each operation costs one USB transfer; two for an MPSSE read (command and
// answer) and for a bit-bang write that turns lines to outputs (levels,
// then direction).
TEST(Pins, EveryPinFollowsEveryOperationOnEveryChip)
{
    for (const ChipCase &c : kChips) {
        auto chip = plug(c.kind);
        Model model;
        uint32_t seed = 2024;
        auto next = [&seed](uint32_t range) {
            seed = seed * 1103515245U + 12345U;
            return (seed >> 16) % range;
        };
        for (int port = 0; port < 4; ++port) {
            model.pull[port] = static_cast<uint8_t>(next(256));
            if (c.ports[port] != nullptr)
                chip->setPull(chip->group(c.ports[port]), model.pull[port]);
        }
        GPIO_HANDLE handle = openInterface(0);
        expectPins(*chip, c, model, "open");
        for (int step = 0; step < 300 && !HasFailure(); ++step) {
            const int port = static_cast<int>(next(4));
            const char letter = static_cast<char>('A' + port);
            const uint8_t bit = static_cast<uint8_t>(next(8));
            const uint8_t mask = static_cast<uint8_t>(1U << bit);
            const bool present = c.ports[port] != nullptr;
            const uint32_t ok = present ? GPIO_OK : GPIO_ERR_NO_SUCH_LINE;
            const uint8_t outputsBefore = model.outputs[port];
            const uint8_t levelsBefore = model.levels[port];
            const bool writtenBefore = model.written[port];
            std::ostringstream what;
            bool isRead = false;
            chip->resetCounts();
            switch (next(6)) {
            case 0: {
                const uint8_t value = static_cast<uint8_t>(next(256));
                what << "Output " << letter << " " << int(value);
                ASSERT_EQ(GPIO_Output(handle, letter, value), ok) << what.str();
                if (present) {
                    model.outputs[port] = 0xFF;
                    model.levels[port] = value;
                    model.written[port] = true;
                }
                break;
            }
            case 1:
            case 2: {
                const bool set = step % 2 == 0;
                what << (set ? "BitSet " : "BitReset ") << letter << int(bit);
                ASSERT_EQ(set ? GPIO_BitSet(handle, letter, bit) : GPIO_BitReset(handle, letter, bit), ok)
                    << what.str();
                if (present) {
                    model.outputs[port] |= mask;
                    model.levels[port] =
                        static_cast<uint8_t>(set ? model.levels[port] | mask : model.levels[port] & ~mask);
                    model.written[port] = true;
                }
                break;
            }
            case 3: {
                what << "Input " << letter;
                uint8_t value = 0x5A;
                ASSERT_EQ(GPIO_Input(handle, letter, &value), ok) << what.str();
                EXPECT_EQ(value, present ? model.pins(port).levels : 0x5A) << what.str();
                isRead = true;
                break;
            }
            case 4:
                what << "BitTest " << letter << int(bit);
                EXPECT_EQ(GPIO_BitTest(handle, letter, bit),
                          present ? ((model.pins(port).levels & mask) != 0 ? GPIO_BIT_SET : GPIO_OK) : ok)
                    << what.str();
                isRead = true;
                break;
            default:
                what << "pull of port " << letter;
                model.pull[port] = static_cast<uint8_t>(next(256));
                if (present)
                    chip->setPull(chip->group(c.ports[port]), model.pull[port]);
                break;
            }
            expectPins(*chip, c, model,
                       std::string(c.name) + " step " + std::to_string(step) + ": " + what.str());
            const unsigned transfers = chip->counts().total();
            if (what.str().rfind("pull", 0) == 0 || !present) {
                EXPECT_EQ(transfers, 0U) << what.str();
            } else if (isRead) {
                EXPECT_EQ(transfers, c.mpsse ? 2U : 1U) << what.str();
            } else if (c.mpsse || model.outputs[port] == outputsBefore) {
                EXPECT_EQ(transfers, 1U) << what.str();
            } else {
                // A new direction, after the levels unless the chip's latch
                // holds them already (written since the open, and unchanged).
                const bool levels = !writtenBefore || model.levels[port] != levelsBefore;
                EXPECT_EQ(transfers, levels ? 2U : 1U) << what.str();
            }
        }
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST(Pins, AWriteToAnInputTurnsOnlyItsLineAndKeepsTheOthersLevels)
{
    for (const ChipCase &c : kChips) {
        auto chip = plug(c.kind);
        chip->setPull(chip->group("ADBUS"), 0xF0);
        GPIO_HANDLE handle = openInterface(0);
        ASSERT_EQ(GPIO_BitSet(handle, 'A', 0), GPIO_OK);
        EXPECT_EQ(chip->pins(chip->group("ADBUS")), (Pins{0x01, 0xF1})) << c.name;
        ASSERT_EQ(GPIO_BitReset(handle, 'A', 7), GPIO_OK);
        EXPECT_EQ(chip->pins(chip->group("ADBUS")), (Pins{0x81, 0x71})) << c.name;
        // Reading drives nothing new.
        EXPECT_EQ(input(handle, 'A'), 0x71) << c.name;
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 4), GPIO_BIT_SET) << c.name;
        EXPECT_EQ(chip->pins(chip->group("ADBUS")), (Pins{0x81, 0x71})) << c.name;
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST(Gone, AnUnpluggedAdapterAnswersDeviceGone)
{
    for (const ChipCase &c : kChips) {
        auto chip = plug(c.kind);
        GPIO_HANDLE handle = openInterface(0);
        ASSERT_EQ(GPIO_Output(handle, 'A', 0x12), GPIO_OK);
        chip->unplug();
        uint8_t value = 0x77;
        EXPECT_EQ(GPIO_Output(handle, 'A', 0x34), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(GPIO_BitSet(handle, 'B', 0), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(GPIO_BitReset(handle, 'A', 1), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(value, 0x77);
        EXPECT_EQ(GPIO_BitTest(handle, 'B', 0), GPIO_ERR_DEVICE_GONE) << c.name;
        // A is driven (its read above is one too): its bits ask the chip.
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(GPIO_BitTest(handle, 'A', 4), GPIO_ERR_DEVICE_GONE) << c.name;
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(scan(), 0U);
    }
}

// An MPSSE answer that is not the one byte asked for: status 15, and the
// next read is sound again.
TEST(Errors, AGarbledAnswerIsAnIoErrorAndTheNextReadIsSound)
{
    for (const ChipCase &c : kChips) {
        if (!c.mpsse)
            continue;
        auto chip = plug(c.kind);
        chip->setPull(chip->group("ACBUS"), 0x5C);
        GPIO_HANDLE handle = openInterface(0);
        chip->queueReceive(0, {0x12});
        uint8_t value = 0x77;
        EXPECT_EQ(GPIO_Input(handle, 'B', &value), GPIO_ERR_IO) << c.name;
        EXPECT_EQ(value, 0x77) << c.name;
        EXPECT_EQ(input(handle, 'B'), 0x5C) << c.name;
        chip->queueReceive(0, {0xFA, 0xAB});
        EXPECT_EQ(GPIO_BitTest(handle, 'B', 2), GPIO_ERR_IO) << c.name;
        EXPECT_EQ(GPIO_BitTest(handle, 'B', 2), GPIO_BIT_SET) << c.name;
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

// Another program holds one channel of the chip, as a terminal program on
// its serial port would through libusb.
pid_t holdChannel(uint8_t channel, int *release)
{
    int ready[2];
    int done[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(done[1]);
        libusb_context *usb = nullptr;
        libusb_device_handle *device = nullptr;
        if (libusb_init(&usb) != 0)
            _exit(100);
        device = libusb_open_device_with_vid_pid(usb, 0x0403, 0x6011);
        if (device == nullptr)
            _exit(101);
        libusb_set_auto_detach_kernel_driver(device, 1);
        if (libusb_claim_interface(device, channel) != 0)
            _exit(102);
        char byte = 'x';
        if (write(ready[1], &byte, 1) != 1)
            _exit(103);
        if (read(done[0], &byte, 1) < 0)
            _exit(104);
        libusb_release_interface(device, channel);
        libusb_close(device);
        libusb_exit(usb);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the other program could not claim the channel";
    close(ready[0]);
    *release = done[1];
    return child;
}

void endHolder(pid_t child, int release)
{
    close(release);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Busy, AChannelHeldByAnotherProgram)
{
    auto chip = plug(Kind::FT4232H);
    for (uint8_t channel : {0, 2, 3}) {
        int release = -1;
        const pid_t holder = holdChannel(channel, &release);
        GPIO_HANDLE handle = handleOf(77);
        EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_BUSY) << "channel " << int(channel);
        EXPECT_EQ(handle, handleOf(77));
        // The channels opened before the held one were let go again.
        for (unsigned i = 0; i < 4; ++i) {
            if (i != channel) {
                EXPECT_EQ(drivers(*chip, 4)[i], "ftdi_sio") << "channel " << i;
                EXPECT_EQ(chip->mode(i), 0x00) << "channel " << i;
            }
        }
        endHolder(holder, release);
    }
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Access, AUserWithoutTheUdevRuleIsDenied)
{
    auto chip = plug(Kind::FT4232H);
    // The device node is root's alone, as on a system without the rule.
    int code = 0;
    ASSERT_NO_FATAL_FAILURE(openWithoutRights(&code));
    EXPECT_EQ(static_cast<uint32_t>(code), GPIO_ERR_ACCESS_DENIED);
    EXPECT_EQ(drivers(*chip, 4), std::vector<std::string>(4, "ftdi_sio"));
}

// Run alone with GPIO_DEBUG=1:<file> (the suite's second run): a denied
// device node and an unplugged adapter say which and why, in libusb's
// words.
TEST(Debug, ReasonsNameTheNodeAndLibusbsWords)
{
    const char *setting = std::getenv("GPIO_DEBUG");
    if (setting == nullptr || std::strchr(setting, ':') == nullptr)
        GTEST_SKIP() << "for a run with GPIO_DEBUG naming a file";
    const std::string file = std::strchr(setting, ':') + 1;
    std::string lines;
    {
        auto chip = plug(Kind::FT4232H);
        // The parent's first call opens the file, which the child shares.
        EXPECT_EQ(scan(), 1U);
        const std::string sysfs = "/sys/bus/usb/devices/" + chip->sysfsName() + "/";
        char node[48];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::stoi(readLine(sysfs + "busnum")),
                      std::stoi(readLine(sysfs + "devnum")));
        int code = 0;
        ASSERT_NO_FATAL_FAILURE(openWithoutRights(&code));
        EXPECT_EQ(static_cast<uint32_t>(code), GPIO_ERR_ACCESS_DENIED);
        lines = std::string(
                    "# libgpio ftdi: GPIO_OpenInterface index=0 handle=ptr -> 12 (access denied): channel A: "
                    "opening ") +
                node +
                ": Access denied (insufficient permissions) (no permission: docs/ftdi.md's udev rule gives a "
                "group "
                "the adapters)\n";
        GPIO_HANDLE handle = openInterface(0);
        ASSERT_EQ(GPIO_Output(handle, 'A', 0x12), GPIO_OK);
        chip->unplug();
        EXPECT_EQ(GPIO_Output(handle, 'A', 0x34), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        lines += "# libgpio ftdi: GPIO_Output handle=0x1 port='A' value=0x34 -> 13 (device gone): channel A: "
                 "writing: No such device (it may have been disconnected) (unplugged, or its USB/IP "
                 "connection was "
                 "lost)\n";
    }
    const std::string gotText = fileText(file);
    EXPECT_EQ(gotText, lines);
}

// What the udev rule gives: the device node in group plugdev, mode 0660. A
// user in that group opens the chip and drives it; one outside is denied.
TEST(Access, AUserInTheRulesGroupMayUseTheChip)
{
    auto chip = plug(Kind::FT4232H);
    const std::string dir = "/sys/bus/usb/devices/" + chip->sysfsName() + "/";
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::stoi(readLine(dir + "busnum")),
                  std::stoi(readLine(dir + "devnum")));
    constexpr gid_t kPlugdev = 46; // Debian's
    ASSERT_EQ(chown(node, 0, kPlugdev), 0) << node;
    ASSERT_EQ(chmod(node, 0660), 0) << node;
    for (bool member : {true, false}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {kPlugdev};
            if (setgroups(member ? 1 : 0, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            GPIO_HANDLE handle = nullptr;
            uint32_t status = GPIO_OpenInterface(0, &handle);
            if (status == GPIO_OK)
                status = GPIO_Output(handle, 'C', 0x3C);
            if (status == GPIO_OK)
                status = GPIO_CloseInterface(handle);
            _exit(static_cast<int>(status));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(static_cast<uint32_t>(WEXITSTATUS(status)), member ? GPIO_OK : GPIO_ERR_ACCESS_DENIED)
            << (member ? "in the group" : "outside it");
    }
    EXPECT_EQ(chip->mode(2), 0x00); // the member's run closed the chip
}

// Plugged in out of order: the interfaces come in the order of the ports.
// Each chip is told apart by what its port A reads.
TEST(Scan, SeveralAdaptersInPortOrder)
{
    std::vector<std::unique_ptr<Chip>> chips;
    const struct {
        Kind kind;
        unsigned port;
        uint8_t pull;
    } plugged[] = {{Kind::FT232H, 5, 0x05},
                   {Kind::FT4232H, 1, 0x01},
                   {Kind::FT2232H, 3, 0x03},
                   {Kind::FT4232H, 2, 0x02}};
    for (const auto &p : plugged) {
        chips.push_back(plug(p.kind, p.port));
        chips.back()->setPull(chips.back()->group("ADBUS"), p.pull);
    }
    ASSERT_EQ(scan(), 4U);
    std::vector<GPIO_HANDLE> handles;
    for (uint32_t index = 0; index < 4; ++index) {
        handles.push_back(openInterface(index));
        EXPECT_EQ(input(handles.back(), 'A'), std::vector<uint8_t>({1, 2, 3, 5})[index])
            << "interface " << index;
    }
    // Each open one drives its own chip only.
    EXPECT_EQ(GPIO_Output(handles[1], 'B', 0xC3), GPIO_OK);
    EXPECT_EQ(chips[3]->pins(chips[3]->group("BDBUS")), (Pins{0xFF, 0xC3}));
    EXPECT_EQ(chips[1]->pins(chips[1]->group("BDBUS")), (Pins{0x00, 0xFF}));
    GPIO_HANDLE again = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(2, &again), GPIO_ERR_ALREADY_OPEN);
    EXPECT_EQ(again, handleOf(77));
    GPIO_HANDLE past = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(4, &past), GPIO_ERR_NO_INTERFACE);
    for (GPIO_HANDLE handle : handles)
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// No descriptor and no claim outlives a close, on any path, and none held
// while open crosses an exec.
TEST(Descriptors, NoneLeftAfterClose)
{
    const std::set<int> unplugged = openDescriptors();
    auto chip = plug(Kind::FT4232H); // the emulator's socket is one more
    const std::set<int> before = openDescriptors();
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0);
        // Those an open interface holds do not leak into programs it starts.
        for (int fd : openDescriptors()) {
            if (before.count(fd) == 0) {
                EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
            }
        }
        EXPECT_EQ(GPIO_Output(handle, 'C', static_cast<uint8_t>(round)), GPIO_OK);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        int release = -1;
        const pid_t holder = holdChannel(1, &release);
        GPIO_HANDLE refused = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(0, &refused), GPIO_ERR_BUSY);
        endHolder(holder, release);
    }
    EXPECT_EQ(openDescriptors(), before);
    // Nothing of this program holds a channel: another one can claim them all.
    for (uint8_t channel = 0; channel < 4; ++channel) {
        int release = -1;
        const pid_t holder = holdChannel(channel, &release);
        endHolder(holder, release);
    }
    {
        GPIO_HANDLE handle = openInterface(0);
        chip->unplug();
        EXPECT_EQ(GPIO_Output(handle, 'D', 1), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
    EXPECT_EQ(openDescriptors(), unplugged);
}

TEST(Handles, StaleAndForeignHandlesNeverReachThePins)
{
    auto chip = plug(Kind::FT4232H);
    GPIO_HANDLE closed = openInterface(0);
    ASSERT_EQ(GPIO_CloseInterface(closed), GPIO_OK);
    expectEveryOperation(closed, GPIO_ERR_CLOSED_HANDLE);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_GT(reinterpret_cast<uintptr_t>(handle), reinterpret_cast<uintptr_t>(closed));
    chip->resetCounts();
    for (GPIO_HANDLE bogus : {handleOf(0), handleOf(INT32_MAX), handleOf(UINTPTR_MAX)})
        expectEveryOperation(bogus, GPIO_ERR_BAD_HANDLE);
    for (char port : {'\0', 'E', 'a'})
        expectPortRefused(handle, port);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 8), GPIO_ERR_BAD_BIT);
    EXPECT_EQ(GPIO_Input(handle, 'C', nullptr), GPIO_ERR_NULL_POINTER);
    expectFaultsInArgumentOrder(handle, closed, 1);
    EXPECT_EQ(chip->counts().total(), 0U) << "a refused call reached the chip";
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Threads, OnlyOneOfManyRacingOpensSucceeds)
{
    auto chip = plug(Kind::FT2232H);
    expectOneOfRacingOpensWins(3);
}

} // namespace
