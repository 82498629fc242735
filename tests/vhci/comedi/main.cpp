// comedi-emu: one emulated USB digital I/O board on the USB/IP host
// controller, for the test VM's shell suites (board.h).
//
//   comedi-emu <usb6501|k8061> [--port N] [--wire GROUP=GROUP]...
//              [--inputs GROUP=HEX]... [--driven GROUP=DIR:LATCH]...
//              [--stuck GROUP:BIT=LEVEL]... [--short GROUP:BIT,BIT...]
//              [--serial TEXT] [--trace FILE] [--requests FILE] [--remote]
//              [--unplug-after N]
//
// Groups: P0, P1, P2 (USB-6501) or DI, DO (K8061). --driven starts a
// USB-6501 port with those directions (1 = output) and levels, as an earlier
// user would have left it; on the K8061 it sets DO's levels. --stuck and
// --short put a fault on the cable into a group: its pin BIT stuck at
// LEVEL (0 or 1), or its pins shorted, each low where any of them is. Prints "ready
// <USB device> <comedi device>" once the kernel's driver has the board (with
// --remote, "ready <USB device> -" once the kernel has configured it, for
// another host to import), then serves it until SIGTERM or SIGINT, when it
// unplugs it. The trace gets the pins as the board starts and a line for
// every change of a group's pins, "<group> driven=<hex> pins=<hex>", and at
// the end the transfers since it was ready, "transfers <all> bulk-out <n>
// bulk-in <n>"; SIGUSR1 adds that line at once, and the board goes on. The
// requests file gets every request the driver sent, in hex. With
// --unplug-after, the board answers N requests once ready, and is pulled out
// at the next one, which it never answers; it then waits for SIGTERM.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.h"

namespace
{

namespace vhci = gpio::emu::vhci;

int usage(const char *why)
{
    std::fprintf(stderr,
                 "comedi-emu: %s\nusage: comedi-emu <usb6501|k8061> [--port N] [--wire GROUP=GROUP]... "
                 "[--inputs GROUP=HEX]... [--driven GROUP=DIR:LATCH]... [--stuck GROUP:BIT=LEVEL]... "
                 "[--short GROUP:BIT,BIT...] [--serial TEXT] [--trace FILE] "
                 "[--requests FILE] [--remote] [--unplug-after N]\n",
                 why);
    return 2;
}

// Two hex digits, or false.
bool byteOf(const std::string &text, uint8_t *value)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || v > 0xFF)
        return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

// "5,6": two or more pins of a group, each 0 to 7 once, into a mask.
bool pinsOf(const std::string &text, uint8_t *pins)
{
    uint8_t mask = 0;
    unsigned count = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const char pin = text[i];
        if (pin < '0' || pin > '7' || (i + 1 < text.size() && text[i + 1] != ',') || i + 1 == text.size() - 1)
            return false;
        const auto bit = static_cast<uint8_t>(1U << (pin - '0'));
        if ((mask & bit) != 0)
            return false;
        mask = static_cast<uint8_t>(mask | bit);
        ++count;
    }
    *pins = mask;
    return count >= 2;
}

// The comedi device the driver registered for the board's interface.
std::string comediName(const std::string &usb)
{
    std::string found = "-";
    const std::string folder = "/sys/bus/usb/devices/" + usb + ":1.0/comedi";
    DIR *dir = opendir(folder.c_str());
    for (dirent *entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "comedi", 6) == 0)
            found = entry->d_name;
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

FILE *openLog(const std::string &path, FILE *already)
{
    return already == nullptr ? std::fopen(path.c_str(), "we") : nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    gpio::emu::comedi::Kind kind;
    if (argc < 2 || !gpio::emu::comedi::kindFromName(argv[1], &kind))
        return usage("unknown board");
    unsigned port = 0;
    bool remote = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--remote") == 0)
            remote = true;
        else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            port = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else
            ++i;
    }
    gpio::emu::comedi::Board board(kind, port);
    FILE *trace = nullptr;
    FILE *requests = nullptr;
    for (int i = 2; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--remote") {
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return usage("an option without its value");
        const std::string value = argv[i + 1];
        std::string left;
        std::string right;
        std::string dir;
        std::string latch;
        uint8_t a = 0;
        uint8_t b = 0;
        if (option == "--port") {
            continue;
        } else if (option == "--wire" && vhci::split(value, '=', &left, &right) && board.group(left) >= 0 &&
                   board.group(right) >= 0) {
            board.wire(board.group(left), board.group(right));
        } else if (option == "--inputs" && vhci::split(value, '=', &left, &right) && board.group(left) >= 0 &&
                   byteOf(right, &a)) {
            board.setInputs(board.group(left), a);
        } else if (option == "--driven" && vhci::split(value, '=', &left, &right) && board.group(left) >= 0 &&
                   vhci::split(right, ':', &dir, &latch) && byteOf(dir, &a) && byteOf(latch, &b)) {
            board.setDriven(board.group(left), a, b);
        } else if (option == "--stuck" && vhci::split(value, ':', &left, &right) && board.group(left) >= 0 &&
                   right.size() == 3 && right[0] >= '0' && right[0] <= '7' && right[1] == '=' &&
                   (right[2] == '0' || right[2] == '1')) {
            board.stick(board.group(left), static_cast<unsigned>(right[0] - '0'), right[2] == '1');
        } else if (option == "--short" && vhci::split(value, ':', &left, &right) && board.group(left) >= 0 &&
                   pinsOf(right, &a)) {
            board.shortPins(board.group(left), a);
        } else if (option == "--unplug-after" && !value.empty()) {
            char *end = nullptr;
            const unsigned long count = std::strtoul(value.c_str(), &end, 10);
            if (*end != '\0')
                return usage("--unplug-after takes a count of requests");
            // The serving thread cannot unplug the board it serves: it
            // tells the main thread, which waits for signals.
            board.pullAfter(static_cast<unsigned>(count), [] { kill(getpid(), SIGUSR2); });
        } else if (option == "--serial" && !value.empty()) {
            board.setSerial(value);
        } else if (option == "--trace" || option == "--requests") {
            FILE **log = option == "--trace" ? &trace : &requests;
            *log = openLog(value, *log);
            if (*log == nullptr)
                return usage("cannot write a log, or one given twice");
        } else {
            return usage(vhci::badOption(option, value).c_str());
        }
    }
    if (trace != nullptr) {
        board.onChange(vhci::pinTrace(trace));
    }
    if (requests != nullptr) {
        board.onRequest([requests](const std::string &bytes) {
            std::fprintf(requests, "%s\n", bytes.c_str());
            std::fflush(requests);
        });
    }

    // The signals that end the run, or ask for the counts, are taken here,
    // not by a handler.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    sigaddset(&stop, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::string error;
    if (!board.plug(remote, &error)) {
        std::fprintf(stderr, "comedi-emu: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready %s %s\n", board.usbName().c_str(), remote ? "-" : comediName(board.usbName()).c_str());
    std::fflush(stdout);
    const auto counted = [&] {
        const gpio::emu::comedi::Counts counts = board.counts();
        if (trace != nullptr) {
            std::fprintf(trace, "transfers %u bulk-out %u bulk-in %u\n", counts.total(), counts.bulkOut,
                         counts.bulkIn);
            std::fflush(trace);
        }
    };
    int signal = 0;
    gpio::emu::comedi::Counts atPull;
    bool pulled = false;
    while (sigwait(&stop, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
        if (signal == SIGUSR1) {
            counted();
        } else if (!pulled) {
            atPull = board.counts();
            board.unplug();
            pulled = true;
        }
    }
    if (pulled) {
        if (trace != nullptr)
            std::fprintf(trace, "unplugged after transfers %u bulk-out %u bulk-in %u\n", atPull.total(),
                         atPull.bulkOut, atPull.bulkIn);
    } else {
        counted();
    }
    board.unplug();
    if (trace != nullptr)
        std::fclose(trace);
    if (requests != nullptr)
        std::fclose(requests);
    return 0;
}
