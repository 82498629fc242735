// Port maps of the character-device libgpio on a real kernel: ports over
// several gpio-sim chips, chips by label, lines by name, two interfaces
// that name the same line, and maps that name what is not there. Driven
// through the eight entry points, with GPIO_PORTS naming the map. Runs as
// root inside the test VM (tests/kernel/vm/portmap.sh), where no other
// GPIO chip exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/gpio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "sim_chip.h"

namespace
{

const std::string kMap = "/scratch/portmap_kernel_test.map";

class PortMap : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        unsetenv("GPIO_PORTS");
        std::remove(kMap.c_str());
    }
    static void use(const std::string &text)
    {
        writeFile(kMap, text);
        setenv("GPIO_PORTS", kMap.c_str(), 1);
    }
};

// One port's bits on two chips, in opposite orders: every bit drives and
// reads its own line, and lines outside the map are never taken.
TEST_F(PortMap, APortOnTwoChipsDrivesAndReadsEachBitsLine)
{
    SimChip low(8, "map-low");
    SimChip high(8, "map-high");
    use("[split]\nC0-3 = map-low 2-5\nC4-7 = " + high.name() +
        " 7-4\nA0-1 = map-low 6-7\nA2-3 = map-high 0-1\n");
    ASSERT_EQ(scan(), 1U);
    GPIO_HANDLE handle = openInterface(0);
    const unsigned lowLine[4] = {2, 3, 4, 5};
    const unsigned highLine[4] = {7, 6, 5, 4};
    for (uint8_t value : {0x00, 0x5A, 0xA5, 0xFF, 0x81}) {
        ASSERT_EQ(GPIO_Output(handle, 'C', value), GPIO_OK);
        for (unsigned bit = 0; bit < 4; ++bit) {
            EXPECT_EQ(low.value(lowLine[bit]), (value >> bit) & 1) << int(value) << " C" << bit;
            EXPECT_EQ(high.value(highLine[bit]), (value >> (bit + 4)) & 1) << int(value) << " C" << bit + 4;
        }
        EXPECT_EQ(input(handle, 'C'), value);
    }
    EXPECT_EQ(GPIO_BitReset(handle, 'C', 7), GPIO_OK);
    EXPECT_EQ(high.value(4), 0);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 6), GPIO_OK);
    EXPECT_EQ(high.value(5), 1);
    EXPECT_EQ(low.value(2), 1) << "a bit on one chip leaves the other chip's bits";

    // A's bits 0-3 read pulls on both chips; bits 4-7 have no line.
    low.pull(6, true);
    low.pull(7, false);
    high.pull(0, false);
    high.pull(1, true);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 0), GPIO_BIT_SET);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), GPIO_OK);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 3), GPIO_BIT_SET);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 4), GPIO_ERR_NO_SUCH_LINE);
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(GPIO_Output(handle, 'B', 0), GPIO_ERR_NO_SUCH_LINE);
    EXPECT_EQ(GPIO_BitSet(handle, 'D', 0), GPIO_ERR_NO_SUCH_LINE);

    for (unsigned line : {0U, 1U})
        EXPECT_FALSE(low.used(line)) << "low line " << line << " is in no map";
    for (unsigned line : {2U, 3U})
        EXPECT_FALSE(high.used(line)) << "high line " << line << " is in no map";
    EXPECT_TRUE(low.used(2));
    EXPECT_TRUE(high.used(7));
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    EXPECT_FALSE(low.used(2)) << "close releases every chip's lines";
    EXPECT_FALSE(high.used(7));
}

TEST_F(PortMap, LinesByTheirNamesAndChipsByLabel)
{
    SimChip named(4, "map-named", {"red", "green", "blue", "white"});
    SimChip plain(4, "map-plain");
    use("[lamps]\nB3 = white\nB0 = red\nB1 = \"map-plain\" 3\n");
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_BitSet(handle, 'B', 3), GPIO_OK);
    EXPECT_EQ(named.value(3), 1);
    EXPECT_EQ(GPIO_BitSet(handle, 'B', 0), GPIO_OK);
    EXPECT_EQ(named.value(0), 1);
    EXPECT_EQ(GPIO_BitSet(handle, 'B', 1), GPIO_OK);
    EXPECT_EQ(plain.value(3), 1);
    EXPECT_FALSE(named.used(1));
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// A map whose interface names what is not there: that interface does not
// open, and says so; the map's other interfaces work.
TEST_F(PortMap, AnInterfaceOnAMissingChipOrLineDoesNotOpen)
{
    SimChip chip(8, "map-here");
    use("[here]\nA = map-here 0-7\n"
        "[unplugged]\nA = cp2112_gpio 0-7\n"
        "[no-line]\nA0 = no-such-line\n"
        "[short]\nA0 = map-here 8\n");
    ASSERT_EQ(scan(), 4U);
    for (uint32_t index = 1; index < 4; ++index) {
        GPIO_HANDLE handle = nullptr;
        EXPECT_EQ(GPIO_OpenInterface(index, &handle), GPIO_ERR_BAD_MAP) << index;
        EXPECT_EQ(handle, nullptr);
    }
    chip.pull(5, true);
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(input(handle, 'A'), 0x20);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
}

// The kernel gives a line to one request only: the interface opened
// second answers busy for whatever needs a shared line, and the rest of it
// works. Freeing the line does not hand it over; opening again does.
TEST_F(PortMap, TwoInterfacesNamingOneLine)
{
    SimChip chip(10, "map-shared");
    use("[first]\nC = map-shared 0-7\n[second]\nC0 = map-shared 7\nA0-1 = map-shared 0-1\nD0 = map-shared "
        "8\n");
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE first = openInterface(0);
    GPIO_HANDLE second = openInterface(1);
    EXPECT_EQ(GPIO_BitSet(second, 'C', 0), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_BitTest(second, 'A', 1), GPIO_ERR_BUSY);
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Input(second, 'A', &value), GPIO_ERR_NO_SUCH_LINE) << "A2-7 have no line";
    EXPECT_EQ(GPIO_BitSet(second, 'D', 0), GPIO_OK);
    EXPECT_EQ(chip.value(8), 1);
    EXPECT_EQ(GPIO_Output(first, 'C', 0xC1), GPIO_OK);
    for (unsigned line = 0; line < 8; ++line)
        EXPECT_EQ(chip.value(line), (0xC1 >> line) & 1) << line;
    EXPECT_EQ(GPIO_BitTest(first, 'C', 7), GPIO_BIT_SET);

    EXPECT_EQ(GPIO_CloseInterface(first), GPIO_OK);
    EXPECT_EQ(GPIO_BitSet(second, 'C', 0), GPIO_ERR_BUSY) << "a line freed later is not taken over";
    EXPECT_EQ(GPIO_CloseInterface(second), GPIO_OK);
    second = openInterface(1);
    EXPECT_EQ(GPIO_BitSet(second, 'C', 0), GPIO_OK);
    EXPECT_EQ(chip.value(7), 1);
    EXPECT_EQ(GPIO_CloseInterface(second), GPIO_OK);
}

TEST_F(PortMap, AnInterfaceWhoseEveryLineIsHeldDoesNotOpen)
{
    SimChip chip(4, "map-taken");
    use("[one]\nA0-3 = map-taken 0-3\n[two]\nB0-1 = map-taken 2-3\n");
    GPIO_HANDLE one = openInterface(0);
    GPIO_HANDLE two = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(1, &two), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_CloseInterface(one), GPIO_OK);
    two = openInterface(1);
    EXPECT_EQ(GPIO_CloseInterface(two), GPIO_OK);
}

TEST_F(PortMap, EachInterfaceOfAMapOpensOnceAtATime)
{
    SimChip chip(8, "map-once");
    use("[a]\nA0 = map-once 0\n[b]\nA0 = map-once 1\n");
    GPIO_HANDLE a = openInterface(0);
    GPIO_HANDLE again = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(0, &again), GPIO_ERR_ALREADY_OPEN);
    GPIO_HANDLE b = openInterface(1);
    EXPECT_EQ(GPIO_CloseInterface(a), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(b), GPIO_OK);
}

// An interface over two chips, one of whose lines are all held elsewhere:
// it opens, that chip's bits answer busy and the other chip's work.
TEST_F(PortMap, AnInterfaceWithOneChipAllHeldStillOpens)
{
    SimChip taken(4, "map-all-held");
    SimChip free(4, "map-free");
    use("[holder]\nA0-3 = map-all-held 0-3\n[both]\nB0-1 = map-all-held 0-1\nC0-1 = map-free 0-1\n");
    GPIO_HANDLE holder = openInterface(0);
    GPIO_HANDLE both = openInterface(1);
    EXPECT_EQ(GPIO_BitSet(both, 'B', 0), GPIO_ERR_BUSY);
    EXPECT_EQ(GPIO_BitSet(both, 'C', 1), GPIO_OK);
    EXPECT_EQ(free.value(1), 1);
    EXPECT_EQ(GPIO_CloseInterface(both), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(holder), GPIO_OK);
}

// A map's interface is its name: rewritten in another order while one is
// open, the map's interfaces keep who they are.
TEST_F(PortMap, AnInterfaceIsItsNameNotItsPlaceInTheMap)
{
    SimChip chip(8, "map-order");
    use("[a]\nA0 = map-order 0\n[b]\nA0 = map-order 1\n");
    GPIO_HANDLE a = openInterface(0);
    use("[b]\nA0 = map-order 1\n[a]\nA0 = map-order 0\n");
    ASSERT_EQ(scan(), 2U);
    GPIO_HANDLE again = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(1, &again), GPIO_ERR_ALREADY_OPEN) << "[a], now second, is open";
    GPIO_HANDLE b = openInterface(0);
    EXPECT_EQ(GPIO_BitSet(b, 'A', 0), GPIO_OK);
    EXPECT_EQ(chip.value(1), 1) << "[b] drives its own line";
    EXPECT_EQ(GPIO_CloseInterface(b), GPIO_OK);
    EXPECT_EQ(GPIO_CloseInterface(a), GPIO_OK);
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got = read(fd, buffer, sizeof buffer); got > 0; got = read(fd, buffer, sizeof buffer))
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// One run of gpio-ports: its exit status (-1 if it did not exit), and what
// it printed. Its output goes to output where that is given (and is then
// not read), else it is read; either way it must be less than a pipe holds.
struct PortsRun {
    int status = -1;
    std::string out;
    std::string err;
};
PortsRun runPorts(const std::vector<const char *> &arguments, bool asNobody = false, int output = -1)
{
    PortsRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(output >= 0 ? output : out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("gpio-ports"));
        for (const char *argument : arguments)
            argv.push_back(const_cast<char *>(argument));
        argv.push_back(nullptr);
        if (!asNobody || (setgid(65534) == 0 && setuid(65534) == 0))
            execv("/opt/gpio/bin/gpio-ports", argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    return run;
}

// What gpio-ports prints on standard error, and its exit status, run as
// nobody (user and group 65534).
int portsWithoutRights(const std::vector<const char *> &arguments, std::string *errors)
{
    const PortsRun run = runPorts(arguments, true);
    *errors = run.err;
    return run.status;
}

// A chip that cannot be opened (no permission, the usual fault of a setup)
// answers its own status, however the map names it; so does gpio-ports.
TEST_F(PortMap, AChipThatCannotBeOpenedIsItsOwnStatus)
{
    SimChip chip(4, "map-locked", {"M0", "M1", "M2", "M3"});
    const std::string byDevice = "[x]\nA0 = " + chip.name() + " 0\n";
    for (const std::string &map :
         {byDevice, std::string("[x]\nA0 = M3\n"), std::string("[x]\nA0 = map-locked 3\n")}) {
        use(map);
        int code = 0;
        ASSERT_NO_FATAL_FAILURE(openWithoutRights(&code));
        EXPECT_EQ(code, static_cast<int>(GPIO_ERR_ACCESS_DENIED)) << map;
    }
    use(byDevice);
    std::string errors;
    EXPECT_EQ(portsWithoutRights({"check", kMap.c_str()}, &errors), 1);
    EXPECT_EQ(errors, kMap + ":2:6: " + chip.name() + " could not be read: permission denied\n");
    use("[x]\nA0 = M3\n");
    errors.clear();
    EXPECT_EQ(portsWithoutRights({"check", kMap.c_str()}, &errors), 1);
    EXPECT_EQ(errors, kMap + ":2:6: no line is named 'M3' on the chips that could be read; " + chip.name() +
                          " could not: permission denied\n");
    // Listings tell the chip they cannot read, and fail. It is the only
    // chip there is.
    const std::string denied = "gpio-ports: " + chip.name() + ": permission denied\n";
    for (const char *command : {"chips", "lines"}) {
        const PortsRun run = runPorts({command}, true);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_EQ(run.err, denied) << command;
    }
    const PortsRun lines = runPorts({"lines", chip.name().c_str()}, true);
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.err, denied);
}

// A label and a line's name as long as the kernel's names (31
// characters) are found whole, by the library and by gpio-ports.
TEST_F(PortMap, LabelsAndLineNamesOfTheLongestLength)
{
    const std::string label = "map-" + std::string(27, 'l');
    const std::string line = "line-" + std::string(26, 'n');
    ASSERT_EQ(label.size(), 31U);
    ASSERT_EQ(line.size(), 31U);
    SimChip chip(3, label, {"first", line});
    use("[long]\nA0 = " + line + "\nA1 = " + label + " 2\n");
    GPIO_HANDLE handle = openInterface(0);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 0), GPIO_OK);
    EXPECT_EQ(chip.value(1), 1);
    EXPECT_EQ(GPIO_BitSet(handle, 'A', 1), GPIO_OK);
    EXPECT_EQ(chip.value(2), 1);
    EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);

    const PortsRun check = runPorts({"check", kMap.c_str()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out,
              "long\tA0\t" + chip.name() + "\t1\t" + line + "\nlong\tA1\t" + chip.name() + "\t2\t-\n");
    const PortsRun chips = runPorts({"chips"});
    EXPECT_EQ(chips.status, 0) << chips.err;
    EXPECT_EQ(chips.out, chip.name() + "\t" + label + "\t3\n");
    const PortsRun lines = runPorts({"lines", label.c_str()});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out, chip.name() + "\t0\tfirst\tinput\t-\n" + chip.name() + "\t1\t" + line +
                             "\toutput\t-\n" + chip.name() + "\t2\t-\toutput\t-\n")
        << "the lines written stay outputs";
}

// The kernel's names come from drivers and from any program that holds a
// line (its consumer): a tab or a line's end in one would make fields or
// records of its own, so gpio-ports prints each control character as '?'.
TEST_F(PortMap, GpioPortsPrintsControlCharactersInNamesAsQuestionMarks)
{
    SimChip chip(2, "map-odd", {"tab\there"});
    const int fd = open(chip.device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    request.offsets[0] = 1;
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    std::strcpy(request.consumer, "x\n"
                                  "gpiochip9\t0\x7f");
    ASSERT_EQ(ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request), 0);
    const PortsRun lines = runPorts({"lines", chip.name().c_str()});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out,
              chip.name() + "\t0\ttab?here\tinput\t-\n" + chip.name() + "\t1\t-\tinput\tx?gpiochip9?0?\n");
    close(request.fd);
    close(fd);
}

// Where /dev cannot be listed, no command can know the chips: each says
// so and fails.
TEST_F(PortMap, GpioPortsFailsWhereDevCannotBeListed)
{
    SimChip chip(4, "map-unlisted");
    writeFile(kMap, "[x]\nA0 = map-unlisted 0\n");
    struct stat dev;
    ASSERT_EQ(stat("/dev", &dev), 0);
    ASSERT_EQ(chmod("/dev", 0711), 0); // nobody may pass through, not list
    for (const std::vector<const char *> &command :
         {std::vector<const char *>{"chips"}, {"lines"}, {"check", kMap.c_str()}}) {
        const PortsRun run = runPorts(command, true);
        EXPECT_EQ(run.status, 1) << command[0];
        EXPECT_EQ(run.out, "") << command[0];
        EXPECT_EQ(run.err, "gpio-ports: cannot list /dev: Permission denied\n") << command[0];
    }
    EXPECT_EQ(chmod("/dev", dev.st_mode & 07777), 0);
}

// Output that could not all be written is a failure even where the last
// write succeeds: standard output is a pipe set O_NONBLOCK and so full
// that the first buffer of output (4096 bytes, stdio's buffer on a pipe)
// finds no room and is lost, while the rest fits in what the pipe's last
// page has left.
TEST_F(PortMap, GpioPortsFailsWhereOnlyAnEarlierWriteFailed)
{
    SimChip chip(32, "map-out");
    std::string map;
    std::string listing;
    const std::size_t kBuffer = 4096;
    const std::size_t kRoom = 2048;
    for (unsigned i = 0; listing.size() <= kBuffer; ++i) {
        const std::string name = "out" + std::to_string(i);
        map += "[" + name + "]\nA = map-out 0-7\nB = map-out 8-15\nC = map-out 16-23\nD = map-out 24-31\n";
        for (unsigned bit = 0; bit < 32; ++bit)
            listing += name + "\t" + static_cast<char>('A' + bit / 8) + std::to_string(bit % 8) + "\t" +
                       chip.name() + "\t" + std::to_string(bit) + "\t-\n";
    }
    ASSERT_LE(listing.size() - kBuffer, kRoom) << "what is left after the first buffer must fit";
    writeFile(kMap, map);
    const PortsRun whole = runPorts({"check", kMap.c_str()});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, listing);

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int pipeSize = fcntl(pipeEnds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipeSize, static_cast<int>(kBuffer));
    // Full pages, then one with kRoom bytes left: a write of a whole page
    // finds no free page, and a short one joins the last page.
    const std::string page(kBuffer, 'x');
    for (int filled = 0; filled < pipeSize - static_cast<int>(kBuffer); filled += static_cast<int>(kBuffer))
        ASSERT_EQ(write(pipeEnds[1], page.data(), kBuffer), static_cast<ssize_t>(kBuffer));
    ASSERT_EQ(write(pipeEnds[1], page.data(), kBuffer - kRoom), static_cast<ssize_t>(kBuffer - kRoom));
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), 0);
    const PortsRun cut = runPorts({"check", kMap.c_str()}, false, pipeEnds[1]);
    close(pipeEnds[1]);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "gpio-ports: cannot write the output: Resource temporarily unavailable\n");
    const std::size_t written = readAll(pipeEnds[0]).size() - (static_cast<std::size_t>(pipeSize) - kRoom);
    close(pipeEnds[0]);
    EXPECT_GT(written, 0U) << "the last write went through: only the stream's error flag tells";
    EXPECT_LE(written, listing.size() - kBuffer) << "the first buffer is lost";
}

// Scans and opens of a map over two chips leave no descriptor behind.
TEST_F(PortMap, ScansAndOpensLeaveNoDescriptor)
{
    SimChip low(8, "map-fd-low", {"fd0"});
    SimChip high(8, "map-fd-high");
    use("[two]\nA0 = fd0\nA1 = map-fd-high 1\n");
    const std::set<int> before = openDescriptors();
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
