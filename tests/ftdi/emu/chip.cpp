/*
 * Answers USB transfers the way an FTDI chip would. transfer() sorts each one by endpoint into
 * control(), bulkOut() or bulkIn(), which change or read a channel's mode, latches and receive
 * queue. Pin levels are not kept as state: compute() derives them on demand from what the groups
 * drive, the wiring and the pulls, and changed() compares them with the last reported ones to
 * notify the listener. One non-recursive lock guards all this; the three handlers and the pin,
 * count and queue accessors take it, while driven(), compute(), changed(), vendor() and mpsse()
 * rely on their caller holding it.
 */
#include "chip.h"

#include <algorithm>

namespace gpio::emu::ftdi
{

namespace
{

// Matches the bulk endpoint size in configDescriptor(), written there low byte first as 0x00,
// 0x02; change both together.
constexpr size_t kPacket = 512;

// Modem status as a chip with nothing on its serial lines sends it:
// B0 reserved bit set, B1 transmitter empty.
constexpr uint8_t kModem0 = 0x01;
constexpr uint8_t kModem1 = 0x60;

// On chips with two bytes per channel, groups must alternate low and high byte, because
// channelOf() and byteOf() work from the position alone.
struct Model {
    const char *name;
    uint16_t product;
    uint16_t release;
    unsigned channels;
    const char *product_string;
    std::vector<std::string> groups;
};

const Model &model(Kind kind)
{
    // Rows must stay in the order of the Kind enumerators, since the enumerator's value is the
    // index.
    static const Model models[] = {
        {"FT4232H", 0x6011, 0x0800, 4, "Quad RS232-HS", {"ADBUS", "BDBUS", "CDBUS", "DDBUS"}},
        {"FT2232H", 0x6010, 0x0700, 2, "Dual RS232-HS", {"ADBUS", "ACBUS", "BDBUS", "BCBUS"}},
        {"FT232H", 0x6014, 0x0900, 1, "Single RS232-HS", {"ADBUS", "ACBUS"}},
    };
    return models[static_cast<int>(kind)];
}

// Channel and byte (0 low, 1 high) of a group.
unsigned channelOf(Kind kind, int group)
{
    // Group 3 is channel 3 on an FT4232H, but channel 3 / 2 = 1 on an FT2232H, where byteOf()
    // gives 3 % 2 = 1, the high byte BCBUS.
    return kind == Kind::FT4232H ? static_cast<unsigned>(group) : static_cast<unsigned>(group) / 2;
}

unsigned byteOf(Kind kind, int group)
{
    return kind == Kind::FT4232H ? 0 : static_cast<unsigned>(group) % 2;
}

// The group of a channel's low byte.
int lowGroupOf(Kind kind, unsigned channel)
{
    return static_cast<int>(kind == Kind::FT4232H ? channel : channel * 2);
}

} // namespace

// The match is exact and case-sensitive; on failure *kind is left as it was.
bool kindFromName(const std::string &name, Kind *kind)
{
    for (Kind k : {Kind::FT4232H, Kind::FT2232H, Kind::FT232H}) {
        if (name == model(k).name) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// The starting last_ value, nothing driven and all high, is what compute() yields for a fresh chip
// in serial mode with its pull-ups, so no change is reported until something really differs.
Chip::Chip(Kind kind, unsigned port)
    : kind_(kind), port_(port), channels_(model(kind).channels), serial_("EMU" + std::to_string(port)),
      groups_(model(kind).groups), pull_(groups_.size(), 0xFF), wire_(groups_.size(), -1),
      last_(groups_.size(), Pins{0, 0xFF}),
      usb_(port, vhci::Speed::High, {},
           [this](const vhci::Transfer &t, std::vector<uint8_t> *in) { return transfer(t, in); })
{
}

Chip::~Chip()
{
    unplug();
}

// The result -1 must not be passed on to pins(), setPull() or wire(), which use the group as an
// index directly.
int Chip::group(const std::string &name) const
{
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

Pins Chip::driven(int group) const
{
    const Channel &channel = channel_[channelOf(kind_, group)];
    const unsigned byte = byteOf(kind_, group);
    switch (channel.mode) {
    case 0x01: // asynchronous bit-bang
    case 0x04: // synchronous bit-bang
        // Bit-bang reaches only the channel's low byte; the high group is left undriven.
        return byte == 0 ? Pins{channel.mask, channel.latch[0]} : Pins{0, 0};
    case 0x02:
        return Pins{channel.dir[byte], channel.latch[byte]};
    default: // serial: no pin is a GPIO output
        return Pins{0, 0};
    }
}

// Own outputs win over the wired group's, and the pull fills the rest. If this group drives 0x0F
// with 0x05, the other drives 0x3C with 0x30 and the pull is 0xFF, the parts are 0x05, 0x30 and
// 0xC0, so the levels are 0xF5. The other side is asked through driven(), not compute(), because
// two wired groups would otherwise recurse into each other without end.
Pins Chip::compute(int group) const
{
    const Pins own = driven(group);
    const Pins other =
        wire_[static_cast<size_t>(group)] >= 0 ? driven(wire_[static_cast<size_t>(group)]) : Pins{0, 0};
    const uint8_t free = static_cast<uint8_t>(~own.driven & ~other.driven);
    const uint8_t levels =
        static_cast<uint8_t>((own.driven & own.levels) | (~own.driven & other.driven & other.levels) |
                             (free & pull_[static_cast<size_t>(group)]));
    return Pins{own.driven, levels};
}

Pins Chip::pins(int group) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return compute(group);
}

void Chip::setPull(int group, uint8_t levels)
{
    std::lock_guard<std::mutex> hold(lock_);
    pull_[static_cast<size_t>(group)] = levels;
    changed();
}

void Chip::wire(int a, int b)
{
    std::lock_guard<std::mutex> hold(lock_);
    wire_[static_cast<size_t>(a)] = b;
    wire_[static_cast<size_t>(b)] = a;
    changed();
}

Counts Chip::counts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
}

void Chip::resetCounts()
{
    std::lock_guard<std::mutex> hold(lock_);
    counts_ = Counts{};
}

// The bytes go behind those already waiting, and ahead of any reply the chip queues later.
void Chip::queueReceive(unsigned channel, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    channel_[channel].rx.insert(channel_[channel].rx.end(), bytes.begin(), bytes.end());
}

uint8_t Chip::mode(unsigned channel) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return channel_[channel].mode;
}

// Setting the callback does not report the present state. It runs under the lock, so it must not
// call back into pins(), setPull() or any other method that takes the lock: that would deadlock.
void Chip::onChange(std::function<void(const std::string &, Pins)> callback)
{
    std::lock_guard<std::mutex> hold(lock_);
    onChange_ = std::move(callback);
}

// Goes over every group, not just the one touched, because a new output also alters the levels of
// the group wired to it.
void Chip::changed()
{
    for (size_t g = 0; g < groups_.size(); ++g) {
        const Pins now = compute(static_cast<int>(g));
        if (!(now == last_[g])) {
            last_[g] = now;
            if (onChange_)
                onChange_(groups_[g], now);
        }
    }
}

std::vector<uint8_t> Chip::configDescriptor() const
{
    // The total must equal the bytes built below: one 9-byte header, then 23 per channel, so four
    // channels give 9 + 4 * 23 = 101.
    const size_t total = 9 + channels_ * (9 + 7 + 7);
    std::vector<uint8_t> d = {9,
                              2,
                              static_cast<uint8_t>(total),
                              static_cast<uint8_t>(total >> 8),
                              static_cast<uint8_t>(channels_),
                              1,
                              0,
                              0x80,
                              0x32};
    for (unsigned i = 0; i < channels_; ++i) {
        const uint8_t interface[] = {9, 4, static_cast<uint8_t>(i), 0, 2, 0xFF, 0xFF, 0xFF, 2};
        // Channel 1 gets IN endpoint 0x83 and OUT endpoint 0x04; transfer() relies on this
        // numbering to find the channel again.
        const uint8_t in[] = {7, 5, static_cast<uint8_t>(0x81 + 2 * i), 2, 0x00, 0x02, 0};
        const uint8_t out[] = {7, 5, static_cast<uint8_t>(0x02 + 2 * i), 2, 0x00, 0x02, 0};
        d.insert(d.end(), std::begin(interface), std::end(interface));
        d.insert(d.end(), std::begin(in), std::end(in));
        d.insert(d.end(), std::begin(out), std::end(out));
    }
    return d;
}

vhci::Descriptors Chip::descriptors() const
{
    // Keys hold the descriptor type in the high byte and the index in the low one. The device
    // descriptor's 1, 2, 3 name the strings 0x0301 to 0x0303.
    const Model &m = model(kind_);
    return {
        {0x0100,
         {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, static_cast<uint8_t>(m.product),
          static_cast<uint8_t>(m.product >> 8), static_cast<uint8_t>(m.release),
          static_cast<uint8_t>(m.release >> 8), 1, 2, 3, 1}},
        {0x0200, configDescriptor()},
        {0x0300, {4, 3, 0x09, 0x04}},
        {0x0301, vhci::stringDescriptor("FTDI")},
        {0x0302, vhci::stringDescriptor(m.product_string)},
        {0x0303, vhci::stringDescriptor(serial_)},
    };
}

// Returning false makes transfer() stall the request; it has been counted all the same.
bool Chip::vendor(const uint8_t setup[8], std::vector<uint8_t> *in)
{
    const uint8_t request = setup[1];
    const uint16_t value = vhci::le16(setup + 2);
    // wIndex: the channel, 1 to 4, in the low byte; 0 means A.
    unsigned index = vhci::le16(setup + 4) & 0xFF;
    index = index == 0 ? 0 : index - 1;
    ++counts_.control;
    // Must come before the channel check, since wIndex is a word address here: word 64 would
    // become index 63 and be refused.
    if (request == 0x90) { // read EEPROM (wIndex: the word): blank
        *in = {0xFF, 0xFF};
        return true;
    }
    if (index >= channels_)
        return false;
    Channel &channel = channel_[index];
    switch (request) {
    case 0x00: // reset; 1 and 2 purge RX or TX
        // A purge of TX has nothing to drop, as bulkOut() uses up its data at once. Mode, latches
        // and directions survive a reset.
        if (value == 0 || value == 1)
            channel.rx.clear();
        return value <= 2;
    case 0x01: // modem control
    case 0x02: // flow control
    case 0x03: // baud rate
    case 0x04: // data characteristics
    case 0x06: // event character
    case 0x07: // error character
        return true;
    case 0x05: // modem status
        *in = {kModem0, kModem1};
        return true;
    case 0x09: // set latency timer
        channel.latency = static_cast<uint8_t>(value);
        return true;
    case 0x0A: // get latency timer
        *in = {channel.latency};
        return true;
    case 0x0B: { // set bit mode: wValue = mode << 8 | direction mask
        // A wValue of 0x020B asks for mode 0x02 with mask 0x0B. A refused mode leaves the channel
        // unchanged.
        const uint8_t mode = static_cast<uint8_t>(value >> 8);
        // MPSSE: channels A and B of an FT4232H, every channel of the others.
        const bool mpsseHere = kind_ != Kind::FT4232H || index < 2;
        if (mode != 0x00 && mode != 0x01 && mode != 0x04 && !(mode == 0x02 && mpsseHere))
            return false;
        channel.mode = mode;
        channel.mask = static_cast<uint8_t>(value);
        // Only the directions are cleared; the latches keep their values, which show again once a
        // direction makes the pins outputs.
        if (mode == 0x02 || mode == 0x00) {
            // Entering or leaving the MPSSE, every pin starts as an input.
            channel.dir[0] = channel.dir[1] = 0;
        }
        changed();
        return true;
    }
    case 0x0C: // read pins: the channel's low byte
        *in = {compute(lowGroupOf(kind_, index)).levels};
        return true;
    default:
        return false;
    }
}

bool Chip::control(const uint8_t setup[8], std::vector<uint8_t> *in)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Bits 5 and 6 of the request type select vendor requests; other types that get here are
    // refused.
    return (setup[0] & 0x60) == 0x40 && vendor(setup, in);
}

// Commands run in order, so a read sees the sets before it in the same transfer. With pull-ups and
// no wiring, 0x80 0x05 0x0F drives the low four pins to 0x05, and a following 0x81 queues 0xF5.
void Chip::mpsse(Channel &channel, unsigned index, const std::vector<uint8_t> &data)
{
    const int low = lowGroupOf(kind_, index);
    for (size_t i = 0; i < data.size();) {
        const uint8_t op = data[i];
        const size_t left = data.size() - i - 1;
        if ((op == 0x80 || op == 0x82) && left >= 2) {
            const unsigned byte = op == 0x80 ? 0 : 1;
            channel.latch[byte] = data[i + 1];
            channel.dir[byte] = data[i + 2];
            i += 3;
            changed();
        } else if (op == 0x81 || op == 0x83) {
            channel.rx.push_back(compute(low + (op == 0x81 ? 0 : 1)).levels);
            i += 1;
        } else if (op == 0x86 && left >= 2) { // clock divisor
            i += 3;
        } else if (op == 0x84 || op == 0x85 || op == 0x87 || (op >= 0x8A && op <= 0x8D) || op == 0x96 ||
                   op == 0x97) { // loopback, send immediate, clock and phase settings
            i += 1;
        } else {
            channel.rx.push_back(0xFA);
            channel.rx.push_back(op);
            // Only the opcode is skipped, so the byte after it is taken as the next command.
            i += 1;
        }
    }
}

bool Chip::bulkOut(unsigned index, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::mutex> hold(lock_);
    Channel &channel = channel_[index];
    ++counts_.bulkOut;
    switch (channel.mode) {
    case 0x01:
    case 0x04:
        // Bytes are applied one at a time so that the listener sees each step: 0x01 then 0x00
        // shows as a pulse, not just as the final level.
        for (uint8_t byte : data) {
            channel.latch[0] = byte;
            changed();
            // Synchronous bit-bang reads the pins as each byte goes out.
            if (channel.mode == 0x04)
                channel.rx.push_back(compute(lowGroupOf(kind_, index)).levels);
        }
        break;
    case 0x02:
        mpsse(channel, index, data);
        break;
    default: // serial: sent on TXD, with nothing to receive it
        break;
    }
    return true;
}

void Chip::bulkIn(unsigned index, uint32_t length, std::vector<uint8_t> *in)
{
    std::lock_guard<std::mutex> hold(lock_);
    Channel &channel = channel_[index];
    ++counts_.bulkIn;
    // One packet: the status bytes, then what has come in.
    const size_t room = std::min<size_t>(length, kPacket);
    if (room < 2)
        return;
    in->push_back(kModem0);
    in->push_back(kModem1);
    // What does not fit stays queued: with 600 bytes waiting and a length of 512, 510 go out and
    // 90 remain. An empty queue still yields the two status bytes.
    const size_t n = std::min(channel.rx.size(), room - 2);
    in->insert(in->end(), channel.rx.begin(), channel.rx.begin() + static_cast<std::ptrdiff_t>(n));
    channel.rx.erase(channel.rx.begin(), channel.rx.begin() + static_cast<std::ptrdiff_t>(n));
}

vhci::Answer Chip::transfer(const vhci::Transfer &transfer, std::vector<uint8_t> *in)
{
    const unsigned ep = transfer.endpoint;
    // Endpoints 1 and 2 belong to channel 0, 3 and 4 to channel 1, and so on. An OUT transfer to
    // endpoint 4 gives (4 - 1) / 2 = 1 and matches 2 + 2 * 1; one to endpoint 3 matches nothing
    // and stalls.
    const unsigned channel = ep >= 1 ? (ep - 1) / 2 : 0;
    bool ok = false;
    if (ep == 0) {
        ok = control(transfer.setup, in);
    } else if (channel < channels_ && !transfer.in && ep == 2 + 2 * channel) {
        ok = bulkOut(channel, transfer.out);
    } else if (channel < channels_ && transfer.in && ep == 1 + 2 * channel) {
        bulkIn(channel, transfer.length, in);
        ok = true;
    }
    return ok ? vhci::Answer::Done : vhci::Answer::Stall;
}

bool Chip::plug(std::string *error)
{
    usb_.setDescriptors(descriptors()); // with the serial number set by now
    // If the wait fails, the device is still plugged in until unplug() is called.
    return usb_.plug(error) && waitConfigured(error);
}

bool Chip::waitConfigured(std::string *error)
{
    const std::string devices = "/sys/bus/usb/devices/";
    const bool serialDriver = vhci::exists("/sys/bus/usb/drivers/ftdi_sio");
    const bool ready = vhci::waitUntil(
        [&] {
            // Read again on each poll, because the name may still be empty at first; the chip
            // counts as ready only when every channel's interface is there.
            sysfs_ = usb_.usbName();
            bool configured = !sysfs_.empty();
            for (unsigned i = 0; configured && i < channels_; ++i) {
                const std::string interface = devices + sysfs_ + ":1." + std::to_string(i);
                configured =
                    vhci::exists(interface) && (!serialDriver || vhci::exists(interface + "/driver"));
            }
            return configured;
        },
        20);
    if (!ready)
        *error = "the kernel did not configure the chip on port " + std::to_string(port_) +
                 (sysfs_.empty() ? " (no device)" : " (device " + sysfs_ + ")");
    return ready;
}

void Chip::unplug()
{
    usb_.unplug();
    sysfs_.clear();
}

} // namespace gpio::emu::ftdi
