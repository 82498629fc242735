// What the emulated devices on the USB/IP host controller share beyond the
// plumbing (ftdi-emu, comedi-emu): their pins as they report them, and
// pieces of their command lines.
#ifndef VHCI_EMULATOR_CLI_H
#define VHCI_EMULATOR_CLI_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace gpio::emu::vhci
{

// A group of eight pins.
struct Pins {
    uint8_t driven; // pins the device drives
    uint8_t levels; // what every pin shows
    bool operator==(const Pins &other) const { return driven == other.driven && levels == other.levels; }
};

// A change of a group's pins as a trace line, "<group> driven=<hex>
// pins=<hex>", flushed: the trace is read while the device runs, to follow
// a run.
inline std::function<void(const std::string &, Pins)> pinTrace(FILE *trace)
{
    return [trace](const std::string &group, Pins pins) {
        std::fprintf(trace, "%s driven=%02x pins=%02x\n", group.c_str(), pins.driven, pins.levels);
        std::fflush(trace);
    };
}

// "LEFT<at>RIGHT" into its two sides; false without <at>.
inline bool split(const std::string &arg, char at, std::string *left, std::string *right)
{
    const size_t sep = arg.find(at);
    if (sep == std::string::npos)
        return false;
    *left = arg.substr(0, sep);
    *right = arg.substr(sep + 1);
    return true;
}

inline std::string badOption(const std::string &option, const std::string &value)
{
    return "bad option " + option + " " + value;
}

} // namespace gpio::emu::vhci

#endif
