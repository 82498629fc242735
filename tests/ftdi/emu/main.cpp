// ftdi-emu: one emulated FTDI chip on the USB/IP host controller, for the
// test VM's shell suites.
//
//   ftdi-emu <chip> [--port N] [--wire GROUP=GROUP]... [--pull GROUP=HEX]...
//            [--serial TEXT] [--trace FILE]
//
// <chip> is FT4232H, FT2232H or FT232H; groups are FTDI's pin names (ADBUS,
// BDBUS, ...). Prints "ready <device>" once the kernel has configured the
// chip, then serves it until SIGTERM or SIGINT, when it unplugs it. The
// trace gets a line for every change of a group's pins, "<group> driven=<hex>
// pins=<hex>", and at the end the library's transfers, "transfers <all>
// control <n> bulk-out <n> bulk-in <n>".
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chip.h"

namespace
{

int usage(const char *why)
{
    std::fprintf(stderr,
                 "ftdi-emu: %s\nusage: ftdi-emu <FT4232H|FT2232H|FT232H> [--port N] "
                 "[--wire GROUP=GROUP]... [--pull GROUP=HEX]... [--serial TEXT] [--trace FILE]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    gpio::emu::ftdi::Kind kind;
    if (argc < 2 || !gpio::emu::ftdi::kindFromName(argv[1], &kind))
        return usage("unknown chip");
    unsigned port = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
            if (port > 7)
                return usage("the high-speed ports are 0 to 7");
        }
    }
    gpio::emu::ftdi::Chip chip(kind, port);
    FILE *trace = nullptr;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage("an option without its value");
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        std::string left;
        std::string right;
        if (option == "--port") {
            continue;
        } else if (option == "--wire" && gpio::emu::vhci::split(value, '=', &left, &right) &&
                   chip.group(left) >= 0 && chip.group(right) >= 0) {
            chip.wire(chip.group(left), chip.group(right));
        } else if (option == "--pull" && gpio::emu::vhci::split(value, '=', &left, &right) &&
                   chip.group(left) >= 0) {
            chip.setPull(chip.group(left), static_cast<uint8_t>(std::strtoul(right.c_str(), nullptr, 16)));
        } else if (option == "--serial" && !value.empty()) {
            chip.setSerial(value);
        } else if (option == "--trace" && trace == nullptr) {
            trace = std::fopen(value.c_str(), "we");
            if (trace == nullptr)
                return usage("cannot write the trace");
        } else {
            return usage(gpio::emu::vhci::badOption(option, value).c_str());
        }
    }
    if (trace != nullptr) {
        chip.onChange(gpio::emu::vhci::pinTrace(trace));
    }

    // The signals that end the run are taken here, not by a handler.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::string error;
    if (!chip.plug(&error)) {
        std::fprintf(stderr, "ftdi-emu: %s\n", error.c_str());
        return 1;
    }
    if (trace != nullptr)
        std::fflush(trace);
    chip.resetCounts(); // the kernel's serial driver is no part of the library's figures
    std::printf("ready %s\n", chip.sysfsName().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    const gpio::emu::ftdi::Counts counts = chip.counts();
    chip.unplug();
    if (trace != nullptr) {
        std::fprintf(trace, "transfers %u control %u bulk-out %u bulk-in %u\n", counts.total(),
                     counts.control, counts.bulkOut, counts.bulkIn);
        std::fclose(trace);
    }
    return 0;
}
