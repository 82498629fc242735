// The GPIO side of a Silicon Labs CP2112 (a USB HID to SMBus and GPIO
// bridge), as the kernel's hid-cp2112 driver sees it: its feature reports
// (Silicon Labs AN495), the registers they read and write, and a log of
// every one of them. Whoever carries the reports (UHID, or a USB interface
// on the USB/IP host controller) passes them through here, report number
// first. Every call may come from any thread.
#ifndef CP2112_DEVICE_H
#define CP2112_DEVICE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace gpio::emu::cp2112
{

// The feature reports with their lengths, report number included.
enum Report : uint8_t {
    kGpioConfig = 0x02, // direction, push-pull, special functions, clock divider
    kGpioGet = 0x03,    // the pins' levels
    kGpioSet = 0x04,    // value, mask
    kVersion = 0x05,    // part number, device version
    kSmbusConfig = 0x06,
    kLockByte = 0x20,
};
constexpr size_t kGpioConfigLength = 5;
constexpr size_t kGpioGetLength = 2;
constexpr size_t kGpioSetLength = 3;
constexpr size_t kSmbusConfigLength = 14;

struct Registers {
    uint8_t direction = 0; // 1: output
    uint8_t pushPull = 0xFF;
    uint8_t latch = 0;  // what outputs drive
    uint8_t inputs = 0; // what the outside world puts on each pin
};

class Device
{
  public:
    // wire[n]: the pin whose level pin n reads while it is an input, or -1.
    // The log gets one line per event, flushed before the call returns.
    Device(const Registers &start, const int (&wire)[8], FILE *log);

    // A GET_REPORT of a feature report: false for one the device does not
    // have. report gets the report's bytes, its number first.
    bool getFeature(uint8_t number, std::vector<uint8_t> *report);
    // A SET_REPORT of a feature report, data[0] its number: false where the
    // device refuses it.
    bool setFeature(const uint8_t *data, size_t size);
    // An output report, data[0] its number: SMBus requests, which the
    // device takes and logs but does not carry out.
    void output(const uint8_t *data, size_t size);

    // One command line of the emulator's standard input; its reply line.
    std::string command(const std::string &line);
    // "direction=.. push-pull=.. latch=.. levels=..": the registers now.
    std::string state();
    // A line of the log: "<prefix> <registers>" ("ready gpiochip2 ...").
    void logState(const std::string &prefix);
    // printf-style, so that the compiler checks every format.
    void logLine(const char *format, ...) __attribute__((format(printf, 2, 3)));

  private:
    int own(int pin) const;
    uint8_t levels() const;
    std::string stateLocked() const;
    // logLine with the lock held.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void writeLine(const char *format, va_list args);

    std::mutex lock_;
    Registers registers_;
    uint8_t special_ = 0;
    uint8_t clockDivider_ = 0;
    int wire_[8];
    int refuseConfigs_ = 0; // configuration sets still to refuse
    uint8_t smbus_[kSmbusConfigLength] = {kSmbusConfig, 0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    FILE *log_;
};

// The HID report descriptor: one vendor collection with the feature
// reports above and the SMBus side's interrupt reports (63 bytes after the
// number), which the interrupt endpoints carry.
const std::vector<uint8_t> &reportDescriptor();

// Two hex digits, "0f", as a byte; false for anything else.
bool parseByte(const char *text, uint8_t *value);

} // namespace gpio::emu::cp2112

#endif
