#include "chip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ftdi_emu
{

namespace
{

const char kVhci[] = "/sys/devices/platform/vhci_hcd.0";

// USB/IP (the kernel's Documentation/usb/usbip_protocol.rst): 48-byte
// big-endian headers.
constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr size_t kHeader = 48;
constexpr int kStall = -32; // -EPIPE
constexpr unsigned kHighSpeed = 3;
constexpr size_t kPacket = 512;

// Modem status as a chip with nothing on its serial lines sends it:
// B0 reserved bit set, B1 transmitter empty.
constexpr uint8_t kModem0 = 0x01;
constexpr uint8_t kModem1 = 0x60;

uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Moves all size bytes through read or write, across interruptions.
template <typename Byte, typename Call> bool transferAll(Call call, int fd, Byte *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = call(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t *data, size_t size)
{
    return transferAll(read, fd, data, size);
}

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    return transferAll(write, fd, data, size);
}

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string readWord(const std::string &path)
{
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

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

void addString(std::vector<uint8_t> *in, const std::string &text)
{
    in->push_back(static_cast<uint8_t>(2 + 2 * text.size()));
    in->push_back(3);
    for (char c : text) {
        in->push_back(static_cast<uint8_t>(c));
        in->push_back(0);
    }
}

} // namespace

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

Chip::Chip(Kind kind, unsigned port)
    : kind_(kind), port_(port), channels_(model(kind).channels), serial_("EMU" + std::to_string(port)),
      groups_(model(kind).groups), pull_(groups_.size(), 0xFF), wire_(groups_.size(), -1),
      last_(groups_.size(), Pins{0, 0xFF})
{
}

Chip::~Chip()
{
    unplug();
}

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
        return byte == 0 ? Pins{channel.mask, channel.latch[0]} : Pins{0, 0};
    case 0x02:
        return Pins{channel.dir[byte], channel.latch[byte]};
    default: // serial: no pin is a GPIO output
        return Pins{0, 0};
    }
}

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

void Chip::onChange(std::function<void(const std::string &, Pins)> callback)
{
    std::lock_guard<std::mutex> hold(lock_);
    onChange_ = std::move(callback);
}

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
        const uint8_t in[] = {7, 5, static_cast<uint8_t>(0x81 + 2 * i), 2, 0x00, 0x02, 0};
        const uint8_t out[] = {7, 5, static_cast<uint8_t>(0x02 + 2 * i), 2, 0x00, 0x02, 0};
        d.insert(d.end(), std::begin(interface), std::end(interface));
        d.insert(d.end(), std::begin(in), std::end(in));
        d.insert(d.end(), std::begin(out), std::end(out));
    }
    return d;
}

bool Chip::standard(const uint8_t setup[8], std::vector<uint8_t> *in)
{
    const uint8_t request = setup[1];
    const uint16_t value = le16(setup + 2);
    const Model &m = model(kind_);
    switch (request) {
    case 0x00: // GET_STATUS
        *in = {0, 0};
        return true;
    case 0x01: // CLEAR_FEATURE
    case 0x03: // SET_FEATURE
    case 0x09: // SET_CONFIGURATION
    case 0x0B: // SET_INTERFACE
        return true;
    case 0x08: // GET_CONFIGURATION
        *in = {1};
        return true;
    case 0x0A: // GET_INTERFACE
        *in = {0};
        return true;
    case 0x06: // GET_DESCRIPTOR
        switch (value >> 8) {
        case 1:
            *in = {18,
                   1,
                   0x00,
                   0x02,
                   0,
                   0,
                   0,
                   64,
                   0x03,
                   0x04,
                   static_cast<uint8_t>(m.product),
                   static_cast<uint8_t>(m.product >> 8),
                   static_cast<uint8_t>(m.release),
                   static_cast<uint8_t>(m.release >> 8),
                   1,
                   2,
                   3,
                   1};
            return true;
        case 2:
            *in = configDescriptor();
            return true;
        case 3:
            switch (value & 0xFF) {
            case 0:
                *in = {4, 3, 0x09, 0x04};
                return true;
            case 1:
                addString(in, "FTDI");
                return true;
            case 2:
                addString(in, m.product_string);
                return true;
            case 3:
                addString(in, serial_);
                return true;
            default:
                return false;
            }
        default: // device qualifier, BOS, ...: a USB 2.0 device without them
            return false;
        }
    default:
        return false;
    }
}

bool Chip::vendor(const uint8_t setup[8], std::vector<uint8_t> *in)
{
    const uint8_t request = setup[1];
    const uint16_t value = le16(setup + 2);
    // wIndex: the channel, 1 to 4, in the low byte; 0 means A.
    unsigned index = le16(setup + 4) & 0xFF;
    index = index == 0 ? 0 : index - 1;
    ++counts_.control;
    if (request == 0x90) { // read EEPROM (wIndex: the word): blank
        *in = {0xFF, 0xFF};
        return true;
    }
    if (index >= channels_)
        return false;
    Channel &channel = channel_[index];
    switch (request) {
    case 0x00: // reset; 1 and 2 purge RX or TX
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
        const uint8_t mode = static_cast<uint8_t>(value >> 8);
        // MPSSE: channels A and B of an FT4232H, every channel of the others.
        const bool mpsseHere = kind_ != Kind::FT4232H || index < 2;
        if (mode != 0x00 && mode != 0x01 && mode != 0x04 && !(mode == 0x02 && mpsseHere))
            return false;
        channel.mode = mode;
        channel.mask = static_cast<uint8_t>(value);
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
    bool ok = false;
    switch (setup[0] & 0x60) {
    case 0x00:
        ok = standard(setup, in);
        break;
    case 0x40:
        ok = vendor(setup, in);
        break;
    default:
        break;
    }
    const uint16_t length = le16(setup + 6);
    if (in->size() > length)
        in->resize(length);
    return ok;
}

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
    const size_t n = std::min(channel.rx.size(), room - 2);
    in->insert(in->end(), channel.rx.begin(), channel.rx.begin() + static_cast<std::ptrdiff_t>(n));
    channel.rx.erase(channel.rx.begin(), channel.rx.begin() + static_cast<std::ptrdiff_t>(n));
}

void Chip::serve()
{
    uint8_t header[kHeader];
    while (readAll(fd_, header, kHeader)) {
        const uint32_t command = be32(header);
        const uint32_t seqnum = be32(header + 4);
        const uint32_t direction = be32(header + 12);
        const uint32_t ep = be32(header + 16);
        uint8_t reply[kHeader] = {};
        put32(reply + 4, seqnum);
        if (command == kCmdUnlink) {
            // Every transfer was answered when it came: nothing to unlink.
            put32(reply, kRetUnlink);
            if (!writeAll(fd_, reply, kHeader))
                break;
            continue;
        }
        if (command != kCmdSubmit)
            break;
        const uint32_t length = be32(header + 24);
        if (length > (1U << 20))
            break;
        std::vector<uint8_t> out;
        if (direction == 0 && length > 0) {
            out.resize(length);
            if (!readAll(fd_, out.data(), length))
                break;
        }
        std::vector<uint8_t> in;
        bool ok = false;
        const unsigned channel = (ep & 0x7F) >= 1 ? ((ep & 0x7F) - 1) / 2 : 0;
        if (ep == 0) {
            ok = control(header + 40, &in);
        } else if (channel < channels_ && direction == 0 && ep == 2 + 2 * channel) {
            ok = bulkOut(channel, out);
        } else if (channel < channels_ && direction == 1 && ep == 1 + 2 * channel) {
            bulkIn(channel, length, &in);
            ok = true;
        }
        if (in.size() > length)
            in.resize(length);
        put32(reply, kRetSubmit);
        put32(reply + 20, ok ? 0 : static_cast<uint32_t>(kStall));
        put32(reply + 24, !ok ? 0 : direction == 1 ? static_cast<uint32_t>(in.size()) : length);
        if (!writeAll(fd_, reply, kHeader))
            break;
        if (ok && direction == 1 && !in.empty() && !writeAll(fd_, in.data(), in.size()))
            break;
    }
}

bool Chip::plug(std::string *error)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // devid: what the controller calls the device; any value unique to it.
    const std::string attach = std::to_string(port_) + " " + std::to_string(pair[1]) + " " +
                               std::to_string((1U << 16) | (port_ + 2)) + " " + std::to_string(kHighSpeed);
    const bool attached = writeFile(std::string(kVhci) + "/attach", attach);
    const int saved = errno;
    close(pair[1]); // the kernel holds its own reference now
    if (!attached) {
        close(pair[0]);
        *error = "attach '" + attach + "': " + std::strerror(saved);
        return false;
    }
    fd_ = pair[0];
    thread_ = std::thread([this] { serve(); });
    return waitConfigured(error);
}

bool Chip::waitConfigured(std::string *error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string devices = "/sys/bus/usb/devices/";
    const bool serialDriver = exists("/sys/bus/usb/drivers/ftdi_sio");
    while (std::chrono::steady_clock::now() < deadline) {
        if (sysfs_.empty()) {
            DIR *dir = opendir(devices.c_str());
            for (dirent *entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr;
                 entry = readdir(dir)) {
                if (entry->d_name[0] != '.' && readWord(devices + entry->d_name + "/serial") == serial_)
                    sysfs_ = entry->d_name;
            }
            if (dir != nullptr)
                closedir(dir);
        }
        bool ready = !sysfs_.empty();
        for (unsigned i = 0; ready && i < channels_; ++i) {
            const std::string interface = devices + sysfs_ + ":1." + std::to_string(i);
            ready = exists(interface) && (!serialDriver || exists(interface + "/driver"));
        }
        if (ready)
            return true;
        pause();
    }
    *error = "the kernel did not configure the chip on port " + std::to_string(port_) +
             (sysfs_.empty() ? " (no device)" : " (device " + sysfs_ + ")");
    return false;
}

void Chip::unplug()
{
    if (fd_ < 0)
        return;
    writeFile(std::string(kVhci) + "/detach", std::to_string(port_));
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    fd_ = -1;
    // The port is free again only once the kernel has let the device go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sysfs_.empty() && exists("/sys/bus/usb/devices/" + sysfs_) &&
           std::chrono::steady_clock::now() < deadline)
        pause();
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status(std::string(kVhci) + "/status");
        std::string line;
        bool free = false;
        while (std::getline(status, line)) {
            std::istringstream words(line);
            std::string hub;
            unsigned port = 0;
            unsigned state = 0;
            if (words >> hub >> port >> state && hub == "hs" && port == port_)
                free = state == 4; // VDEV_ST_NULL
        }
        if (free)
            break;
        pause();
    }
    sysfs_.clear();
}

} // namespace ftdi_emu
