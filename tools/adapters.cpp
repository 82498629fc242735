#include "adapters.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "discovery.h"
#include "plan.h"

namespace gpio::adapters
{
namespace
{

// The system's places, each under the caller's root.
struct Places {
    std::string devices;  // sysfs's USB devices
    std::string platform; // sysfs's platform devices: vhci_hcd's
    std::string records;  // what usbip attach recorded, a file a port
    std::string proc;
};

// The first line of a file, without its newline; empty when unreadable.
std::string readLine(const std::string &path)
{
    std::string line;
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr)
        return line;
    char part[256];
    while (fgets(part, sizeof part, file) != nullptr) {
        line += part;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            break;
        }
    }
    fclose(file);
    return line;
}

// A sysfs attribute of a device as a number in that base, or -1.
long readNumber(const Places &places, const char *device, const char *attribute, int base)
{
    const std::string text = readLine(places.devices + "/" + device + "/" + attribute);
    char *end = nullptr;
    const long value = strtol(text.c_str(), &end, base);
    return end != text.c_str() && *end == '\0' && value >= 0 ? value : -1;
}

std::string readLink(const std::string &path)
{
    char target[512];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The vhci_hcd status file that lists the ports of controller n: every
// controller's file is on the first one, "status" for controller 0 and
// "status.<n>" for the others; the ports in it are numbered across all
// controllers, as usbip attach numbers its records.
std::string vhciStatus(const Places &places, unsigned long controller)
{
    std::string file = places.platform + "/vhci_hcd.0/status";
    if (controller != 0)
        file += "." + std::to_string(controller);
    return file;
}

// Where the device comes from: "local", or the host and busid that usbip
// attach recorded for its vhci_hcd port (vhci's status names the port by
// the device's local path).
std::string origin(const Places &places, const char *device)
{
    const std::string target = readLink(places.devices + "/" + device);
    const size_t vhci = target.find("/vhci_hcd.");
    if (vhci == std::string::npos)
        return "local";
    const char *number = target.c_str() + vhci + strlen("/vhci_hcd.");
    char *end = nullptr;
    const unsigned long controller = strtoul(number, &end, 10);
    std::string where = "usbip - -";
    if (end == number || *end != '/')
        return where;
    FILE *file = fopen(vhciStatus(places, controller).c_str(), "re");
    if (file == nullptr)
        return where;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr) {
        // "<hub> <port> <status> <speed> <devid> <socket> <local busid>"
        char hub[8];
        char port[16];
        char busid[64];
        if (sscanf(line, "%7s %15s %*s %*s %*s %*s %63s", hub, port, busid) != 3 ||
            strcmp(busid, device) != 0)
            continue;
        char *portEnd = nullptr;
        const unsigned long n = strtoul(port, &portEnd, 10);
        if (portEnd == port || *portEnd != '\0')
            continue;
        // "<host> <port> <busid>", as usbip attach writes it.
        const std::string record = readLine(places.records + "/port" + std::to_string(n));
        char host[128];
        char remote[64];
        if (sscanf(record.c_str(), "%127s %*s %63s", host, remote) == 2)
            where = std::string("usbip ") + host + " " + remote;
    }
    fclose(file);
    return where;
}

// A program's name as a field: any program may name itself, so a control
// character (a tab, a newline) or a backslash in it is shown as \xHH and
// never starts another field or line.
std::string asField(const std::string &name)
{
    std::string field;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            field += escaped;
        } else {
            field += c;
        }
    }
    return field;
}

// Who holds the adapter: a program with its device node open, else the
// serial driver on any of its channels, else nobody.
std::string holder(const Places &places, const char *device)
{
    const long bus = readNumber(places, device, "busnum", 10);
    const long address = readNumber(places, device, "devnum", 10);
    char node[ftdi::kDeviceNodeSize];
    ftdi::deviceNode(bus, address, node, sizeof node);
    std::string who = "-";
    DIR *proc = opendir(places.proc.c_str());
    for (dirent *process = proc != nullptr ? readdir(proc) : nullptr; process != nullptr && bus >= 0;
         process = readdir(proc)) {
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        const std::string fds = places.proc + "/" + process->d_name + "/fd";
        DIR *dir = opendir(fds.c_str());
        for (dirent *fd = dir != nullptr ? readdir(dir) : nullptr; fd != nullptr; fd = readdir(dir)) {
            if (readLink(fds + "/" + fd->d_name) == node)
                who = std::string(process->d_name) + " " +
                      asField(readLine(places.proc + "/" + process->d_name + "/comm"));
        }
        if (dir != nullptr)
            closedir(dir);
    }
    if (proc != nullptr)
        closedir(proc);
    if (who != "-")
        return who;
    for (int channel = 0; channel < 4; ++channel) {
        const std::string target = readLink(places.devices + "/" + device + "/" + device + ":1." +
                                            std::to_string(channel) + "/driver");
        const size_t slash = target.rfind('/');
        if (slash != std::string::npos && target.compare(slash + 1, std::string::npos, "usbfs") != 0)
            who = target.substr(slash + 1);
    }
    return who;
}

} // namespace

int list(const char *root, FILE *out, FILE *err)
{
    const std::string base = root;
    const Places places{base + "/sys/bus/usb/devices", base + "/sys/devices/platform",
                        base + "/var/run/vhci_hcd", base + "/proc"};
    DIR *devices = opendir(places.devices.c_str());
    if (devices == nullptr && errno == ENOENT)
        return 0; // no USB at all: no adapter
    if (devices == nullptr) {
        fprintf(err, "gpio-adapters: %s: %s\n", places.devices.c_str(), strerror(errno));
        return 1;
    }
    for (dirent *entry = readdir(devices); entry != nullptr; entry = readdir(devices)) {
        const char *device = entry->d_name;
        // Devices only: "<bus>-<port>...", not interfaces ("...:1.0") nor root hubs.
        if (strchr(device, ':') != nullptr || strchr(device, '-') == nullptr)
            continue;
        const long vendor = readNumber(places, device, "idVendor", 16);
        const long product = readNumber(places, device, "idProduct", 16);
        const long release = readNumber(places, device, "bcdDevice", 16);
        if (vendor < 0 || product < 0 || release < 0)
            continue;
        const ftdi::ChipModel *chip = ftdi::findChip(
            static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), static_cast<uint16_t>(release));
        if (chip == nullptr)
            continue;
        char serial[ftdi::kSerialSize];
        char named[ftdi::kEscapedSize];
        ftdi::readSerial(root, device, serial, sizeof serial);
        ftdi::escapeText(serial, named, sizeof named);
        fprintf(out, "%s\t%s\t%s\t%s\t%s\n", chip->name, named[0] != '\0' ? named : "-", device,
                origin(places, device).c_str(), holder(places, device).c_str());
    }
    closedir(devices);
    return 0;
}

} // namespace gpio::adapters
