// An emulated FTDI chip on the USB/IP virtual host controller (vhci-hcd), a
// test fixture: the kernel enumerates it as a real high-speed device, and
// libusb and libftdi drive it as they would the chip.
//
// It models what the library and the kernel's serial driver use, as FTDI's
// datasheets and application notes describe it: the descriptors, the
// vendor requests (reset, baud rate and line settings, modem status,
// latency timer, bit mode, read pins, EEPROM reads of a blank EEPROM), the
// bulk endpoints with two modem-status bytes before every reply,
// asynchronous and synchronous bit-bang and the MPSSE's GPIO commands
// (AN_108: set and get the low and high byte, send immediate; any command
// it does not know answers 0xFA and the command).
//
// Pins come in groups of eight, by FTDI's names (ADBUS, ACBUS, ...). What a
// pin shows: what the chip drives on it; else what drives the pin it is
// wired to; else its pull (the chips' internal pull-ups by default).
#ifndef FTDI_EMU_CHIP_H
#define FTDI_EMU_CHIP_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emulator_cli.h"
#include "vhci_device.h"

namespace gpio::emu::ftdi
{

enum class Kind { FT4232H, FT2232H, FT232H };

// A chip by name ("FT4232H"), false if unknown.
bool kindFromName(const std::string &name, Kind *kind);

using Pins = vhci::Pins;

// The vendor requests and bulk transfers the chip has answered: the
// library's traffic, without the kernel's enumeration.
struct Counts {
    unsigned control = 0; // vendor requests
    unsigned bulkOut = 0;
    unsigned bulkIn = 0;
    unsigned total() const { return control + bulkOut + bulkIn; }
};

class Chip
{
  public:
    // port: the host controller's high-speed port, 0 to 7.
    Chip(Kind kind, unsigned port);
    ~Chip(); // unplugs
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    // Plugs the chip in and waits until the kernel has configured it (and
    // bound its serial driver, where that is loaded). False with a reason.
    bool plug(std::string *error);
    // Takes it away, as pulling the cable would.
    void unplug();

    // The groups of this chip, in port order of the library's table.
    const std::vector<std::string> &groups() const { return groups_; }
    int group(const std::string &name) const; // -1 if the chip has none

    Pins pins(int group) const;
    void setPull(int group, uint8_t levels);
    void wire(int a, int b); // pin n of a to pin n of b
    Counts counts() const;
    void resetCounts();
    // Bytes the chip will send before anything else on channel 0-3, as a
    // chip out of step with its host would.
    void queueReceive(unsigned channel, const std::vector<uint8_t> &bytes);
    // The bit mode of channel 0-3 (0 serial, 1 bit-bang, 2 MPSSE, ...).
    uint8_t mode(unsigned channel) const;
    // The device's folder in /sys/bus/usb/devices, once plugged.
    std::string sysfsName() const { return sysfs_; }
    std::string serial() const { return serial_; }
    // Before plug(): the serial number the chip reports (EMU<port> unless set).
    void setSerial(const std::string &serial) { serial_ = serial; }

    // Called, with the chip's lock held, for each group whose pins changed.
    void onChange(std::function<void(const std::string &group, Pins pins)> callback);

  private:
    struct Channel {
        uint8_t mode = 0;
        uint8_t mask = 0;          // bit-bang direction
        uint8_t latch[2] = {0, 0}; // bit-bang uses [0]; MPSSE low and high byte
        uint8_t dir[2] = {0, 0};   // MPSSE directions
        uint8_t latency = 16;
        std::vector<uint8_t> rx; // bytes waiting for a bulk IN
    };

    vhci::Descriptors descriptors() const;
    vhci::Answer transfer(const vhci::Transfer &transfer, std::vector<uint8_t> *in);
    bool control(const uint8_t setup[8], std::vector<uint8_t> *in);
    bool vendor(const uint8_t setup[8], std::vector<uint8_t> *in);
    bool bulkOut(unsigned channel, const std::vector<uint8_t> &data);
    void bulkIn(unsigned channel, uint32_t length, std::vector<uint8_t> *in);
    void mpsse(Channel &channel, unsigned index, const std::vector<uint8_t> &data);
    Pins driven(int group) const; // what the chip itself drives: driven mask, latch
    Pins compute(int group) const;
    void changed();
    std::vector<uint8_t> configDescriptor() const;
    bool waitConfigured(std::string *error);

    Kind kind_;
    unsigned port_;
    unsigned channels_;
    std::string serial_;
    std::vector<std::string> groups_;
    std::string sysfs_;

    mutable std::mutex lock_;
    Channel channel_[4];
    std::vector<uint8_t> pull_;
    std::vector<int> wire_;
    std::vector<Pins> last_;
    Counts counts_;
    std::function<void(const std::string &, Pins)> onChange_;
    vhci::Device usb_; // last: made from the above, and stopped before they go
};

} // namespace gpio::emu::ftdi

#endif
