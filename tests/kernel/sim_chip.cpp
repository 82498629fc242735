// gpio-sim through configfs: see sim_chip.h.
#include "sim_chip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kernel_helpers.h"

namespace
{
const std::string kConfig = "/sys/kernel/config/gpio-sim/";
}

unsigned SimChip::serial_ = 0;

// The serial number gives each chip of this process its own folder. Every setting is written while
// the chip is still off.
SimChip::SimChip(unsigned lines, const std::string &label, const std::vector<std::string> &names,
                 const std::vector<unsigned> &hogs)
    : dir_(kConfig + "chip" + std::to_string(serial_++))
{
    mkdir(dir_.c_str(), 0755);
    mkdir((dir_ + "/bank0").c_str(), 0755);
    writeFile(dir_ + "/bank0/num_lines", std::to_string(lines));
    if (!label.empty())
        writeFile(dir_ + "/bank0/label", label);
    for (unsigned line = 0; line < names.size(); ++line)
        writeFile(lineDir(line) + "/name", names[line]);
    for (unsigned line : hogs) {
        const std::string hog = lineDir(line) + "/hog";
        mkdir(hog.c_str(), 0755);
        // lineDir has already recorded the line's folder, so the hog inside it comes later in
        // made_ and is removed first.
        made_.push_back(hog);
        writeFile(hog + "/name", "kernel-hog");
        writeFile(hog + "/direction", "output-high");
    }
    // Going live creates the chip; only then does chip_name hold the name the kernel gave it, such
    // as gpiochip3, which yields number 3.
    writeFile(dir_ + "/live", "1");
    name_ = readLine(dir_ + "/bank0/chip_name");
    number_ = static_cast<unsigned>(std::stoul(name_.substr(std::strlen("gpiochip"))));
}

// The chip is switched off first, then folders go from the inside out, since rmdir fails on one
// that still has subfolders made in it.
SimChip::~SimChip()
{
    unplug();
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder)
        rmdir(folder->c_str());
    rmdir((dir_ + "/bank0").c_str());
    rmdir(dir_.c_str());
}

// Clearing live_ makes a second call do nothing, so a test may unplug before the destructor does.
void SimChip::unplug()
{
    if (live_)
        writeFile(dir_ + "/live", "0");
    live_ = false;
}

void SimChip::pull(unsigned line, bool up)
{
    writeFile(attr(line, "pull"), up ? "pull-up" : "pull-down");
}

void SimChip::pullPort(char port, uint8_t value)
{
    for (unsigned bit = 0; bit < 8; ++bit)
        pull(8U * static_cast<unsigned>(port - 'A') + bit, ((value >> bit) & 1U) != 0);
}

int SimChip::value(unsigned line) const
{
    return std::stoi(readLine(attr(line, "value")));
}

gpio_v2_line_info SimChip::info(unsigned line) const
{
    return lineInfo(name_, line);
}

std::string SimChip::attr(unsigned line, const char *name) const
{
    return "/sys/bus/gpio/devices/" + name_ + "/sim_gpio" + std::to_string(line) + "/" + name;
}

// The folder of one line's settings, made the first time it is asked for.
std::string SimChip::lineDir(unsigned line)
{
    std::string dir = dir_ + "/bank0/line" + std::to_string(line);
    // A line that is both named and hogged gets one folder and one entry in made_.
    if (std::find(made_.begin(), made_.end(), dir) == made_.end()) {
        mkdir(dir.c_str(), 0755);
        made_.push_back(dir);
    }
    return dir;
}
