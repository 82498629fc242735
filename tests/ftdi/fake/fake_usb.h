// fake_usb.h - a fake of the FTDI libgpio's boundary (ftdi/usb.h): chips
// on a made-up bus that answer as FTDI's do, record every request and
// command they receive, and fail where a test asks. Linked in place of
// ftdi/usb.cpp, so the library's own code runs unchanged on any host.
#ifndef FTDI_FAKE_USB_H
#define FTDI_FAKE_USB_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace gpio::ftdi::fake
{

struct Chip {
    uint16_t vendor = 0x0403;
    uint16_t product = 0;
    uint16_t release = 0;
    uint8_t bus = 1;
    uint8_t address = 1;
    std::vector<uint8_t> path; // ports from the root hub
    std::string serial;
    bool attached = true;

    // Per channel (A to D): the bit mode, and for each byte of pins (low
    // xDBUS, high xCBUS) the latch, the directions and what undriven pins
    // read.
    uint8_t mode[4] = {};
    uint8_t levels[4][2] = {};
    uint8_t outputs[4][2] = {};
    uint8_t pull[4][2] = {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
    std::vector<uint8_t> pending[4]; // the MPSSE's answers not yet read

    // What the chip received, one entry each, e.g. "open A", "bitmode C 01 ff",
    // "write C 55", "mpsse A 80 00 00", "pins B", "purge A", "close A".
    std::vector<std::string> log;

    // Faults, each for the next time only where it says so.
    int openError[4] = {};      // libftdi's answer to opening that channel
    int probeError = 0;         // libusb's answer to an open of the device
    int failTransfer = 0;       // the libusb error of the next transfer past failAfter more
    int failAfter = 0;          // (LIBUSB_ERROR_NO_DEVICE: the chip is unplugged then)
    int listingsLeft = -1;      // listings that still see the chip before it is unplugged
    bool shortWrite = false;    // the next bulk write takes one byte less
    bool emptyPinRead = false;  // the next bit-bang pin read answers no byte
    std::vector<uint8_t> reply; // the next MPSSE read gets these bytes after the status

    // What a pin group shows: the pins driven, and every pin's level.
    uint8_t driven(int channel, bool high) const;
    uint8_t pins(int channel, bool high) const;
};

// A chip plugged into the fake bus; it stays where it is until reset().
Chip &plug(uint16_t product, uint16_t release, uint8_t bus, std::vector<uint8_t> path,
           const std::string &serial = "");
// Pulled out: no longer listed, and every transfer on it fails as gone.
void unplug(Chip &chip);
// No chip at all, no fault, nothing counted.
void reset();

// The bus as a whole: faults of libusb itself.
struct Bus {
    int initError = 0;
    bool noUsb = false; // no /dev/bus/usb on this machine
};
Bus &bus();

// What the library holds now, of what it took from libusb and libftdi.
struct Held {
    int contexts = 0;
    int lists = 0;
    int handles = 0;
    int channels = 0;
    bool operator==(const Held &other) const
    {
        return contexts == other.contexts && lists == other.lists && handles == other.handles &&
               channels == other.channels;
    }
};
Held held();

} // namespace gpio::ftdi::fake

#endif
