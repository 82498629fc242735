// cp2112-emulator: a Silicon Labs CP2112 USB HID to SMBus/GPIO bridge in
// user space, through UHID, for the kernel's own hid-cp2112 driver to bind
// to. The driver then registers a real 8-line GPIO chip ("cp2112_gpio")
// whose every configuration and level goes through this program, which
// keeps the device's registers and logs what the driver did.
//
// Unlike gpio-sim, a CP2112 keeps a line's direction and latch when the
// line is released, and the driver never asks for either at probe time, so
// lines can be left driven across requests, as on real hardware.
//
// Usage and the log's format: tests/chardev/cp2112/README.md.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/uhid.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// The driver's feature reports (Silicon Labs AN495), with their lengths,
// report number included.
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

// hid-core only needs a descriptor that parses; the driver asks for its
// reports by number. One vendor collection with the feature reports above.
const uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page: vendor defined
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection: application
    0x15, 0x00,       // logical minimum 0
    0x26, 0xFF, 0x00, // logical maximum 255
    0x75, 0x08,       // report size: 8 bits
    // Each report: its id, its count of bytes after the id, usage 1,
    // feature (data, variable).
    0x85, kGpioConfig, 0x95, 0x04, 0x09, 0x01, 0xB1, 0x02,  //
    0x85, kGpioGet, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02,     //
    0x85, kGpioSet, 0x95, 0x02, 0x09, 0x01, 0xB1, 0x02,     //
    0x85, kVersion, 0x95, 0x02, 0x09, 0x01, 0xB1, 0x02,     //
    0x85, kSmbusConfig, 0x95, 0x0D, 0x09, 0x01, 0xB1, 0x02, //
    0x85, kLockByte, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02,    //
    0xC0,                                                   // end collection
};

// The device's GPIO state. Bit n of each byte is pin n.
struct Device {
    uint8_t direction = 0; // 1: output
    uint8_t pushPull = 0xFF;
    uint8_t special = 0;
    uint8_t clockDivider = 0;
    uint8_t latch = 0;                              // what outputs drive
    uint8_t inputs = 0;                             // what the outside world puts on each pin
    int wire[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // pin wired to another's level
    int refuseConfigs = 0;                          // configuration sets still to refuse
    uint8_t smbus[kSmbusConfigLength] = {kSmbusConfig, 0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};

    // What a pin carries, before wiring: its latch if an output.
    int own(int pin) const
    {
        return ((direction >> pin) & 1) != 0 ? (latch >> pin) & 1 : (inputs >> pin) & 1;
    }
    uint8_t levels() const
    {
        uint8_t value = 0;
        for (int pin = 0; pin < 8; ++pin) {
            const bool input = ((direction >> pin) & 1) == 0;
            const int level = input && wire[pin] >= 0 ? own(wire[pin]) : own(pin);
            value = static_cast<uint8_t>(value | (level << pin));
        }
        return value;
    }
};

const char kHidDevices[] = "/sys/bus/hid/devices/";

FILE *logFile = nullptr;

// printf-style, so that the compiler checks every format against its
// arguments.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// NOLINTNEXTLINE(cert-dcl50-cpp): C varargs, for the format check above
void logLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(logFile, format, args);
    va_end(args);
    fputc('\n', logFile);
    // Written before the reply goes out, so that whoever made the driver
    // ask finds the line once its call returns.
    fflush(logFile);
}

std::string state(const Device &device)
{
    char text[96];
    snprintf(text, sizeof text, "direction=%02x push-pull=%02x latch=%02x levels=%02x", device.direction,
             device.pushPull, device.latch, device.levels());
    return text;
}

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "cp2112-emulator: %s: %s\n", what, strerror(errno));
    exit(1);
}

void send(int fd, const uhid_event &event)
{
    if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
        fail("cannot write to /dev/uhid");
}

void answerGet(int fd, Device &device, const uhid_get_report_req &request)
{
    uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = request.id;
    uint8_t *data = reply.u.get_report_reply.data;
    data[0] = request.rnum;
    size_t size = 0;
    switch (request.rnum) {
    case kGpioConfig:
        data[1] = device.direction;
        data[2] = device.pushPull;
        data[3] = device.special;
        data[4] = device.clockDivider;
        size = kGpioConfigLength;
        logLine("get-config direction=%02x push-pull=%02x", device.direction, device.pushPull);
        break;
    case kGpioGet:
        data[1] = device.levels();
        size = kGpioGetLength;
        logLine("get-levels %02x", data[1]);
        break;
    case kVersion:
        data[1] = 0x0C; // part number of the CP2112
        data[2] = 0x02;
        size = 3;
        break;
    case kSmbusConfig:
        memcpy(data, device.smbus, kSmbusConfigLength);
        size = kSmbusConfigLength;
        break;
    case kLockByte:
        data[1] = 0x00; // every setting locked: the driver makes its files read-only
        size = 2;
        break;
    default:
        logLine("get-unknown %02x", request.rnum);
        reply.u.get_report_reply.err = EIO;
        break;
    }
    reply.u.get_report_reply.size = static_cast<uint16_t>(size);
    send(fd, reply);
}

void answerSet(int fd, Device &device, const uhid_set_report_req &request)
{
    uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.id;
    const uint8_t *data = request.data;
    const size_t size = request.size;
    if (request.rnum == kGpioConfig && size >= kGpioConfigLength) {
        if (device.refuseConfigs > 0) {
            --device.refuseConfigs;
            logLine("refused-config direction=%02x push-pull=%02x", data[1], data[2]);
            reply.u.set_report_reply.err = EIO;
        } else {
            logLine("config direction=%02x->%02x push-pull=%02x->%02x special=%02x->%02x", device.direction,
                    data[1], device.pushPull, data[2], device.special, data[3]);
            device.direction = data[1];
            device.pushPull = data[2];
            device.special = data[3];
            device.clockDivider = data[4];
        }
    } else if (request.rnum == kGpioSet && size >= kGpioSetLength) {
        const uint8_t latch = static_cast<uint8_t>((device.latch & ~data[2]) | (data[1] & data[2]));
        logLine("set value=%02x mask=%02x latch=%02x->%02x", data[1], data[2], device.latch, latch);
        device.latch = latch;
    } else if (request.rnum == kSmbusConfig && size >= kSmbusConfigLength) {
        memcpy(device.smbus, data, kSmbusConfigLength);
    } else {
        logLine("set-unknown %02x size=%zu", request.rnum, size);
    }
    send(fd, reply);
}

// The HID devices with the CP2112's ids, by their sysfs names
// (0003:10C4:EA90.NNNN, NNNN counting up and never reused).
std::vector<std::string> hidDevices()
{
    std::vector<std::string> names;
    DIR *devices = opendir(kHidDevices);
    if (devices == nullptr)
        return names;
    for (const dirent *entry = readdir(devices); entry != nullptr; entry = readdir(devices)) {
        if (strncmp(entry->d_name, "0003:10C4:EA90.", 15) == 0)
            names.emplace_back(entry->d_name);
    }
    closedir(devices);
    return names;
}

// The gpiochipN that the driver registered for a HID device that was not
// among those in before, or "" while there is none yet. Only the folders
// are looked at: reading a device's attributes can wait for its probe to
// end, and the probe waits for this program's answers.
std::string findChip(const std::vector<std::string> &before)
{
    for (const std::string &name : hidDevices()) {
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        DIR *children = opendir((std::string(kHidDevices) + name).c_str());
        if (children == nullptr)
            continue;
        std::string found;
        for (const dirent *child = readdir(children); child != nullptr; child = readdir(children)) {
            if (strncmp(child->d_name, "gpiochip", 8) == 0)
                found = child->d_name;
        }
        closedir(children);
        if (!found.empty())
            return found;
    }
    return "";
}

bool parseByte(const char *text, uint8_t *value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long number = strtoul(text, &end, 16);
    if (errno != 0 || end == text || *end != '\0' || number > 0xFF)
        return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

// One command from standard input; false for one it does not know.
bool command(Device &device, const std::string &line)
{
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    uint8_t byte = 0;
    if (verb == "state") {
        logLine("state %s", state(device).c_str());
        printf("state %s\n", state(device).c_str());
    } else if (verb == "inputs" && parseByte(arg.c_str(), &byte)) {
        device.inputs = byte;
        logLine("inputs %02x", byte);
        printf("ok\n");
    } else if (verb == "refuse-config" && parseByte(arg.c_str(), &byte)) {
        device.refuseConfigs = byte;
        printf("ok\n");
    } else {
        printf("error unknown command '%s'\n", line.c_str());
        fflush(stdout);
        return false;
    }
    fflush(stdout);
    return true;
}

void usage()
{
    fprintf(stderr, "usage: cp2112-emulator [--direction=HH] [--push-pull=HH] [--latch=HH] [--inputs=HH]\n"
                    "                       [--wire=P:Q]... <log file> [-- <command> [<argument>...]]\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    Device device;
    const char *logPath = nullptr;
    char **run = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const char *value = equals == std::string::npos ? "" : argv[i] + equals + 1;
        bool ok = true;
        if (arg == "--") {
            run = argv + i + 1;
            break;
        } else if (name == "--direction") {
            ok = parseByte(value, &device.direction);
        } else if (name == "--push-pull") {
            ok = parseByte(value, &device.pushPull);
        } else if (name == "--latch") {
            ok = parseByte(value, &device.latch);
        } else if (name == "--inputs") {
            ok = parseByte(value, &device.inputs);
        } else if (name == "--wire") {
            // P:Q, two pins 0-7.
            ok = strlen(value) == 3 && value[0] >= '0' && value[0] <= '7' && value[1] == ':' &&
                 value[2] >= '0' && value[2] <= '7' && value[0] != value[2];
            if (ok)
                device.wire[value[0] - '0'] = value[2] - '0';
        } else if (arg[0] != '-' && logPath == nullptr) {
            logPath = argv[i];
        } else {
            ok = false;
        }
        if (!ok)
            usage();
    }
    if (logPath == nullptr || (run != nullptr && run[0] == nullptr))
        usage();
    logFile = fopen(logPath, "we");
    if (logFile == nullptr)
        fail(logPath);
    // Commands whose reader has gone must not kill the device under the
    // driver; a failed write is reported instead.
    signal(SIGPIPE, SIG_IGN);

    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open /dev/uhid");
    const std::string phys = "cp2112-emulator/" + std::to_string(getpid());
    const std::vector<std::string> before = hidDevices();
    uhid_event create;
    memset(&create, 0, sizeof create);
    create.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char *>(create.u.create2.name), sizeof create.u.create2.name,
             "CP2112 emulator");
    snprintf(reinterpret_cast<char *>(create.u.create2.phys), sizeof create.u.create2.phys, "%s",
             phys.c_str());
    create.u.create2.bus = 0x03; // USB, which the driver's id table names
    create.u.create2.vendor = 0x10C4;
    create.u.create2.product = 0xEA90;
    create.u.create2.rd_size = sizeof kDescriptor;
    memcpy(create.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
    send(fd, create);

    std::string chip;
    pid_t child = -1;
    int status = 0;
    std::string input;
    bool reading = run == nullptr;
    // The driver probes within a second or two even under emulation; past
    // this it has refused the device (the kernel log says why).
    const time_t giveUp = time(nullptr) + 30;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Until the chip is there, look for it now and then; after that,
        // wake now and then only to see whether the command has ended.
        const int wait = chip.empty() || child > 0 ? 20 : -1;
        const int ready = poll(fds, reading ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            uhid_event event;
            memset(&event, 0, sizeof event);
            if (read(fd, &event, sizeof event) < 0)
                fail("cannot read /dev/uhid");
            if (event.type == UHID_GET_REPORT)
                answerGet(fd, device, event.u.get_report);
            else if (event.type == UHID_SET_REPORT)
                answerSet(fd, device, event.u.set_report);
        }
        if (chip.empty() && time(nullptr) > giveUp) {
            logLine("no-chip");
            fprintf(stderr, "cp2112-emulator: the driver registered no GPIO chip\n");
            return 1;
        }
        if (chip.empty()) {
            chip = findChip(before);
            if (!chip.empty()) {
                logLine("ready %s %s", chip.c_str(), state(device).c_str());
                if (run == nullptr) {
                    printf("ready %s\n", chip.c_str());
                    fflush(stdout);
                } else {
                    child = fork();
                    if (child < 0)
                        fail("fork");
                    if (child == 0) {
                        execvp(run[0], run);
                        fail(run[0]);
                    }
                }
            }
        }
        if (reading && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break; // the controller has gone: so does the device
            input.append(buffer, static_cast<size_t>(got));
            for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                command(device, input.substr(0, end));
                input.erase(0, end + 1);
            }
        }
        if (child > 0 && waitpid(child, &status, WNOHANG) == child)
            break;
    }
    logLine("end %s", state(device).c_str());
    uhid_event destroy;
    memset(&destroy, 0, sizeof destroy);
    destroy.type = UHID_DESTROY;
    send(fd, destroy);
    close(fd);
    fclose(logFile);
    if (child > 0)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return 0;
}
