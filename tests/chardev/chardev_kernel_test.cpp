// The character-device libgpio on a real kernel, driven through its eight
// entry points only, against chips of the kernel's GPIO simulator. Runs as
// root inside the test VM (tests/kernel/vm/library.sh), where no other GPIO
// chip exists.
//
// What the lines really do is read back through the simulator: its sysfs
// "value" shows what an output drives and what an input sees, its "pull"
// sets what an input sees, and the kernel's line info shows each line's
// direction and who holds it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "library_checks.h"
#include "sim_chip.h"

namespace
{

// The GPIO descriptors that a program started now would inherit, as a
// child that execs ls(1) sees them in its /proc/self/fd: each line names
// the chip node or the kernel's anonymous line-request inode.
std::string gpioDescriptorsAcrossExec()
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/bin/ls", "ls", "-l", "/proc/self/fd", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    char buffer[512];
    for (ssize_t got = read(out[0], buffer, sizeof buffer); got > 0;
         got = read(out[0], buffer, sizeof buffer))
        listing.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "ls failed";
    std::istringstream lines(listing);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("gpio") != std::string::npos)
            found += line + "\n";
    }
    return found;
}

// What a child started in the middle of the library's line request saw,
// while the library still has the chip open; unset until one was started.
bool execDuringRequest = false;
std::string seenDuringRequest = "(no line request seen)";

// The library's GPIO ioctls by request while counting is on, and the
// number of lines of each line request it made.
bool countIoctls = false;
std::map<unsigned long, int> ioctlsMade;
std::vector<uint32_t> requestedLines;

} // namespace

// The library's ioctl calls come here before the C library's: this program
// defines the symbol, and the library binds to it at load time. Passed on
// as the same system call; a test can have a child started right after the
// line request. Visible, although this build hides symbols by default, so
// that the program exports it.
// NOLINTNEXTLINE(cert-dcl50-cpp): the C library's signature
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const int result = static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    if (countIoctls) {
        ++ioctlsMade[request];
        if (request == GPIO_V2_GET_LINE_IOCTL)
            requestedLines.push_back(static_cast<const gpio_v2_line_request *>(arg)->num_lines);
    }
    if (execDuringRequest && request == GPIO_V2_GET_LINE_IOCTL && result == 0) {
        const int saved = errno;
        seenDuringRequest = gpioDescriptorsAcrossExec();
        errno = saved;
    }
    return result;
}

namespace
{

// Holds lines of a chip through a request of its own, as another program
// would, with the given flags (for outputs: driven low). Returns the
// request's descriptor.
int holdLines(const SimChip &chip, const std::vector<unsigned> &lines,
              uint64_t flags = GPIO_V2_LINE_FLAG_INPUT)
{
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    for (size_t i = 0; i < lines.size(); ++i)
        request.offsets[i] = lines[i];
    request.num_lines = static_cast<uint32_t>(lines.size());
    std::strcpy(request.consumer, "another-program");
    request.config.flags = flags;
    const int fd = open(chip.device().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request), 0) << std::strerror(errno);
    close(fd);
    return request.fd;
}

// What every port line of a chip should show, kept beside the library.
struct Model {
    bool pullUp[32] = {};
    bool output[32] = {};
    bool level[32] = {};

    bool carries(unsigned line) const { return output[line] ? level[line] : pullUp[line]; }
    uint8_t port(char port) const
    {
        uint8_t value = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            value =
                static_cast<uint8_t>(value | (carries(8U * static_cast<unsigned>(port - 'A') + bit) << bit));
        return value;
    }
    void drive(unsigned line, bool high)
    {
        output[line] = true;
        level[line] = high;
    }
};

// Every port line against the model: its level, its direction, its holder.
void expectLines(const SimChip &chip, const Model &model, const std::string &after)
{
    for (unsigned line = 0; line < 32; ++line) {
        const gpio_v2_line_info info = chip.info(line);
        EXPECT_EQ(chip.value(line), model.carries(line) ? 1 : 0) << "line " << line << " after " << after;
        EXPECT_EQ((info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0, model.output[line])
            << "line " << line << " after " << after;
        EXPECT_STREQ(info.consumer, "libgpio") << "line " << line;
    }
}

TEST(Scan, NoChipCountsNoneAndOpenFindsNone)
{
    expectNothingAttached();
}

TEST(Scan, InterfacesAreTheChipsInNumberOrder)
{
    // Twelve chips, then two taken away and one added, which takes the
    // lowest free number: the order of numbers is then neither the order
    // of creation nor that of the names (gpiochip10 < gpiochip2).
    std::vector<std::unique_ptr<SimChip>> chips;
    chips.reserve(13);
    for (int i = 0; i < 12; ++i)
        chips.push_back(std::make_unique<SimChip>(8));
    chips[3].reset();
    chips[7].reset();
    chips.push_back(std::make_unique<SimChip>(8));
    std::vector<unsigned> numbers;
    for (const auto &chip : chips) {
        if (chip) {
            chip->pullPort('A', static_cast<uint8_t>(chip->number()));
            numbers.push_back(chip->number());
        }
    }
    std::sort(numbers.begin(), numbers.end());

    ASSERT_EQ(scan(), numbers.size());
    for (uint32_t index = 0; index < numbers.size(); ++index) {
        GPIO_HANDLE handle = openInterface(index);
        EXPECT_EQ(input(handle, 'A'), numbers[index]) << "interface " << index;
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
    GPIO_HANDLE handle = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(static_cast<uint32_t>(numbers.size()), &handle), GPIO_ERR_NO_INTERFACE);
    EXPECT_EQ(handle, handleOf(77));
}

TEST(Open, ClaimsTheFirst32LinesUnderTheLibrarysName)
{
    SimChip chip(40);
    for (unsigned line = 0; line < 40; ++line)
        chip.pull(line, line % 3 == 0);
    GPIO_HANDLE handle = openInterface(0);
    for (unsigned line = 0; line < 40; ++line) {
        const gpio_v2_line_info info = chip.info(line);
        if (line < 32) {
            EXPECT_NE(info.flags & GPIO_V2_LINE_FLAG_USED, 0U) << line;
            EXPECT_NE(info.flags & GPIO_V2_LINE_FLAG_INPUT, 0U) << line;
            EXPECT_STREQ(info.consumer, "libgpio") << line;
        } else {
            EXPECT_EQ(info.flags & GPIO_V2_LINE_FLAG_USED, 0U) << line;
        }
        EXPECT_EQ(chip.value(line), line % 3 == 0 ? 1 : 0) << line;
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// gpio-sim keeps a released line's direction (though not its level), so
// lines another program made outputs stay outputs; opening, reading and
// closing must leave them so. tests/chardev/cp2112_kernel_test.cpp shows
// the levels too, on a chip that keeps both.
TEST(Open, LinesLeftAsOutputsStayOutputs)
{
    SimChip chip(32);
    close(holdLines(chip, {3, 16, 31}, GPIO_V2_LINE_FLAG_OUTPUT));
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(input(handle, 'A'), 0x00);
    EXPECT_EQ(GPIO_BitTest(handle, 'D', 7), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 1), GPIO_OK); // a neighbour changes direction
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    for (unsigned line = 0; line < 32; ++line) {
        const bool output = line == 3 || line == 16 || line == 17 || line == 31;
        EXPECT_EQ((chip.info(line).flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0, output) << line;
    }
}

TEST(Open, OneInterfacePerChipAtATime)
{
    SimChip first(32);
    SimChip second(32);
    GPIO_HANDLE a = openInterface(0);
    GPIO_HANDLE again = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(0, &again), GPIO_ERR_ALREADY_OPEN);
    EXPECT_EQ(again, handleOf(77));
    GPIO_HANDLE b = openInterface(1);
    EXPECT_NE(a, b);
    // Every chip is refused a second open by this program, not just the
    // first: a second request would meet lines held by the first (11).
    EXPECT_EQ(GPIO_OpenInterface(1, &again), GPIO_ERR_ALREADY_OPEN);
    EXPECT_EQ(again, handleOf(77));
    // Each handle drives its own chip.
    EXPECT_EQ(GPIO_Output(a, 'C', 0x0F), GPIO_OK);
    EXPECT_EQ(GPIO_Output(b, 'C', 0xF0), GPIO_OK);
    EXPECT_EQ(first.value(16), 1);
    EXPECT_EQ(first.value(23), 0);
    EXPECT_EQ(second.value(16), 0);
    EXPECT_EQ(second.value(23), 1);
    EXPECT_EQ(GPIO_CloseInterface(a), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(b), GPIO_OK);
    EXPECT_EQ(GPIO_OpenInterface(0, nullptr), GPIO_ERR_NULL_POINTER);
}

// A long, fixed, pseudo-random run of every operation on every port, with
// pulls that change under it. After each step every line must show what
// the model says: writes drive exactly their lines, one bit changes one
// line, a line changes direction inside the request without disturbing
// another, reads see inputs live and outputs as driven.
TEST(Lines, EveryLineFollowsEveryOperation)
{
    SimChip chip(32);
    Model model;
    for (unsigned line = 0; line < 32; ++line) {
        model.pullUp[line] = line % 5 < 2;
        chip.pull(line, model.pullUp[line]);
    }
    GPIO_HANDLE handle = openInterface(0);
    expectLines(chip, model, "open");

    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16) % range;
    };
    for (int step = 0; step < 300 && !HasFailure(); ++step) {
        const char port = static_cast<char>('A' + next(4));
        const unsigned first = 8U * static_cast<unsigned>(port - 'A');
        const uint8_t bit = static_cast<uint8_t>(next(8));
        std::ostringstream what;
        switch (next(6)) {
        case 0: {
            const uint8_t value = static_cast<uint8_t>(next(256));
            what << "Output " << port << " " << int(value);
            ASSERT_EQ(GPIO_Output(handle, port, value), GPIO_OK) << what.str();
            for (unsigned b = 0; b < 8; ++b)
                model.drive(first + b, ((value >> b) & 1U) != 0);
            break;
        }
        case 1:
            what << "BitSet " << port << int(bit);
            ASSERT_EQ(GPIO_BitSet(handle, port, bit), GPIO_OK) << what.str();
            model.drive(first + bit, true);
            break;
        case 2:
            what << "BitReset " << port << int(bit);
            ASSERT_EQ(GPIO_BitReset(handle, port, bit), GPIO_OK) << what.str();
            model.drive(first + bit, false);
            break;
        case 3:
            what << "Input " << port;
            EXPECT_EQ(input(handle, port), model.port(port)) << what.str();
            break;
        case 4:
            what << "BitTest " << port << int(bit);
            EXPECT_EQ(GPIO_BitTest(handle, port, bit), model.carries(first + bit) ? 1U : 0U) << what.str();
            break;
        default: {
            const unsigned line = next(32);
            what << "pull of line " << line;
            model.pullUp[line] = !model.pullUp[line];
            chip.pull(line, model.pullUp[line]);
            break;
        }
        }
        expectLines(chip, model, what.str());
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Closing gives the lines back and changes none of them itself. The
// simulator then lets their levels fall back to the pulls but keeps them
// outputs. A new open leaves them so, and reads what the kernel reports.
TEST(Lines, CloseReleasesAndReopenReadsWhatTheKernelReports)
{
    SimChip chip(32);
    chip.pullPort('C', 0xF0);
    GPIO_HANDLE handle = openInterface(0);
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x3C), GPIO_OK);
    EXPECT_EQ(input(handle, 'C'), 0x3C); // what it drives, not the pulls
    ASSERT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    for (unsigned line = 0; line < 32; ++line)
        EXPECT_EQ(chip.info(line).flags & GPIO_V2_LINE_FLAG_USED, 0U) << line;
    EXPECT_EQ(chip.value(16), 0);
    EXPECT_EQ(chip.value(23), 1);

    handle = openInterface(0);
    for (unsigned line = 16; line < 24; ++line)
        EXPECT_NE(chip.info(line).flags & GPIO_V2_LINE_FLAG_OUTPUT, 0U) << line;
    EXPECT_EQ(input(handle, 'C'), 0xF0);
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 7), GPIO_BIT_SET);
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 2), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Chips with fewer than 32 lines: every port and bit either works or, where
// its line is missing, answers GPIO_ERR_NO_SUCH_LINE and changes nothing.
TEST(Lines, MissingLinesAreErrorsOnEveryChipSize)
{
    for (unsigned size : {1U, 7U, 8U, 9U, 20U, 31U}) {
        SimChip chip(size);
        for (unsigned line = 0; line < size; ++line)
            chip.pull(line, true);
        GPIO_HANDLE handle = openInterface(0);
        for (char port : {'A', 'B', 'C', 'D'}) {
            const unsigned first = 8U * static_cast<unsigned>(port - 'A');
            const bool whole = first + 8 <= size;
            const uint32_t portStatus = whole ? GPIO_OK : GPIO_ERR_NO_SUCH_LINE;
            uint8_t value = 0x77;
            EXPECT_EQ(GPIO_Input(handle, port, &value), portStatus) << size << port;
            EXPECT_EQ(value, whole ? 0xFF : 0x77) << size << port;
            EXPECT_EQ(GPIO_Output(handle, port, 0x00), portStatus) << size << port;
            for (uint8_t bit = 0; bit < 8; ++bit) {
                const unsigned line = first + bit;
                const bool there = line < size;
                const uint32_t bitStatus = there ? GPIO_OK : GPIO_ERR_NO_SUCH_LINE;
                // Low when the port write reached it, high from its pull
                // when only the bit test did.
                EXPECT_EQ(GPIO_BitTest(handle, port, bit),
                          there ? (whole ? GPIO_OK : GPIO_BIT_SET) : bitStatus)
                    << size << port << int(bit);
                EXPECT_EQ(GPIO_BitSet(handle, port, bit), bitStatus) << size << port << int(bit);
                if (there) {
                    EXPECT_EQ(chip.value(line), 1) << size << " line " << line;
                }
                EXPECT_EQ(GPIO_BitReset(handle, port, bit), bitStatus) << size << port << int(bit);
                if (there) {
                    EXPECT_EQ(chip.value(line), 0) << size << " line " << line;
                }
            }
        }
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

// A line held elsewhere when the interface opens: by another program's
// request, or by the kernel itself. The rest of the chip works; whatever
// needs that line answers GPIO_ERR_BUSY and leaves every line alone.
void expectBusyLine(const SimChip &chip, unsigned held, int heldLevel, const char *holder)
{
    GPIO_HANDLE handle = openInterface(0);
    const char port = static_cast<char>('A' + held / 8);
    const uint8_t bit = static_cast<uint8_t>(held % 8);
    const uint8_t other = static_cast<uint8_t>((bit + 1) % 8);
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, port, 0x00), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_BitSet(handle, port, bit), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_BitReset(handle, port, bit), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_ERR_BUSY);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(GPIO_BitTest(handle, port, bit), GPIO_ERR_BUSY);
    EXPECT_EQ(chip.value(held), heldLevel);
    EXPECT_STREQ(chip.info(held).consumer, holder);

    // The held line's neighbours in its port, and the other ports, work.
    EXPECT_EQ(GPIO_BitSet(handle, port, other), GPIO_OK);
    EXPECT_EQ(chip.value(8U * (held / 8) + other), 1);
    EXPECT_EQ(GPIO_BitTest(handle, port, other), GPIO_BIT_SET);
    const char otherPort = port == 'A' ? 'B' : 'A';
    EXPECT_EQ(GPIO_Output(handle, otherPort, 0xA5), GPIO_OK);
    EXPECT_EQ(input(handle, otherPort), 0xA5);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(chip.value(held), heldLevel);
}

// Line 9 (B1) and the last port line, 31 (D7), where an off-by-one in a
// loop over the lines would miss it.
TEST(Busy, LineHeldByAnotherProgram)
{
    for (unsigned held : {9U, 31U}) {
        SCOPED_TRACE("line " + std::to_string(held));
        SimChip chip(32);
        chip.pull(held, true);
        const int other = holdLines(chip, {held});
        expectBusyLine(chip, held, 1, "another-program");
        // A line freed after the open stays out of that interface, and
        // comes with the next open.
        const char port = static_cast<char>('A' + held / 8);
        const uint8_t bit = static_cast<uint8_t>(held % 8);
        GPIO_HANDLE handle = openInterface(0);
        close(other);
        EXPECT_EQ(GPIO_BitTest(handle, port, bit), GPIO_ERR_BUSY);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        handle = openInterface(0);
        EXPECT_EQ(GPIO_BitTest(handle, port, bit), GPIO_BIT_SET);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
}

TEST(Busy, LineHeldByTheKernel)
{
    SimChip chip(32, "", {}, {16});
    expectBusyLine(chip, 16, 1, "kernel-hog");
}

TEST(Busy, ChipWithEveryLineHeldDoesNotOpen)
{
    SimChip chip(4);
    const int other = holdLines(chip, {0, 1, 2, 3});
    GPIO_HANDLE handle = handleOf(77);
    EXPECT_EQ(GPIO_OpenInterface(0, &handle), GPIO_ERR_BUSY);
    EXPECT_EQ(handle, handleOf(77));
    close(other);
    handle = openInterface(0);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Gone, AnUnpluggedChipAnswersDeviceGone)
{
    SimChip chip(32);
    GPIO_HANDLE handle = openInterface(0);
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x12), GPIO_OK);
    chip.unplug();
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x34), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_Output(handle, 'D', 0x34), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 0), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_ERR_DEVICE_GONE);
    // C is driven, and its levels known here: the kernel is asked all the
    // same.
    EXPECT_EQ(GPIO_Input(handle, 'C', &value), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 1), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_BitTest(handle, 'C', 0), GPIO_ERR_DEVICE_GONE);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_EQ(scan(), 0U);
}

TEST(Access, AUserWithoutRightsToTheChipIsDenied)
{
    SimChip chip(8);
    // The chip's node is root's alone, as on a system with no rule for it.
    int code = 0;
    ASSERT_NO_FATAL_FAILURE(openWithoutRights(&code));
    EXPECT_EQ(static_cast<uint32_t>(code), GPIO_ERR_ACCESS_DENIED);
}

// Run alone with GPIO_DEBUG=1:<file> (the suite's second run): the reasons
// name the line and its holder, the kernel's words for a removed chip, and
// the node a user may not open.
TEST(Debug, ReasonsNameTheLineItsHolderAndTheKernelsWords)
{
    const char *setting = std::getenv("GPIO_DEBUG");
    if (setting == nullptr || std::strchr(setting, ':') == nullptr)
        GTEST_SKIP() << "for a run with GPIO_DEBUG naming a file";
    const std::string file = std::strchr(setting, ':') + 1;
    std::string lines;
    {
        SimChip chip(32, "", {}, {16});
        const std::string node = chip.device().substr(5); // gpiochipN
        const int other = holdLines(chip, {9});
        GPIO_HANDLE handle = openInterface(0);
        EXPECT_EQ(GPIO_BitSet(handle, 'B', 1), GPIO_ERR_BUSY);
        EXPECT_EQ(GPIO_BitTest(handle, 'C', 0), GPIO_ERR_BUSY);
        close(other);
        ASSERT_EQ(GPIO_Output(handle, 'D', 0x12), GPIO_OK);
        chip.unplug();
        EXPECT_EQ(GPIO_Output(handle, 'D', 0x34), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        lines =
            "# libgpio chardev: GPIO_BitSet handle=0x1 port='B' bit=1 -> 11 (busy): bit 1 of port B is line "
            "9 "
            "of " +
            node +
            ", held by \"another-program\" (gpio-ports lines shows all)\n"
            "# libgpio chardev: GPIO_BitTest handle=0x1 port='C' bit=0 -> 11 (busy): bit 0 of port C is line "
            "16 of " +
            node +
            ", held by \"kernel-hog\" (gpio-ports lines shows all)\n"
            "# libgpio chardev: GPIO_Output handle=0x1 port='D' value=0x34 -> 13 (device gone): setting "
            "lines: "
            "No such device (the chip was removed)\n";
    }
    SimChip denied(8);
    int code = 0;
    ASSERT_NO_FATAL_FAILURE(openWithoutRights(&code));
    EXPECT_EQ(static_cast<uint32_t>(code), GPIO_ERR_ACCESS_DENIED);
    lines +=
        "# libgpio chardev: GPIO_OpenInterface index=0 handle=ptr -> 12 (access denied): " + denied.device() +
        ": Permission denied (no permission: libgpio1-chardev's udev rule gives the group gpio the chips, "
        "docs/linux-gpio.md#permissions)\n";
    const std::string gotText = fileText(file);
    EXPECT_EQ(gotText, lines);
}

TEST(Arguments, BadPortsBitsAndPointersChangeNothing)
{
    SimChip chip(32);
    GPIO_HANDLE handle = openInterface(0);
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x5A), GPIO_OK);
    for (char port : {'\0', '@', 'E', 'a', 'c', '\xff'}) {
        expectPortRefused(handle, port);
    }
    for (uint8_t bit : {8, 9, 128, 255}) {
        EXPECT_EQ(GPIO_BitSet(handle, 'C', bit), GPIO_ERR_BAD_BIT) << int(bit);
        EXPECT_EQ(GPIO_BitReset(handle, 'C', bit), GPIO_ERR_BAD_BIT) << int(bit);
        EXPECT_EQ(GPIO_BitTest(handle, 'C', bit), GPIO_ERR_BAD_BIT) << int(bit);
    }
    EXPECT_EQ(GPIO_Input(handle, 'C', nullptr), GPIO_ERR_NULL_POINTER);
    EXPECT_EQ(input(handle, 'C'), 0x5A);
    for (unsigned line = 0; line < 32; ++line)
        EXPECT_EQ(chip.value(line), line >= 16 && line < 24 ? (0x5A >> (line - 16)) & 1 : 0) << line;
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Handles, StaleAndForeignHandlesNeverReachTheLines)
{
    SimChip chip(32);
    GPIO_HANDLE closed = openInterface(0);
    ASSERT_EQ(GPIO_Output(closed, 'C', 0x81), GPIO_OK);
    ASSERT_EQ(GPIO_CloseInterface(closed), GPIO_OK);
    expectEveryOperation(closed, GPIO_ERR_CLOSED_HANDLE);

    GPIO_HANDLE handle = openInterface(0);
    EXPECT_GT(reinterpret_cast<uintptr_t>(handle), reinterpret_cast<uintptr_t>(closed));
    EXPECT_LE(reinterpret_cast<uintptr_t>(handle), static_cast<uintptr_t>(INT32_MAX));
    expectEveryOperation(closed, GPIO_ERR_CLOSED_HANDLE);
    int local = 0;
    for (GPIO_HANDLE bogus :
         {handleOf(0), handleOf(INT32_MAX), handleOf(UINTPTR_MAX), reinterpret_cast<GPIO_HANDLE>(&local)})
        expectEveryOperation(bogus, GPIO_ERR_BAD_HANDLE);
    // None of that touched the open interface's lines.
    for (unsigned line = 0; line < 32; ++line)
        EXPECT_EQ(chip.value(line), 0) << line;
    EXPECT_EQ(GPIO_Output(handle, 'C', 0x42), GPIO_OK);
    EXPECT_EQ(chip.value(17), 1);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// The first fault in the order of the arguments is the answer, as on every
// library; on a chip of 20 lines, where port D has none, the arguments come
// before what the chip lacks, and only then does the chip speak.
TEST(Arguments, FirstFaultInArgumentOrderBeforeMissingLines)
{
    SimChip chip(20);
    GPIO_HANDLE closed = openInterface(0);
    ASSERT_EQ(GPIO_CloseInterface(closed), GPIO_OK);
    GPIO_HANDLE handle = openInterface(0);
    expectFaultsInArgumentOrder(handle, closed, scan());
    EXPECT_EQ(GPIO_Output(handle, 'D', 0), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// Descriptors: none is left behind on any path, and those held while an
// interface is open do not leak into programs it starts.
// Neither the chip's descriptor, open while the lines are requested, nor
// the request's, open while the interface is, reaches a program started
// meanwhile: the library opens the chip close-on-exec, and the kernel makes
// the request's descriptor so.
TEST(Descriptors, NoGpioDescriptorSurvivesExec)
{
    SimChip chip(32);
    execDuringRequest = true;
    GPIO_HANDLE handle = openInterface(0);
    execDuringRequest = false;
    EXPECT_EQ(seenDuringRequest, "") << "inherited during the open";
    ASSERT_EQ(GPIO_Output(handle, 'C', 0x81), GPIO_OK);
    EXPECT_EQ(gpioDescriptorsAcrossExec(), "") << "inherited while open";
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// With standard input closed, the chip's descriptor is 0 while the open
// claims its lines: a descriptor like any other.
TEST(Descriptors, DescriptorZeroIsADescriptor)
{
    SimChip chip(32);
    const int input = dup(STDIN_FILENO);
    ASSERT_GE(input, 0);
    close(STDIN_FILENO);
    GPIO_HANDLE handle = handleOf(77);
    const uint32_t opened = GPIO_OpenInterface(0, &handle);
    uint32_t wrote = GPIO_ERR_IO;
    int level = -1;
    if (opened == GPIO_OK) {
        wrote = GPIO_Output(handle, 'C', 0x81);
        level = chip.value(16);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
    dup2(input, STDIN_FILENO);
    close(input);
    EXPECT_EQ(opened, GPIO_OK);
    EXPECT_EQ(wrote, GPIO_OK);
    EXPECT_EQ(level, 1);
}

TEST(Descriptors, NoneLeaksAndNoneCrossesExec)
{
    const std::set<int> before = openDescriptors();
    {
        SimChip chip(32);
        SimChip small(4);
        const int other = holdLines(small, {0, 1, 2, 3});
        for (int round = 0; round < 20; ++round) {
            GPIO_HANDLE handle = openInterface(0);
            const std::set<int> during = openDescriptors();
            for (int fd : during) {
                if (before.count(fd) == 0 && fd != other) {
                    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
                }
            }
            GPIO_HANDLE again = nullptr;
            EXPECT_EQ(GPIO_OpenInterface(0, &again), GPIO_ERR_ALREADY_OPEN);
            EXPECT_EQ(GPIO_OpenInterface(1, &again), GPIO_ERR_BUSY);
            EXPECT_EQ(GPIO_OpenInterface(2, &again), GPIO_ERR_NO_INTERFACE);
            EXPECT_EQ(GPIO_Output(handle, 'D', static_cast<uint8_t>(round)), GPIO_OK);
            EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        }
        close(other);
        GPIO_HANDLE handle = openInterface(0);
        chip.unplug();
        EXPECT_EQ(GPIO_Output(handle, 'D', 1), GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The exerciser's run on 32 free lines: a line request for each port at
// open, then one ioctl for each port and bit operation.
TEST(Ioctls, OneForEachOperationOfARun)
{
    SimChip chip(32);
    ioctlsMade.clear();
    requestedLines.clear();
    countIoctls = true;
    GPIO_HANDLE handle = nullptr;
    ASSERT_EQ(GPIO_OpenInterface(0, &handle), GPIO_OK);
    for (const char port : {'C', 'D'}) {
        EXPECT_EQ(GPIO_Output(handle, port, 0x55), GPIO_OK);
        EXPECT_EQ(GPIO_Output(handle, port, 0xAA), GPIO_OK);
    }
    for (const char port : {'C', 'D'}) {
        EXPECT_EQ(GPIO_BitSet(handle, port, 0), GPIO_OK);
        EXPECT_EQ(GPIO_BitReset(handle, port, 7), GPIO_OK);
    }
    uint8_t value = 0;
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_OK);
    EXPECT_EQ(GPIO_Input(handle, 'B', &value), GPIO_OK);
    for (const char port : {'A', 'B'}) {
        EXPECT_LE(GPIO_BitTest(handle, port, 0), GPIO_BIT_SET);
        EXPECT_LE(GPIO_BitTest(handle, port, 7), GPIO_BIT_SET);
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    countIoctls = false;
    const std::map<unsigned long, int> wanted = {
        {GPIO_GET_CHIPINFO_IOCTL, 1},       {GPIO_V2_GET_LINE_IOCTL, 4},
        {GPIO_V2_LINE_SET_CONFIG_IOCTL, 2}, {GPIO_V2_LINE_SET_VALUES_IOCTL, 6},
        {GPIO_V2_LINE_GET_VALUES_IOCTL, 6},
    };
    EXPECT_EQ(ioctlsMade, wanted);
    EXPECT_EQ(requestedLines, (std::vector<uint32_t>{8, 8, 8, 8}));
}

TEST(Threads, ConcurrentBitOperationsLoseNoUpdate)
{
    SimChip chip(32);
    GPIO_HANDLE handle = openInterface(0);
    std::vector<std::thread> threads;
    for (uint8_t bit = 0; bit < 8; ++bit) {
        threads.emplace_back([handle, bit] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(GPIO_BitSet(handle, 'C', bit), GPIO_OK);
                EXPECT_EQ(GPIO_BitReset(handle, 'D', bit), GPIO_OK);
                EXPECT_EQ(GPIO_BitReset(handle, 'C', bit), GPIO_OK);
                EXPECT_EQ(GPIO_BitSet(handle, 'D', bit), GPIO_OK);
            }
            // Odd bits end set on C, even ones clear on D.
            if (bit % 2 == 1) {
                EXPECT_EQ(GPIO_BitSet(handle, 'C', bit), GPIO_OK);
            } else {
                EXPECT_EQ(GPIO_BitReset(handle, 'D', bit), GPIO_OK);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(input(handle, 'C'), 0xAA);
    EXPECT_EQ(input(handle, 'D'), 0xAA);
    for (unsigned bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(chip.value(16 + bit), static_cast<int>(bit % 2)) << bit;
        EXPECT_EQ(chip.value(24 + bit), static_cast<int>(bit % 2)) << bit;
    }
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

TEST(Threads, OnlyOneOfManyRacingOpensSucceeds)
{
    SimChip chip(32);
    expectOneOfRacingOpensWins(20);
}

} // namespace
