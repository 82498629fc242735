/*
 * Answers feature reports and text commands from one set of registers and logs what happens to
 * them. Each public entry point takes the one mutex and then works through private helpers that
 * expect it to be held, so a change, its log line and its reply belong to the same moment. Pin
 * levels are never stored: they are worked out from direction, latch, inputs and wiring at each
 * read.
 */
#include "device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gpio::emu::cp2112
{

// The log is borrowed: it must be open when passed in and stay open as long as the device is used,
// since nothing here closes it. Entries of wire must be below 8, because levels() uses them as pin
// numbers and shift counts; negative means unwired.
Device::Device(const Registers &start, const int (&wire)[8], FILE *log) : registers_(start), log_(log)
{
    std::memcpy(wire_, wire, sizeof wire_);
}

// What a pin carries, before wiring: its latch if an output.
int Device::own(int pin) const
{
    return ((registers_.direction >> pin) & 1) != 0 ? (registers_.latch >> pin) & 1
                                                    : (registers_.inputs >> pin) & 1;
}

// Follows a wire for one hop only, through own(), so two inputs wired to each other cannot
// recurse. With direction=01, latch=01, inputs=00 and pin 1 wired to pin 0, pin 0 drives 1, pin 1
// reads that 1, and the result is 03. An output ignores its wire.
uint8_t Device::levels() const
{
    uint8_t value = 0;
    for (int pin = 0; pin < 8; ++pin) {
        const bool input = ((registers_.direction >> pin) & 1) == 0;
        const int level = input && wire_[pin] >= 0 ? own(wire_[pin]) : own(pin);
        value = static_cast<uint8_t>(value | (level << pin));
    }
    return value;
}

std::string Device::stateLocked() const
{
    // The finished text is 44 characters, as each value is a byte printed as two digits, so 96
    // leaves room.
    char text[96];
    snprintf(text, sizeof text, "direction=%02x push-pull=%02x latch=%02x levels=%02x", registers_.direction,
             registers_.pushPull, registers_.latch, levels());
    return text;
}

std::string Device::state()
{
    // The mutex is not recursive: code that already holds it must call stateLocked(), or it would
    // deadlock here.
    std::lock_guard<std::mutex> hold(lock_);
    return stateLocked();
}

// Needs the lock held, since the text and its newline are separate writes that another thread's
// line could otherwise split.
void Device::writeLine(const char *format, va_list args)
{
    vfprintf(log_, format, args);
    fputc('\n', log_);
    // Written before the reply goes out, so that whoever made the driver
    // ask finds the line once its call returns.
    fflush(log_);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): C varargs, for the format check
void Device::line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): C varargs, for the format check
void Device::logLine(const char *format, ...)
{
    std::lock_guard<std::mutex> hold(lock_);
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void Device::logState(const std::string &prefix)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The prefix goes in as an argument, not as the format, so a percent sign in it is printed as
    // it is.
    line("%s %s", prefix.c_str(), stateLocked().c_str());
}

bool Device::getFeature(uint8_t number, std::vector<uint8_t> *report)
{
    std::lock_guard<std::mutex> hold(lock_);
    switch (number) {
    case kGpioConfig:
        *report = {number, registers_.direction, registers_.pushPull, special_, clockDivider_};
        line("get-config direction=%02x push-pull=%02x", registers_.direction, registers_.pushPull);
        return true;
    case kGpioGet:
        *report = {number, levels()};
        // Logs the byte already in the report rather than calling levels() again, so log and reply
        // cannot differ.
        line("get-levels %02x", (*report)[1]);
        return true;
    case kVersion:
        *report = {number, 0x0C, 0x02}; // part number of the CP2112, device version
        return true;
    case kSmbusConfig:
        report->assign(smbus_, smbus_ + kSmbusConfigLength);
        return true;
    case kLockByte:
        *report = {number, 0x00}; // every setting locked: the driver makes its files read-only
        return true;
    default:
        line("get-unknown %02x", number);
        return false;
    }
}

bool Device::setFeature(const uint8_t *data, size_t size)
{
    std::lock_guard<std::mutex> hold(lock_);
    // An empty report counts as number 0, which matches no branch and ends up logged as unknown.
    const uint8_t number = size > 0 ? data[0] : 0;
    // The length checks guard the data[] reads below. A known number with too few bytes falls
    // through to the set-unknown line; extra bytes are ignored.
    if (number == kGpioConfig && size >= kGpioConfigLength) {
        // A refusal uses up one of the pending count and leaves the registers as they were.
        if (refuseConfigs_ > 0) {
            --refuseConfigs_;
            line("refused-config direction=%02x push-pull=%02x", data[1], data[2]);
            return false;
        }
        // Must come before the assignments, as it prints the old values beside the new.
        line("config direction=%02x->%02x push-pull=%02x->%02x special=%02x->%02x", registers_.direction,
             data[1], registers_.pushPull, data[2], special_, data[3]);
        registers_.direction = data[1];
        registers_.pushPull = data[2];
        special_ = data[3];
        clockDivider_ = data[4];
    } else if (number == kGpioSet && size >= kGpioSetLength) {
        // Only masked bits change: latch 0F with value 30 and mask 33 keeps 0C, takes 30 and gives
        // 3C. Bits of input pins are stored too, and show once the pin becomes an output.
        const uint8_t latch = static_cast<uint8_t>((registers_.latch & ~data[2]) | (data[1] & data[2]));
        line("set value=%02x mask=%02x latch=%02x->%02x", data[1], data[2], registers_.latch, latch);
        registers_.latch = latch;
    } else if (number == kSmbusConfig && size >= kSmbusConfigLength) {
        std::memcpy(smbus_, data, kSmbusConfigLength);
    } else {
        line("set-unknown %02x size=%zu", number, size);
    }
    return true;
}

void Device::output(const uint8_t *data, size_t size)
{
    std::lock_guard<std::mutex> hold(lock_);
    line("output %02x size=%zu", size > 0 ? data[0] : 0, size);
}

std::string Device::command(const std::string &text)
{
    const size_t space = text.find(' ');
    const std::string verb = text.substr(0, space);
    // Everything after the first space is one argument, so "inputs 0f 1" fails parseByte and gets
    // the error reply.
    const std::string arg = space == std::string::npos ? "" : text.substr(space + 1);
    uint8_t byte = 0;
    std::lock_guard<std::mutex> hold(lock_);
    if (verb == "state") {
        line("state %s", stateLocked().c_str());
        return "state " + stateLocked();
    }
    if (verb == "inputs" && parseByte(arg.c_str(), &byte)) {
        registers_.inputs = byte;
        line("inputs %02x", byte);
        return "ok";
    }
    if (verb == "refuse-config" && parseByte(arg.c_str(), &byte)) {
        // Replaces the pending count instead of adding to it, and is read as hex: "refuse-config
        // 10" refuses the next 16, and 0 cancels.
        refuseConfigs_ = byte;
        return "ok";
    }
    return "error unknown command '" + text + "'";
}

const std::vector<uint8_t> &reportDescriptor()
{
    // Each report: its number, its count of bytes after the number, usage
    // 1, then feature, input or output (data, variable).
    constexpr uint8_t kFeature = 0xB1;
    constexpr uint8_t kInput = 0x81;
    constexpr uint8_t kOutput = 0x91;
    // With the number in front this makes 64 bytes, the packet size the emulator's interrupt
    // endpoints declare.
    constexpr uint8_t kInterrupt = 63;
    static const struct {
        uint8_t number;
        uint8_t count;
        uint8_t kind;
    } reports[] = {
        {kGpioConfig, kGpioConfigLength - 1, kFeature},
        {kGpioGet, kGpioGetLength - 1, kFeature},
        {kGpioSet, kGpioSetLength - 1, kFeature},
        {kVersion, 2, kFeature},
        {kSmbusConfig, kSmbusConfigLength - 1, kFeature},
        {0x10, kInterrupt, kOutput}, // data read request
        {0x11, kInterrupt, kOutput}, // data write read request
        {0x12, kInterrupt, kOutput}, // data read force send
        {0x13, kInterrupt, kInput},  // data read response
        {0x14, kInterrupt, kOutput}, // data write
        {0x15, kInterrupt, kOutput}, // transfer status request
        {0x16, kInterrupt, kInput},  // transfer status response
        {0x17, kInterrupt, kOutput}, // cancel transfer
        {kLockByte, 1, kFeature},
    };
    // Built once, on the first call, so the returned reference stays valid and later calls cost
    // nothing.
    static const std::vector<uint8_t> descriptor = [] {
        std::vector<uint8_t> d = {
            0x06, 0x00, 0xFF, // usage page: vendor defined
            0x09, 0x01,       // usage 1
            0xA1, 0x01,       // collection: application
            0x15, 0x00,       // logical minimum 0
            0x26, 0xFF, 0x00, // logical maximum 255
            0x75, 0x08,       // report size: 8 bits
        };
        // Report size and logical range are global items and carry over from the header, but a
        // usage is used up by each main item and so is repeated. The configuration report becomes
        // 85 02 95 04 09 01 B1 02.
        for (const auto &report : reports)
            d.insert(d.end(), {0x85, report.number, 0x95, report.count, 0x09, 0x01, report.kind, 0x02});
        d.push_back(0xC0); // end collection
        return d;
    }();
    return descriptor;
}

bool parseByte(const char *text, uint8_t *value)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an old error would otherwise look
    // like a failure.
    errno = 0;
    const unsigned long number = strtoul(text, &end, 16);
    // Empty text leaves end at its start, "1g" stops at the g, and "100" is 256, too large for a
    // byte. In each case *value stays untouched.
    if (errno != 0 || end == text || *end != '\0' || number > 0xFF)
        return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

} // namespace gpio::emu::cp2112
