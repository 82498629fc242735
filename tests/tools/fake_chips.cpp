// gpio-ports on fake GPIO chips (tests/chardev/fake_kernel.h), which
// GPIO_FAKE_CHIPS describes, so that its listings and checks are compared
// byte for byte on any host. Chips are separated by '+', each
// "<number>:<lines>:<label>" followed by ','-separated changes:
//   <offset>=<name>   the line's name
//   <offset>@<holder> held, by that consumer ("kernel": by the kernel)
//   <offset>>         an output
//   !<errno>          opening the chip fails with that errno
#include <cstdlib>
#include <string>

#include "fake_kernel.h"
#include "gpio-ports.h"

namespace
{

namespace fake = gpio::chardev::fake;

std::string cut(std::string &text, char at)
{
    const size_t end = text.find(at);
    std::string head = text.substr(0, end);
    text = end == std::string::npos ? "" : text.substr(end + 1);
    return head;
}

uint32_t number(const std::string &text)
{
    return static_cast<uint32_t>(std::stoul(text));
}

void addChip(std::string described)
{
    const uint32_t chip = number(cut(described, ':'));
    const uint32_t lines = number(cut(described, ':'));
    const std::string label = cut(described, ',');
    fake::addChip(chip, lines, label);
    while (!described.empty()) {
        std::string change = cut(described, ',');
        if (change[0] == '!') {
            fake::refuseOpen(chip, std::stoi(change.substr(1)));
            continue;
        }
        const size_t at = change.find_first_of("=@>");
        fake::Line &line = fake::line(chip, number(change.substr(0, at)));
        const std::string value = change.substr(at + 1);
        if (change[at] == '=')
            line.name = value;
        else if (change[at] == '@')
            line.holder = value;
        else
            line.output = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *chips = std::getenv("GPIO_FAKE_CHIPS");
    std::string rest = chips != nullptr ? chips : "";
    while (!rest.empty())
        addChip(cut(rest, '+'));
    return gpio::chardev::runPorts(argc, argv);
}
