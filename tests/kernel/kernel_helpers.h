// Small helpers that the programs run in the test VM, and the tests of the
// libraries on fake devices, share: calls through the entry points that
// must succeed, and the files of sysfs, configfs and /proc.
#ifndef GPIO_TESTS_KERNEL_HELPERS_H
#define GPIO_TESTS_KERNEL_HELPERS_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/gpio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "gpio.h"
#include "gpio_status.h"

// Any value as a handle: the libraries only look a handle up.
inline GPIO_HANDLE handleOf(uintptr_t key)
{
    return reinterpret_cast<GPIO_HANDLE>(key);
}

// The count of interfaces; the start value shows a count never written.
inline uint32_t scan()
{
    uint32_t count = 12345;
    EXPECT_EQ(GPIO_ScanInterface(&count), GPIO_OK);
    return count;
}

// The handle of interface index, opened with the status want.
inline GPIO_HANDLE openInterface(uint32_t index, uint32_t want = GPIO_OK)
{
    GPIO_HANDLE handle = nullptr;
    EXPECT_EQ(GPIO_OpenInterface(index, &handle), want) << "open " << index;
    return handle;
}

// A port's byte; the start value shows a byte never written.
inline uint8_t input(GPIO_HANDLE handle, char port)
{
    uint8_t value = 0x5A;
    EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_OK) << port;
    return value;
}

// The descriptors this process has open.
inline std::set<int> openDescriptors()
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    for (dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            fds.insert(static_cast<int>(std::strtol(entry->d_name, nullptr, 10)));
    }
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

// In a child that has dropped root's rights for nobody's (user and group
// 65534), scans, expecting one interface, and opens interface 0; *code is
// the child's exit status: the open's status, or 100 to 102 if it could not
// drop its rights, the scan went wrong, or the failed open wrote a handle.
inline void openWithoutRights(int *code)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        uint32_t count = 0;
        GPIO_HANDLE handle = handleOf(77);
        if (GPIO_ScanInterface(&count) != GPIO_OK || count != 1)
            _exit(101);
        const uint32_t status = GPIO_OpenInterface(0, &handle);
        _exit(handle == handleOf(77) ? static_cast<int>(status) : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    *code = WEXITSTATUS(status);
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream file(path);
    file << text;
    file.close();
    ASSERT_TRUE(file.good()) << "cannot write '" << text << "' to " << path;
}

inline std::string readLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    EXPECT_TRUE(file.good()) << "cannot read " << path;
    return line;
}

// The kernel's view of a line of the chip /dev/<chip>.
inline gpio_v2_line_info lineInfo(const std::string &chip, unsigned line)
{
    gpio_v2_line_info info;
    std::memset(&info, 0, sizeof info);
    info.offset = line;
    const int fd = open(("/dev/" + chip).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0) << line;
    close(fd);
    return info;
}

#endif
