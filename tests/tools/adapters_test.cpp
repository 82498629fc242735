// gpio-adapters' listing on a made-up system: a sysfs, a /proc and
// usbip's records, built under the build tree, so that every field is
// checked where no adapter is plugged in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters.h"

namespace
{

namespace fs = std::filesystem;

const fs::path kRoot = GPIO_ADAPTERS_ROOT;

void write(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void link(const fs::path &at, const std::string &target)
{
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

struct Device {
    std::string name;   // "11-1"
    std::string parent; // where sysfs keeps it, under sys/devices
    std::string vendor, product, release, bus, address, serial;
    std::string driver; // of interface 0, or ""
};

// A device as sysfs shows it: a link in bus/usb/devices to its folder.
void addDevice(const Device &d)
{
    const fs::path folder = kRoot / "sys/devices" / d.parent / d.name;
    write(folder / "idVendor", d.vendor + "\n");
    write(folder / "idProduct", d.product + "\n");
    write(folder / "bcdDevice", d.release + "\n");
    write(folder / "busnum", d.bus + "\n");
    write(folder / "devnum", d.address + "\n");
    if (!d.serial.empty())
        write(folder / "serial", d.serial + "\n");
    if (!d.driver.empty())
        link(folder / (d.name + ":1.0/driver"), "../../../../../bus/usb-serial/drivers/" + d.driver);
    link(kRoot / "sys/bus/usb/devices" / d.name, "../../../devices/" + d.parent + "/" + d.name);
}

// A process with a file open.
void addProcess(const std::string &pid, const std::string &name, const std::string &file)
{
    write(kRoot / "proc" / pid / "comm", name + "\n");
    link(kRoot / "proc" / pid / "fd/7", file);
}

std::vector<std::string> listing(int *status)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    *status = gpio::adapters::list(kRoot.c_str(), out, stderr);
    fclose(out);
    std::vector<std::string> lines;
    std::istringstream stream(std::string(text, size));
    free(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class Adapters : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::remove_all(kRoot);
        fs::create_directories(kRoot / "proc");
    }
    void TearDown() override { fs::remove_all(kRoot); }
};

TEST_F(Adapters, EveryFieldOfLocalAndLentAdapters)
{
    const std::string longSerial = "FT" + std::string(66, '7');
    // Bus 11, a two-digit bus: its node is /dev/bus/usb/011/..., not 017.
    addDevice({"11-1", "pci0000:00/usb11", "0403", "6011", "0800", "11", "3", "LOCAL1", "ftdi_sio"});
    addDevice({"11-2", "pci0000:00/usb11", "0403", "6014", "0900", "11", "4", "A B\tC,D\\E", ""});
    addDevice({"11-3", "pci0000:00/usb11", "0403", "6010", "0700", "11", "5", "-", "ftdi_sio"});
    addDevice({"11-4", "pci0000:00/usb11", "0403", "6001", "0600", "11", "6", "FT232R", "ftdi_sio"});
    // A serial that ends in a newline of its own, before sysfs's.
    addDevice({"11-6", "pci0000:00/usb11", "0403", "6014", "0900", "11", "8", "NL\n", ""});
    addDevice({"11-5", "pci0000:00/usb11", "1d6b", "0002", "0601", "11", "7", "", ""});
    // A serial file without sysfs's newline is read whole.
    addDevice({"11-7", "pci0000:00/usb11", "0403", "6014", "0900", "11", "9", "", ""});
    write(kRoot / "sys/devices/pci0000:00/usb11/11-7/serial", "NONL");
    // A channel that a program claimed through libusb (usbfs) names no
    // driver: the program is the holder, and here none is found.
    addDevice({"11-8", "pci0000:00/usb11", "0403", "6014", "0900", "11", "10", "FREE", "usbfs"});
    // Process numbers start with any digit from 1 to 9; a name without its
    // newline is read whole.
    addProcess("9042", "holder", "/dev/bus/usb/011/003");
    write(kRoot / "proc/9042/comm", "holder");
    addProcess("4343", "decoy", "/dev/bus/usb/017/003");
    // A program may give itself any name: a tab in it starts no new field.
    addProcess("5151", "a b\tc\\", "/dev/bus/usb/011/004");
    // Lent over USB/IP on the sixth controller (ports 80 to 95 of 16 a
    // controller): its status file is the first controller's status.5.
    addDevice(
        {"15-1", "platform/vhci_hcd.5/usb15", "0403", "6011", "0800", "15", "2", longSerial, "ftdi_sio"});
    write(kRoot / "sys/devices/platform/vhci_hcd.0/status", "hub port sta spd dev      sockfd local_busid\n"
                                                            "hs  0000 004 000 00000000 000000 0-0\n");
    write(kRoot / "sys/devices/platform/vhci_hcd.0/status.5", "hub port sta spd dev      sockfd local_busid\n"
                                                              "hs  0080 004 000 00000000 000000 0-0\n"
                                                              "hs  0081 006 003 00010002 000005 15-1\n");
    write(kRoot / "var/run/vhci_hcd/port81", "hostx 3240 1-1.4\n");
    write(kRoot / "var/run/vhci_hcd/port1", "wronghost 3240 9-9\n");
    int status = -1;
    const std::vector<std::string> lines = listing(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "FT2232H\t\\x2d\t11-3\tlocal\tftdi_sio",
                         "FT232H\tA\\x20B\\x09C\\x2cD\\x5cE\t11-2\tlocal\t5151 a b\\x09c\\x5c",
                         "FT232H\tFREE\t11-8\tlocal\t-",
                         "FT232H\tNL\\x0a\t11-6\tlocal\t-",
                         "FT232H\tNONL\t11-7\tlocal\t-",
                         "FT4232H\t" + longSerial + "\t15-1\tusbip hostx 1-1.4\tftdi_sio",
                         "FT4232H\tLOCAL1\t11-1\tlocal\t9042 holder",
                     }));
}

TEST_F(Adapters, AnAdapterWithNoSerialOrNoRecord)
{
    addDevice({"2-1", "platform/vhci_hcd.0/usb2", "0403", "6014", "0900", "2", "2", "", ""});
    write(kRoot / "sys/devices/platform/vhci_hcd.0/status", "hs  0003 006 003 00010002 000005 2-1\n");
    int status = -1;
    EXPECT_EQ(listing(&status), (std::vector<std::string>{"FT232H\t-\t2-1\tusbip - -\t-"}));
    EXPECT_EQ(status, 0);
}

TEST_F(Adapters, NoUsbAtAllIsNoAdapter)
{
    int status = -1;
    EXPECT_TRUE(listing(&status).empty());
    EXPECT_EQ(status, 0);
}

} // namespace
