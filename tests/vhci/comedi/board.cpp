/*
 * Answers the bulk traffic of two emulated digital I/O boards and works out what their pins show.
 * A bulk-out transfer reaches handle(), which passes the request to usb6501() or k8061(); these
 * change the drive state and leave a response in reply_ for the next bulk-in transfer. After each
 * accepted request, and when outside inputs change, report() recomputes the pins through compute()
 * and tells the owner about groups that differ. The request path, setInputs() and counts() share
 * state under mutex_, while the wiring, fault and starting-level setters take no lock and so
 * belong before plug().
 */
#include "board.h"

#include <cstdio>

namespace gpio::emu::comedi
{

namespace
{

constexpr uint8_t kBulkSize = 64; // both boards' bulk endpoints, at full speed

// The USB-6501's packets (ni_usb6501.c): a 4-byte packet header (00 01 00
// <length>), a 4-byte data header (00 <length - 4> 01 <command>), then 02 10
// 00 00 in a port request and 00 00 00 02 in every response.
constexpr uint8_t kReadPort = 0x0E;
constexpr uint8_t kWritePort = 0x0F;
constexpr uint8_t kSetPortDir = 0x12;
constexpr uint8_t kStartCounter = 0x09;
constexpr uint8_t kStopCounter = 0x0C;
constexpr uint8_t kPortRequest = 0x10;
constexpr uint8_t kCounterRequest = 0x20;
// The lengths follow the header rule above: 0x0C is the 12 bytes of the whole packet, 0x08 is 12
// less the 4-byte packet header.
const std::vector<uint8_t> kGenericResponse = {0x00, 0x01, 0x00, 0x0C, 0x00, 0x08,
                                               0x01, 0x00, 0x00, 0x00, 0x00, 0x02};

// The K8061's commands (vmk80xx.c) that touch its digital lines.
constexpr uint8_t kReadInputs = 0x05;
constexpr uint8_t kWriteOutputs = 0x06;
constexpr uint8_t kReadOutputs = 0x0E;

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02x", text.empty() ? "" : " ", b);
        text += byte;
    }
    return text;
}

} // namespace

// On an unknown name *kind is left as it was.
bool kindFromName(const std::string &name, Kind *kind)
{
    if (name == "usb6501")
        *kind = Kind::NiUsb6501;
    else if (name == "k8061")
        *kind = Kind::K8061;
    else
        return false;
    return true;
}

// The handler captures this, so the board must stay at one address; usb_ is the last member
// declared, so it is built after the state the handler uses and destroyed before it. Its
// descriptors are empty until plug(), since setSerial() may still change them.
Board::Board(Kind kind, unsigned port)
    : kind_(kind), port_(port), usb_(port, gpio::emu::vhci::Speed::Full, {},
                                     [this](const gpio::emu::vhci::Transfer &transfer,
                                            std::vector<uint8_t> *in) { return handle(transfer, in); })
{
    if (kind_ == Kind::NiUsb6501)
        names_ = {"P0", "P1", "P2"};
    else
        names_ = {"DI", "DO"};
    const size_t groups = names_.size();
    driven_.assign(groups, 0);
    latch_.assign(groups, 0);
    inputs_.assign(groups, 0);
    wires_.assign(groups, -1);
    stuck_.assign(groups, 0);
    stuckAt_.assign(groups, 0);
    shorted_.assign(groups, 0);
    last_.assign(groups, Pins{0, 0});
    // DO is output only: with every bit driven, its pins show exactly its latch.
    if (kind_ == Kind::K8061)
        driven_[1] = 0xFF;
}

Board::~Board()
{
    unplug();
}

int Board::group(const std::string &name) const
{
    for (size_t g = 0; g < names_.size(); ++g) {
        if (names_[g] == name)
            return static_cast<int>(g);
    }
    return -1;
}

// For the K8061 the direction is ignored, so DI stays undriven and DO fully driven; only the latch
// is taken.
void Board::setDriven(int group, uint8_t driven, uint8_t latch)
{
    if (kind_ == Kind::NiUsb6501)
        driven_[group] = driven;
    latch_[group] = latch;
}

void Board::wire(int to, int from)
{
    wires_[to] = from;
}

// Bit 3 gives the mask 0x08. Calls for different bits add up, and a later call for the same bit
// replaces its level. The bit must be 0 to 7, as a higher one yields an empty mask.
void Board::stick(int group, unsigned bit, bool high)
{
    const auto pin = static_cast<uint8_t>(1U << bit);
    stuck_[group] = static_cast<uint8_t>(stuck_[group] | pin);
    stuckAt_[group] = static_cast<uint8_t>(high ? stuckAt_[group] | pin : stuckAt_[group] & ~pin);
}

// Replaces any earlier short of the group, so a group has one set of shorted pins; 0 means none.
void Board::shortPins(int group, uint8_t pins)
{
    shorted_[group] = pins;
}

void Board::setInputs(int group, uint8_t levels)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    inputs_[group] = levels;
    report();
}

// Wired pins follow the source's latch only where the source drives them; elsewhere this group's
// own inputs count. With the source driving 0x0F at 0x05 and inputs 0xF0, outside is 0xF5. A short
// of 0x03 finds pin 1 low and pulls pin 0 down too, giving 0xF4; pin 0 stuck high then makes it
// 0xF5. Pins the group drives itself ignore all of this and show its latch.
Pins Board::compute(int group) const
{
    const uint8_t driven = driven_[group];
    uint8_t outside = inputs_[group];
    const int from = wires_[group];
    if (from >= 0)
        outside = static_cast<uint8_t>((latch_[from] & driven_[from]) | (outside & ~driven_[from]));
    // The cable's faults, short first: a stuck pin of a short holds it.
    const uint8_t shorted = shorted_[group];
    if ((outside & shorted) != shorted)
        outside = static_cast<uint8_t>(outside & ~shorted);
    outside = static_cast<uint8_t>((outside & ~stuck_[group]) | (stuckAt_[group] & stuck_[group]));
    return {driven, static_cast<uint8_t>((latch_[group] & driven) | (outside & ~driven))};
}

// Runs with mutex_ held, and so does the callback: it must not call setInputs() or counts(), which
// would lock the same mutex again. Writing a latch value that is already there reports nothing.
void Board::report(bool all)
{
    for (size_t g = 0; g < names_.size(); ++g) {
        const Pins now = compute(static_cast<int>(g));
        if (all || !(now == last_[g])) {
            last_[g] = now;
            if (onChange_)
                onChange_(names_[g], now);
        }
    }
}

bool Board::usb6501(const std::vector<uint8_t> &request)
{
    // At least 12 bytes are needed before the header fields can be read. Both length bytes must
    // agree with the real size: a 20-byte WRITE_PORT carries 0x14 and 0x10.
    const size_t size = request.size();
    if (size < 12 || request[0] != 0x00 || request[1] != 0x01 || request[2] != 0x00 || request[3] != size ||
        request[4] != 0x00 || request[5] != size - 4 || request[6] != 0x01 || request[8] != 0x02 ||
        request[10] != 0x00 || request[11] != 0x00)
        return false;
    const uint8_t command = request[7];
    // The default answer for commands that return no data; the reads below replace it.
    reply_ = kGenericResponse;
    if (request[9] == kPortRequest && size == 0x10 && command == kReadPort && request[14] < 3) {
        reply_ = {0x00, 0x01, 0x00, 0x10, 0x00,
                  0x0C, 0x01, 0x00, 0x00, 0x00,
                  0x00, 0x02, 0x00, 0x03, compute(request[14]).levels,
                  0x00};
        return true;
    }
    // The exact size keeps byte 17 in range, and the port check keeps the index within the three
    // groups.
    if (request[9] == kPortRequest && size == 0x14 && command == kWritePort && request[14] < 3) {
        latch_[request[14]] = request[17];
        return true;
    }
    if (request[9] == kPortRequest && size == 0x18 && command == kSetPortDir) {
        for (int port = 0; port < 3; ++port)
            driven_[port] = request[14 + port];
        return true;
    }
    // The counter: it counts nothing here, and reads as 0 (READ_COUNTER
    // and WRITE_COUNTER share READ_PORT's and WRITE_PORT's codes).
    if (request[9] == kCounterRequest && size == 0x0C && command == kReadPort) {
        reply_ = {0x00, 0x01, 0x00, 0x10, 0x00, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0};
        return true;
    }
    // These need only the generic response already in reply_. Anything else is unknown, and
    // handle() stalls it.
    return request[9] == kCounterRequest &&
           (command == kStartCounter || command == kStopCounter || command == kWritePort);
}

// The request must not be empty, which handle() checks first. Every command gets a full 64-byte
// response that starts with the command's own byte.
void Board::k8061(const std::vector<uint8_t> &request)
{
    reply_.assign(kBulkSize, 0);
    reply_[0] = request[0];
    switch (request[0]) {
    case kReadInputs:
        reply_[1] = compute(0).levels;
        break;
    case kWriteOutputs:
        latch_[1] = request.size() > 1 ? request[1] : 0;
        break;
    case kReadOutputs:
        reply_[1] = latch_[1];
        break;
    default: // analog, counter, PWM: nothing to show, all zero
        break;
    }
}

gpio::emu::vhci::Answer Board::handle(const gpio::emu::vhci::Transfer &transfer, std::vector<uint8_t> *in)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (transfer.endpoint != 1)
        return gpio::emu::vhci::Answer::Stall;
    if (!transfer.in) {
        // With pullAfter_ at 3, requests 1 to 3 are answered and the fourth is held. The count
        // stops there, so later requests are held as well, but pulled_ is cleared and runs once.
        // It is called with mutex_ held.
        if (counting_ && counts_.bulkOut == pullAfter_) {
            if (pulled_)
                pulled_();
            pulled_ = nullptr;
            return gpio::emu::vhci::Answer::Pending;
        }
        if (counting_)
            ++counts_.bulkOut;
        if (onRequest_)
            onRequest_(hex(transfer.out));
        // A new request discards a response nobody has read, and a stalled one leaves nothing to
        // read.
        replyReady_ = false;
        if (transfer.out.empty())
            return gpio::emu::vhci::Answer::Stall;
        if (kind_ == Kind::NiUsb6501) {
            if (!usb6501(transfer.out))
                return gpio::emu::vhci::Answer::Stall;
        } else {
            k8061(transfer.out);
        }
        replyReady_ = true;
        report();
        return gpio::emu::vhci::Answer::Done;
    }
    // A response is read once, after its request; the driver gives up on
    // a read that has none (it times out and takes it back).
    if (!replyReady_)
        return gpio::emu::vhci::Answer::Pending;
    if (counting_)
        ++counts_.bulkIn;
    *in = reply_;
    replyReady_ = false;
    return gpio::emu::vhci::Answer::Done;
}

gpio::emu::vhci::Descriptors Board::descriptors() const
{
    const bool ni = kind_ == Kind::NiUsb6501;
    // The IDs go into the device descriptor low byte first: 0x3923 becomes 0x23, 0x39.
    const uint16_t vendor = ni ? 0x3923 : 0x10CF;
    const uint16_t product = ni ? 0x718A : 0x8061;
    // Each key holds the descriptor type in its high byte and the index in its low byte, so 0x0302
    // is string 2. The configuration's total length, 32, is 9 + 9 + 7 + 7 and must follow any
    // change to its parts.
    return {
        {0x0100,
         {18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8),
          static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8), 0x00, 0x01, 1, 2, 3, 1}},
        // One interface, a bulk IN and a bulk OUT endpoint; the K8061's
        // driver takes the OUT endpoint's bInterval as its timeout, and 0
        // is none.
        {0x0200, {9, 2, 32,   0, 1,         1,    0,    0x80, 0x32, // configuration
                  9, 4, 0,    0, 2,         0xFF, 0x00, 0x00, 0,    // interface
                  7, 5, 0x81, 2, kBulkSize, 0,    0,                // bulk IN 1
                  7, 5, 0x01, 2, kBulkSize, 0,    0}},              // bulk OUT 1
        {0x0300, {4, 3, 0x09, 0x04}},
        {0x0301, gpio::emu::vhci::stringDescriptor(ni ? "National Instruments" : "Velleman")},
        {0x0302, gpio::emu::vhci::stringDescriptor(ni ? "USB-6501" : "K8061")},
        {0x0303, gpio::emu::vhci::stringDescriptor(serial_)},
    };
}

bool Board::plug(bool remote, std::string *error)
{
    {
        // Reported before the device appears, so the owner sees the starting pins ahead of any
        // change a request makes. The lock is released before the wait below, because handle()
        // needs it to answer the driver meanwhile.
        const std::lock_guard<std::mutex> lock(mutex_);
        report(true); // the pins as the board starts
    }
    usb_.setDescriptors(descriptors());
    if (!usb_.plug(error))
        return false;
    const bool ready = gpio::emu::vhci::waitUntil(
        [&] {
            usbName_ = usb_.usbName();
            const std::string interface = "/sys/bus/usb/devices/" + usbName_ + ":1.0";
            return !usbName_.empty() && gpio::emu::vhci::exists(interface) &&
                   (remote || gpio::emu::vhci::exists(interface + "/driver"));
        },
        30);
    if (!ready) {
        *error = "the kernel did not bind a driver to the board on port " + std::to_string(port_) +
                 (usbName_.empty() ? " (no device)" : " (device " + usbName_ + ")");
        return false;
    }
    // Counting starts only now, which leaves out what the driver sent while binding; pullAfter_ is
    // measured from here too.
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_ = Counts{};
    counting_ = true;
    return true;
}

void Board::unplug()
{
    usb_.unplug();
    usbName_.clear();
}

Counts Board::counts() const
{
    // Copied under the lock, so both counters come from the same moment.
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

} // namespace gpio::emu::comedi
