// Emulated USB digital I/O boards on the USB/IP virtual host controller
// (vhci-hcd), test fixtures for the kernel's comedi drivers: the kernel
// enumerates the board, its own driver binds to it through the real USB
// stack and registers a comedi device, and every request that driver
// sends reaches the board here.
//
// Two boards, as their drivers' sources describe them:
//  - the National Instruments USB-6501 (ni_usb6501): 24 lines in three
//    ports P0-P2, each line an input or an output. Every command is a bulk
//    request out and a bulk response in; READ_PORT, WRITE_PORT and
//    SET_PORT_DIR are the ones the driver's digital subdevice sends.
//  - the Velleman K8061 (vmk80xx): 8 digital inputs DI and 8 outputs DO, in
//    separate subdevices. Every command is a 64-byte bulk packet out, its
//    first byte the command, and a 64-byte packet in; the driver reads DI,
//    writes DO and reads DO back.
//
// Pins come in groups of eight (P0, P1, P2; DI, DO). What a pin shows: what
// the board drives on it; else what drives the pin it is wired to; else
// what the outside world puts there (--inputs, 0 by default). A faulty
// cable changes what comes in from outside on the pins the board does not
// drive: a pin stuck at a level, or pins shorted together, each of them
// low where any of them is (a wired AND: the low one wins).
#ifndef COMEDI_EMU_BOARD_H
#define COMEDI_EMU_BOARD_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emulator_cli.h"
#include "vhci_device.h"

namespace gpio::emu::comedi
{

enum class Kind { NiUsb6501, K8061 };

// A board by name ("usb6501", "k8061"), false if unknown.
bool kindFromName(const std::string &name, Kind *kind);

using Pins = gpio::emu::vhci::Pins;

// The bulk transfers the board has answered since plug() returned: the
// traffic of whatever drove it, without the kernel's enumeration.
struct Counts {
    unsigned bulkOut = 0;
    unsigned bulkIn = 0;
    unsigned total() const { return bulkOut + bulkIn; }
};

class Board
{
  public:
    // port: the host controller's high-speed port (vhci_device.h).
    Board(Kind kind, unsigned port);
    ~Board(); // unplugs
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // The group's index by name ("P1"), or -1.
    int group(const std::string &name) const;
    // Before plug(): what the board drives, as a board left by an earlier
    // user would (USB-6501 only: DO is the K8061's outputs, always driven).
    void setDriven(int group, uint8_t driven, uint8_t latch);
    // Before plug(): pins of group `to`, where not driven, show group
    // `from`'s pins.
    void wire(int to, int from);
    // What the outside world puts on the group's pins.
    void setInputs(int group, uint8_t levels);
    // Before plug(): a fault of the cable into the group: pin `bit` stuck
    // high or low; the pins of `pins` shorted together.
    void stick(int group, unsigned bit, bool high);
    void shortPins(int group, uint8_t pins);
    void setSerial(const std::string &serial) { serial_ = serial; }
    // Called with every change of a group's pins, and once per group at
    // plug().
    void onChange(std::function<void(const std::string &, Pins)> callback)
    {
        onChange_ = std::move(callback);
    }
    // From plug() on, request `count` + 1 is held unanswered and `pulled`
    // is called (on the serving thread), for its owner to unplug the board
    // as a cable pulled in the middle of a run would.
    void pullAfter(unsigned count, std::function<void()> pulled)
    {
        pullAfter_ = count;
        pulled_ = std::move(pulled);
    }
    // Called with every request the driver sent, as hex bytes.
    void onRequest(std::function<void(const std::string &)> callback) { onRequest_ = std::move(callback); }

    // Plugs the board in and waits until the kernel's driver has bound to
    // it (or, with remote, only until the kernel has configured it: the
    // board is for another host). False with a reason.
    bool plug(bool remote, std::string *error);
    void unplug();
    // The board's USB device ("3-1"), "" when unplugged.
    const std::string &usbName() const { return usbName_; }
    Counts counts() const;

  private:
    gpio::emu::vhci::Answer handle(const gpio::emu::vhci::Transfer &transfer, std::vector<uint8_t> *in);
    // The answer to one request, into reply_; false for a request the
    // board does not know.
    bool usb6501(const std::vector<uint8_t> &request);
    void k8061(const std::vector<uint8_t> &request);
    Pins compute(int group) const;
    // Tells onChange about every group whose pins changed, or with all
    // about every group.
    void report(bool all = false);
    gpio::emu::vhci::Descriptors descriptors() const;

    Kind kind_;
    unsigned port_;
    std::vector<std::string> names_;
    std::vector<uint8_t> driven_;  // per group: direction, 1 = output
    std::vector<uint8_t> latch_;   // per group: what its outputs drive
    std::vector<uint8_t> inputs_;  // per group: the outside world
    std::vector<int> wires_;       // per group: the group it reads, or -1
    std::vector<uint8_t> stuck_;   // per group: pins stuck at a level
    std::vector<uint8_t> stuckAt_; // per group: that level
    std::vector<uint8_t> shorted_; // per group: pins shorted together
    std::vector<Pins> last_;
    std::string serial_ = "EMU";
    std::vector<uint8_t> reply_; // the response the next bulk in takes
    bool replyReady_ = false;
    std::function<void(const std::string &, Pins)> onChange_;
    std::function<void(const std::string &)> onRequest_;
    unsigned pullAfter_ = ~0U;
    std::function<void()> pulled_;
    mutable std::mutex mutex_;
    Counts counts_;
    bool counting_ = false;
    std::string usbName_;
    gpio::emu::vhci::Device usb_;
};

} // namespace gpio::emu::comedi

#endif
