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
#include <unistd.h>

#include <linux/gpio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"
#include "kernel_helpers.h"

namespace
{

const std::string kConfig = "/sys/kernel/config/gpio-sim/";
const std::string kMap = "/scratch/portmap_kernel_test.map";

// A gpio-sim chip with a label and, if given, line names; removed when the
// object goes.
class SimChip
{
  public:
    SimChip(unsigned lines, const std::string &label, const std::vector<std::string> &names = {})
        : dir_(kConfig + "map" + std::to_string(serial_++))
    {
        mkdir(dir_.c_str(), 0755);
        mkdir((dir_ + "/bank0").c_str(), 0755);
        writeFile(dir_ + "/bank0/num_lines", std::to_string(lines));
        writeFile(dir_ + "/bank0/label", label);
        for (size_t line = 0; line < names.size(); ++line) {
            const std::string lineDir = dir_ + "/bank0/line" + std::to_string(line);
            mkdir(lineDir.c_str(), 0755);
            writeFile(lineDir + "/name", names[line]);
            lineDirs_.push_back(lineDir);
        }
        writeFile(dir_ + "/live", "1");
        name_ = readLine(dir_ + "/bank0/chip_name");
    }
    ~SimChip()
    {
        writeFile(dir_ + "/live", "0");
        for (const std::string &lineDir : lineDirs_)
            rmdir(lineDir.c_str());
        rmdir((dir_ + "/bank0").c_str());
        rmdir(dir_.c_str());
    }
    SimChip(const SimChip &) = delete;
    SimChip &operator=(const SimChip &) = delete;

    const std::string &name() const { return name_; }
    void pull(unsigned line, bool up) { writeFile(attr(line, "pull"), up ? "pull-up" : "pull-down"); }
    int value(unsigned line) const { return std::stoi(readLine(attr(line, "value"))); }
    bool used(unsigned line) const { return (lineInfo(name_, line).flags & GPIO_V2_LINE_FLAG_USED) != 0; }

  private:
    std::string attr(unsigned line, const char *name) const
    {
        return "/sys/bus/gpio/devices/" + name_ + "/sim_gpio" + std::to_string(line) + "/" + name;
    }

    static unsigned serial_;
    std::string dir_;
    std::string name_;
    std::vector<std::string> lineDirs_;
};
unsigned SimChip::serial_ = 0;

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

} // namespace
