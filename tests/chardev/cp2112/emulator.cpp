// cp2112-emulator: a Silicon Labs CP2112 USB HID to SMBus/GPIO bridge in
// user space, for the kernel's own hid-cp2112 driver to bind to. The
// driver then registers a real 8-line GPIO chip ("cp2112_gpio") whose every
// configuration and level goes through this program, which keeps the
// device's registers and logs what the driver did (device.h).
//
// The device comes either through UHID, straight to the HID core, or as a
// USB device on the USB/IP host controller (vhci-hcd), which usbhid binds
// to through the real USB stack and which usbip-host can export to another
// host.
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/uhid.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "vhci_device.h"

namespace
{

namespace cp2112 = gpio::emu::cp2112;
namespace vhci = gpio::emu::vhci;

const char kHidDevices[] = "/sys/bus/hid/devices/";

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

// One request of the HID core through UHID, answered.
void answerUhid(int fd, cp2112::Device &device)
{
    uhid_event event;
    memset(&event, 0, sizeof event);
    if (read(fd, &event, sizeof event) < 0)
        fail("cannot read /dev/uhid");
    uhid_event reply;
    memset(&reply, 0, sizeof reply);
    if (event.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        std::vector<uint8_t> report;
        if (device.getFeature(event.u.get_report.rnum, &report)) {
            memcpy(reply.u.get_report_reply.data, report.data(), report.size());
            reply.u.get_report_reply.size = static_cast<uint16_t>(report.size());
        } else {
            reply.u.get_report_reply.err = EIO;
        }
        send(fd, reply);
    } else if (event.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        const size_t size = std::min<size_t>(event.u.set_report.size, sizeof event.u.set_report.data);
        if (!device.setFeature(event.u.set_report.data, size))
            reply.u.set_report_reply.err = EIO;
        send(fd, reply);
    } else if (event.type == UHID_OUTPUT) {
        const size_t size = std::min<size_t>(event.u.output.size, sizeof event.u.output.data);
        device.output(event.u.output.data, size);
    }
}

int createUhid()
{
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open /dev/uhid");
    const std::string phys = "cp2112-emulator/" + std::to_string(getpid());
    const std::vector<uint8_t> &descriptor = cp2112::reportDescriptor();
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
    create.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
    send(fd, create);
    return fd;
}

void destroyUhid(int fd)
{
    uhid_event destroy;
    memset(&destroy, 0, sizeof destroy);
    destroy.type = UHID_DESTROY;
    send(fd, destroy);
    close(fd);
}

// The CP2112 as a USB device: one HID interface with an interrupt IN and
// an interrupt OUT endpoint, at full speed, as the chip has them.
vhci::Descriptors usbDescriptors(unsigned port)
{
    const std::vector<uint8_t> &report = cp2112::reportDescriptor();
    const uint8_t reportLow = static_cast<uint8_t>(report.size());
    const uint8_t reportHigh = static_cast<uint8_t>(report.size() >> 8);
    const std::vector<uint8_t> hid = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, reportLow, reportHigh};
    std::vector<uint8_t> config = {9, 2, 9 + 9 + 9 + 7 + 7, 0, 1, 1, 0, 0x80, 50};
    const uint8_t interface[] = {9, 4, 0, 0, 2, 0x03, 0, 0, 0};
    const uint8_t in[] = {7, 5, 0x81, 0x03, 64, 0, 1};
    const uint8_t out[] = {7, 5, 0x01, 0x03, 64, 0, 1};
    config.insert(config.end(), std::begin(interface), std::end(interface));
    config.insert(config.end(), hid.begin(), hid.end());
    config.insert(config.end(), std::begin(in), std::end(in));
    config.insert(config.end(), std::begin(out), std::end(out));
    return {
        {0x0100, {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xC4, 0x10, 0x90, 0xEA, 0x00, 0x00, 1, 2, 3, 1}},
        {0x0200, config},
        {0x0300, {4, 3, 0x09, 0x04}},
        {0x0301, vhci::stringDescriptor("Silicon Laboratories")},
        {0x0302, vhci::stringDescriptor("CP2112 HID USB-to-SMBus Bridge")},
        {0x0303, vhci::stringDescriptor("EMU" + std::to_string(port))},
        {0x2100, hid},
        {0x2200, report},
    };
}

// A transfer of usbhid's: the HID class requests on endpoint 0 (feature
// reports by GET_REPORT and SET_REPORT) and the interrupt endpoints.
vhci::Answer answerUsb(cp2112::Device &device, const vhci::Transfer &transfer, std::vector<uint8_t> *in)
{
    if (transfer.endpoint == 1 && transfer.in)
        return vhci::Answer::Pending; // no SMBus read ever gives it a report
    if (transfer.endpoint == 1) {
        device.output(transfer.out.data(), transfer.out.size());
        return vhci::Answer::Done;
    }
    if (transfer.endpoint != 0 || (transfer.setup[0] & 0x60) != 0x20)
        return vhci::Answer::Stall;
    const uint8_t type = static_cast<uint8_t>(vhci::le16(transfer.setup + 2) >> 8);
    const uint8_t number = transfer.setup[2];
    constexpr uint8_t kOutputType = 2;
    constexpr uint8_t kFeatureType = 3;
    switch (transfer.setup[1]) {
    case 0x01: // GET_REPORT
        return type == kFeatureType && device.getFeature(number, in) ? vhci::Answer::Done
                                                                     : vhci::Answer::Stall;
    case 0x09: // SET_REPORT
        if (type == kOutputType) {
            device.output(transfer.out.data(), transfer.out.size());
            return vhci::Answer::Done;
        }
        return type == kFeatureType && device.setFeature(transfer.out.data(), transfer.out.size())
                   ? vhci::Answer::Done
                   : vhci::Answer::Stall;
    case 0x0A: // SET_IDLE
        return vhci::Answer::Done;
    default:
        return vhci::Answer::Stall;
    }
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
// among those in before, once its device node is there; "" until then. Only the folders
// are looked at: reading a device's attributes can wait for its probe to
// end, and through UHID the probe waits for this program's answers.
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
        // The folder comes before the device node, and a program that
        // hears "ready" opens the node.
        if (!found.empty() && access(("/dev/" + found).c_str(), F_OK) == 0)
            return found;
    }
    return "";
}

void usage()
{
    fprintf(
        stderr,
        "usage: cp2112-emulator [--usb=N [--remote]] [--direction=HH] [--push-pull=HH] [--latch=HH]\n"
        "                       [--inputs=HH] [--wire=P:Q]... <log file> [-- <command> [<argument>...]]\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    cp2112::Registers registers;
    int wire[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int usbPort = -1;
    bool remote = false;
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
            ok = cp2112::parseByte(value, &registers.direction);
        } else if (name == "--push-pull") {
            ok = cp2112::parseByte(value, &registers.pushPull);
        } else if (name == "--latch") {
            ok = cp2112::parseByte(value, &registers.latch);
        } else if (name == "--inputs") {
            ok = cp2112::parseByte(value, &registers.inputs);
        } else if (name == "--wire") {
            // P:Q, two pins 0-7.
            ok = strlen(value) == 3 && value[0] >= '0' && value[0] <= '7' && value[1] == ':' &&
                 value[2] >= '0' && value[2] <= '7' && value[0] != value[2];
            if (ok)
                wire[value[0] - '0'] = value[2] - '0';
        } else if (name == "--usb") {
            // A port as vhci's attach file numbers them; the kernel
            // refuses one that is no high-speed port.
            char *end = nullptr;
            const unsigned long port = strtoul(value, &end, 10);
            ok = end != value && *end == '\0' && port < 1000;
            usbPort = ok ? static_cast<int>(port) : -1;
        } else if (arg == "--remote") {
            remote = true;
        } else if (arg[0] != '-' && logPath == nullptr) {
            logPath = argv[i];
        } else {
            ok = false;
        }
        if (!ok)
            usage();
    }
    if (logPath == nullptr || (run != nullptr && run[0] == nullptr) || (remote && usbPort < 0))
        usage();
    FILE *logFile = fopen(logPath, "we");
    if (logFile == nullptr)
        fail(logPath);
    // Commands whose reader has gone must not kill the device under the
    // driver; a failed write is reported instead.
    signal(SIGPIPE, SIG_IGN);

    cp2112::Device device(registers, wire, logFile);
    const std::vector<std::string> before = hidDevices();
    int uhid = -1;
    std::unique_ptr<vhci::Device> usb;
    if (usbPort < 0) {
        uhid = createUhid();
    } else {
        const unsigned port = static_cast<unsigned>(usbPort);
        usb = std::make_unique<vhci::Device>(
            port, vhci::Speed::Full, usbDescriptors(port),
            [&device](const vhci::Transfer &transfer, std::vector<uint8_t> *in) {
                return answerUsb(device, transfer, in);
            });
        std::string error;
        if (!usb->plug(&error)) {
            fprintf(stderr, "cp2112-emulator: %s\n", error.c_str());
            return 1;
        }
    }

    std::string chip;
    pid_t child = -1;
    int status = 0;
    std::string input;
    bool reading = run == nullptr;
    // The driver probes within a second or two even under emulation; past
    // this it has refused the device (the kernel log says why).
    const time_t giveUp = time(nullptr) + 30;
    for (;;) {
        // UHID's requests come here; the USB device answers on a thread
        // of its own.
        pollfd fds[2] = {{uhid, POLLIN, 0}, {reading ? STDIN_FILENO : -1, POLLIN, 0}};
        // Until the chip is there, look for it now and then; after that,
        // wake now and then only to see whether the command has ended.
        const int wait = chip.empty() || child > 0 ? 20 : -1;
        const int ready = poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
            answerUhid(uhid, device);
        if (chip.empty() && time(nullptr) > giveUp) {
            device.logLine("no-chip");
            fprintf(stderr, "cp2112-emulator: %s\n",
                    remote ? "the kernel did not configure the device"
                           : "the driver registered no GPIO chip");
            return 1;
        }
        if (chip.empty()) {
            // Exported, the device is only configured here, and its chip
            // appears on the host that imports it.
            if (remote)
                chip = vhci::exists("/sys/bus/usb/devices/" + usb->usbName() + ":1.0") ? usb->usbName() : "";
            else
                chip = findChip(before);
            if (!chip.empty()) {
                device.logState("ready " + chip);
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
                printf("%s\n", device.command(input.substr(0, end)).c_str());
                fflush(stdout);
                input.erase(0, end + 1);
            }
        }
        if (child > 0 && waitpid(child, &status, WNOHANG) == child)
            break;
    }
    device.logState("end");
    if (usb)
        usb->unplug();
    else
        destroyUhid(uhid);
    fclose(logFile);
    if (child > 0)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return 0;
}
