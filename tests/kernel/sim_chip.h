// SimChip: a chip of the kernel's GPIO simulator, gpio-sim, made through
// configfs for one test and removed again when the object goes. What the
// lines do is read back through the simulator: its sysfs "value" shows
// what an output drives and what an input sees, its "pull" sets what an
// input sees, and the kernel's line info shows each line's direction and
// who holds it. For programs that run as root in the test VM.
#ifndef GPIO_TESTS_KERNEL_SIM_CHIP_H
#define GPIO_TESTS_KERNEL_SIM_CHIP_H

#include <linux/gpio.h>

#include <cstdint>
#include <string>
#include <vector>

class SimChip
{
  public:
    // A chip of that many lines, with the driver's label ("" for
    // gpio-sim's own), names for its first lines, and hogs: lines that the
    // kernel itself holds, as outputs driven high.
    explicit SimChip(unsigned lines, const std::string &label = "",
                     const std::vector<std::string> &names = {}, const std::vector<unsigned> &hogs = {});
    ~SimChip();
    SimChip(const SimChip &) = delete;
    SimChip &operator=(const SimChip &) = delete;

    // Takes the chip away, as unplugging a USB expander would.
    void unplug();

    const std::string &name() const { return name_; } // gpiochipN
    unsigned number() const { return number_; }
    std::string device() const { return "/dev/" + name_; }

    void pull(unsigned line, bool up);
    // Pulls the eight lines of a port (8p to 8p+7) to the bits of value.
    void pullPort(char port, uint8_t value);
    // What the line carries: driven by its output, or from its pull.
    int value(unsigned line) const;

    // The kernel's view of the line, and whether anyone holds it.
    gpio_v2_line_info info(unsigned line) const;
    bool used(unsigned line) const { return (info(line).flags & GPIO_V2_LINE_FLAG_USED) != 0; }

  private:
    std::string attr(unsigned line, const char *name) const;
    std::string lineDir(unsigned line);

    static unsigned serial_;
    std::string dir_;
    std::string name_;
    unsigned number_ = 0;
    bool live_ = true;
    std::vector<std::string> made_; // folders to remove, the deepest last
};

#endif
