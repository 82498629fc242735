// comedi-dio: digital I/O on one comedi device through Debian's comedilib
// and nothing else, to check the emulated boards and the kernel's drivers
// on their own, apart from any libgpio.
//
//   comedi-dio <device> <command>...
//
// Runs the commands in order on one open device:
//   info                      board=<name> driver=<name>, then a line per
//                             subdevice: subdevice <n> type=<t> channels=<c>
//   config <subdev> <chan> in|out
//   bits <subdev> <mask> <bits>   (hex) prints bits <subdev>=<hex>, what
//                             comedi_dio_bitfield2 read back
//   lock <subdev>             locks the subdevice until the device is closed
//   hold <subdev>             locks the subdevice, prints "held <subdev>"
//                             and waits for SIGTERM or SIGINT
// Exits 0, or 1 at the first command that fails, naming it and comedilib's
// error on standard error.
#include <comedilib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

int fail(const std::string &what)
{
    const int error = comedi_errno();
    std::fprintf(stderr, "comedi-dio: %s: %s (%d)\n", what.c_str(), comedi_strerror(error), error);
    return 1;
}

bool number(const char *text, int base, unsigned *value)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, base);
    if (*text == '\0' || *end != '\0' || v > 0xFFFFFFFFUL)
        return false;
    *value = static_cast<unsigned>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: comedi-dio <device> <command>...\n");
        return 2;
    }
    comedi_loglevel(0); // its own messages on standard error would muddle the suites' checks
    comedi_t *device = comedi_open(argv[1]);
    if (device == nullptr)
        return fail(std::string("open ") + argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string command = argv[i];
        const int left = argc - i - 1;
        unsigned subdevice = 0;
        if (command == "info") {
            std::printf("board=%s driver=%s\n", comedi_get_board_name(device),
                        comedi_get_driver_name(device));
            const int count = comedi_get_n_subdevices(device);
            for (int s = 0; s < count; ++s) {
                const auto sub = static_cast<unsigned>(s);
                std::printf("subdevice %d type=%d channels=%d\n", s, comedi_get_subdevice_type(device, sub),
                            comedi_get_n_channels(device, sub));
            }
        } else if (command == "config" && left >= 3) {
            unsigned channel = 0;
            const std::string way = argv[i + 3];
            if (!number(argv[i + 1], 10, &subdevice) || !number(argv[i + 2], 10, &channel) ||
                (way != "in" && way != "out")) {
                std::fprintf(stderr, "comedi-dio: bad config\n");
                return 2;
            }
            if (comedi_dio_config(device, subdevice, channel, way == "out" ? COMEDI_OUTPUT : COMEDI_INPUT) <
                0)
                return fail("config " + way);
            i += 3;
        } else if (command == "bits" && left >= 3) {
            unsigned mask = 0;
            unsigned bits = 0;
            if (!number(argv[i + 1], 10, &subdevice) || !number(argv[i + 2], 16, &mask) ||
                !number(argv[i + 3], 16, &bits)) {
                std::fprintf(stderr, "comedi-dio: bad bits\n");
                return 2;
            }
            if (comedi_dio_bitfield2(device, subdevice, mask, &bits, 0) < 0)
                return fail("bits");
            std::printf("bits %u=%x\n", subdevice, bits);
            i += 3;
        } else if (command == "lock" && left >= 1) {
            if (!number(argv[i + 1], 10, &subdevice)) {
                std::fprintf(stderr, "comedi-dio: bad lock\n");
                return 2;
            }
            if (comedi_lock(device, subdevice) < 0)
                return fail("lock");
            i += 1;
        } else if (command == "hold" && left >= 1) {
            if (!number(argv[i + 1], 10, &subdevice)) {
                std::fprintf(stderr, "comedi-dio: bad hold\n");
                return 2;
            }
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            sigaddset(&stop, SIGINT);
            sigprocmask(SIG_BLOCK, &stop, nullptr);
            if (comedi_lock(device, subdevice) < 0)
                return fail("lock");
            std::printf("held %u\n", subdevice);
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stop, &signal);
            i += 1;
        } else {
            std::fprintf(stderr, "comedi-dio: bad command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    comedi_close(device);
    return 0;
}
