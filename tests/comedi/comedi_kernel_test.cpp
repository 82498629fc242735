// The comedi libgpio on a real kernel, driven through its entry points
// only, against boards that this program emulates on the USB/IP host
// controller (tests/vhci/comedi/board.h), on the kernel's own drivers.
// Runs as root inside the test VM (tests/kernel/vm/comedi-library.sh),
// with Debian's comedilib.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "board.h"
#include "gpio.h"
#include "gpio_status.h"
#include "kernel_helpers.h"
#include "library_checks.h"

namespace
{

using gpio::emu::comedi::Board;
using gpio::emu::comedi::Kind;

// The comedi node of the board on USB device usb, or "" before the driver
// has registered one.
std::string comediNode(const std::string &usb)
{
    std::string found;
    const std::string folder = "/sys/bus/usb/devices/" + usb + ":1.0/comedi";
    DIR *dir = opendir(folder.c_str());
    for (dirent *entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "comedi", 6) == 0)
            found = std::string("/dev/") + entry->d_name;
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

bool exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Unplugged while open, after a write of port C: every call answers 13,
// the read and test of C, which the interface drives, included. The
// K8061's driver ignores its transfers' errors, so that only comedi's
// detaching the board tells the library; the checks start once comedi has
// removed the node, which it does after detaching.
TEST(Gone, AnUnpluggedBoardAnswersDeviceGoneOnEveryCall)
{
    const struct {
        const char *name;
        Kind kind;
    } boards[] = {{"USB-6501", Kind::NiUsb6501}, {"K8061", Kind::K8061}};
    for (const auto &b : boards) {
        SCOPED_TRACE(b.name);
        Board board(b.kind, 0);
        std::string error;
        ASSERT_TRUE(board.plug(false, &error)) << error;
        std::string node;
        while ((node = comediNode(board.usbName())).empty() || !exists(node))
            usleep(10000);
        ASSERT_EQ(scan(), 1U);
        GPIO_HANDLE handle = openInterface(0);
        ASSERT_EQ(GPIO_Output(handle, 'C', 0x12), GPIO_OK);
        ASSERT_EQ(GPIO_BitTest(handle, 'C', 1), GPIO_BIT_SET);
        board.unplug();
        while (exists(node))
            usleep(10000);
        expectEveryPortOperation(handle, GPIO_ERR_DEVICE_GONE);
        EXPECT_EQ(GPIO_CloseInterface(handle), GPIO_OK);
        EXPECT_EQ(scan(), 0U);
    }
}

} // namespace
