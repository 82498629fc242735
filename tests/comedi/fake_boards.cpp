// gpio-comedi on fake comedi boards (fake/fake_comedi.h), which
// GPIO_FAKE_BOARDS describes, so that its listings and checks are compared
// byte for byte on any host. Boards are separated by '+', each
// "<number>:<driver>:<board>:<subdevices>[:!<errno>]", the subdevices
// separated by '/', each a type and its channels: "dio24", "di5", "do8",
// "ai2", "ao2", "ctr1"; a DIO's "=<hex>" makes those channels outputs, its
// "?" a driver that cannot tell a direction; "!<errno>" fails the board's
// open so.
#include <comedi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_comedi.h"
#include "gpio-comedi.h"

namespace
{

namespace fake = gpio::comedi::fake;

std::string cut(std::string &text, char at)
{
    const size_t end = text.find(at);
    std::string head = text.substr(0, end);
    text = end == std::string::npos ? "" : text.substr(end + 1);
    return head;
}

void addBoard(std::string described)
{
    const auto number = static_cast<uint32_t>(std::stoul(cut(described, ':')));
    const std::string driver = cut(described, ':');
    const std::string name = cut(described, ':');
    std::string subdevices = cut(described, ':');
    static const struct {
        const char *prefix;
        int type;
    } kTypes[] = {{"dio", COMEDI_SUBD_DIO}, {"di", COMEDI_SUBD_DI}, {"do", COMEDI_SUBD_DO},
                  {"ai", COMEDI_SUBD_AI},   {"ao", COMEDI_SUBD_AO}, {"ctr", COMEDI_SUBD_COUNTER}};
    std::vector<fake::SubdeviceType> types;
    std::vector<std::string> extras;
    while (!subdevices.empty()) {
        std::string item = cut(subdevices, '/');
        for (const auto &type : kTypes) {
            const std::string prefix = type.prefix;
            if (item.compare(0, prefix.size(), prefix) != 0)
                continue;
            size_t used = 0;
            const auto channels = static_cast<unsigned>(std::stoul(item.substr(prefix.size()), &used));
            types.push_back({type.type, channels});
            extras.push_back(item.substr(prefix.size() + used));
            break;
        }
    }
    fake::Board &board = fake::plug(number, name, types);
    board.driver = driver;
    for (size_t i = 0; i < extras.size(); ++i) {
        std::string extra = extras[i];
        if (!extra.empty() && extra.back() == '?') {
            board.subdevice[i].answersQuery = false;
            extra.pop_back();
        }
        if (!extra.empty() && extra[0] == '=')
            board.preset(static_cast<unsigned>(i),
                         static_cast<uint32_t>(std::stoul(extra.substr(1), nullptr, 16)), 0);
    }
    if (!described.empty() && described[0] == '!')
        board.openError = std::stoi(described.substr(1));
}

} // namespace

int main(int argc, char **argv)
{
    const char *boards = std::getenv("GPIO_FAKE_BOARDS");
    std::string all = boards != nullptr ? boards : "";
    while (!all.empty())
        addBoard(cut(all, '+'));
    return gpio::comedi::runComediTool(argc, argv);
}
