// gpio-adapters - lists the FTDI adapters that the FTDI libgpio can drive,
// as the kernel sees them now (docs/lab.md), so that a user can name them
// in GPIO_FTDI_ADAPTERS.
//
// One adapter a line, fields separated by tabs, "-" for a field that is
// empty: chip type, serial number, USB path, where it comes from ("local",
// or "usbip <host> <busid>" for an adapter attached over USB/IP, from what
// usbip attach recorded), and who holds it (the kernel's serial driver
// "ftdi_sio", a program as "<pid> <name>" through its USB device node, or
// "-"). It reads sysfs and /proc only: it sends the adapters nothing.
// Exit status: 0 done (no USB is no adapter), 1 sysfs could not be read or the output not written,
// 2 a wrong command line.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plan.h"

namespace
{

const char kDevices[] = "/sys/bus/usb/devices";

// The first line of a file, without its newline; empty when unreadable.
void readLine(const char *path, char *line, size_t size)
{
    line[0] = '\0';
    FILE *file = fopen(path, "re");
    if (file == nullptr)
        return;
    if (fgets(line, static_cast<int>(size), file) == nullptr)
        line[0] = '\0';
    fclose(file);
    line[strcspn(line, "\n")] = '\0';
}

// A sysfs attribute of a device as a hexadecimal number, or -1.
long readHex(const char *device, const char *attribute)
{
    char path[320];
    char text[32];
    snprintf(path, sizeof path, "%s/%s/%s", kDevices, device, attribute);
    readLine(path, text, sizeof text);
    char *end = nullptr;
    const long value = strtol(text, &end, 16);
    return end != text && *end == '\0' ? value : -1;
}

// Where the device comes from: "local", or the host and busid that usbip
// attach recorded for its vhci-hcd port (vhci's status names the port by
// the device's local path).
void origin(const char *device, char *where, size_t size)
{
    char path[320];
    char target[512];
    snprintf(path, sizeof path, "%s/%s", kDevices, device);
    const ssize_t n = readlink(path, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    const char *vhci = strstr(target, "/vhci_hcd.");
    snprintf(where, size, "local");
    if (vhci == nullptr)
        return;
    char status[320];
    snprintf(status, sizeof status, "/sys/devices/platform/%.*s/status",
             static_cast<int>(strcspn(vhci + 1, "/")), vhci + 1);
    FILE *file = fopen(status, "re");
    snprintf(where, size, "usbip - -");
    if (file == nullptr)
        return;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr) {
        char hub[8];
        char number[16];
        char busid[64];
        if (sscanf(line, "%7s %15s %*s %*s %*s %*s %63s", hub, number, busid) != 3 ||
            strcmp(busid, device) != 0)
            continue;
        char *end = nullptr;
        const unsigned long port = strtoul(number, &end, 10);
        if (end == number || *end != '\0')
            continue;
        char record[64];
        char text[256];
        snprintf(record, sizeof record, "/var/run/vhci_hcd/port%lu", port);
        readLine(record, text, sizeof text);
        char host[128];
        char remote[64];
        // "<host> <port> <busid>", as usbip attach writes it.
        if (sscanf(text, "%127s %*s %63s", host, remote) == 2)
            snprintf(where, size, "usbip %s %s", host, remote);
    }
    fclose(file);
}

// Who holds the adapter: a program with its device node open, else the
// serial driver on any of its channels, else nobody.
void holder(const char *device, char *who, size_t size)
{
    const long bus = readHex(device, "busnum");
    char path[320];
    char text[32];
    snprintf(path, sizeof path, "%s/%s/devnum", kDevices, device);
    readLine(path, text, sizeof text);
    char node[64];
    snprintf(node, sizeof node, "/dev/bus/usb/%03ld/%03ld", bus, strtol(text, nullptr, 10));
    snprintf(who, size, "-");
    DIR *proc = opendir("/proc");
    for (dirent *process = proc != nullptr ? readdir(proc) : nullptr; process != nullptr;
         process = readdir(proc)) {
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        char fds[300];
        snprintf(fds, sizeof fds, "/proc/%s/fd", process->d_name);
        DIR *dir = opendir(fds);
        for (dirent *fd = dir != nullptr ? readdir(dir) : nullptr; fd != nullptr; fd = readdir(dir)) {
            char link[600];
            char target[128];
            snprintf(link, sizeof link, "%s/%s", fds, fd->d_name);
            const ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            if (strcmp(target, node) != 0)
                continue;
            char comm[300];
            char name[64];
            snprintf(comm, sizeof comm, "/proc/%s/comm", process->d_name);
            readLine(comm, name, sizeof name);
            snprintf(who, size, "%.20s %.60s", process->d_name, name);
        }
        if (dir != nullptr)
            closedir(dir);
    }
    if (proc != nullptr)
        closedir(proc);
    if (strcmp(who, "-") != 0)
        return;
    for (int channel = 0; channel < 4; ++channel) {
        char driver[340];
        char target[256];
        snprintf(driver, sizeof driver, "%s/%.64s/%.64s:1.%d/driver", kDevices, device, device, channel);
        const ssize_t n = readlink(driver, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        const char *name = strrchr(target, '/');
        if (name != nullptr && strcmp(name + 1, "usbfs") != 0)
            snprintf(who, size, "%s", name + 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        const bool help = strcmp(argv[1], "--help") == 0;
        fprintf(help ? stdout : stderr,
                "Usage: gpio-adapters\n"
                "List the FTDI adapters the FTDI libgpio can drive: type, serial number, USB path,\n"
                "where it comes from (local, or usbip HOST BUSID), who holds it. Tab-separated.\n");
        return help ? 0 : 2;
    }
    DIR *devices = opendir(kDevices);
    if (devices == nullptr && errno == ENOENT)
        return 0; // no USB at all: no adapter
    if (devices == nullptr) {
        fprintf(stderr, "gpio-adapters: %s: %s\n", kDevices, strerror(errno));
        return 1;
    }
    for (dirent *entry = readdir(devices); entry != nullptr; entry = readdir(devices)) {
        const char *device = entry->d_name;
        // Devices only: "<bus>-<port>...", not interfaces ("...:1.0") nor root hubs.
        if (strchr(device, ':') != nullptr || strchr(device, '-') == nullptr)
            continue;
        const long vendor = readHex(device, "idVendor");
        const long product = readHex(device, "idProduct");
        const long release = readHex(device, "bcdDevice");
        if (vendor < 0 || product < 0 || release < 0)
            continue;
        const ftdi_plan::ChipModel *chip = ftdi_plan::findChip(
            static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), static_cast<uint16_t>(release));
        if (chip == nullptr)
            continue;
        char path[320];
        char serial[128];
        char where[256];
        char who[128];
        snprintf(path, sizeof path, "%s/%s/serial", kDevices, device);
        readLine(path, serial, sizeof serial);
        origin(device, where, sizeof where);
        holder(device, who, sizeof who);
        printf("%s\t%s\t%s\t%s\t%s\n", chip->name, serial[0] != '\0' ? serial : "-", device, where, who);
    }
    closedir(devices);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
