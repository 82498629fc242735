// The kernel's GPIO devices: see kernel.h.
#include "kernel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gpio_status.h"
#include "lines.h"

namespace chardev
{

namespace
{

const char kDeviceDir[] = "/dev";

// Through the C library's ioctl, so that a program that defines its own
// (the kernel tests' does) sees every call.
uint32_t call(int fd, unsigned long request, void *argument)
{
    return ioctl(fd, request, argument) == 0 ? GPIO_OK : statusFromErrno(errno);
}

} // namespace

uint32_t listChips(ChipList *list)
{
    list->count = 0;
    list->unseen = 0;
    DIR *dir = opendir(kDeviceDir); // opened close-on-exec by the C library
    if (dir == nullptr)
        return statusFromErrno(errno);
    for (const dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir))
        addChip(list, entry->d_name);
    closedir(dir);
    return GPIO_OK;
}

int openChip(uint32_t number, int flags)
{
    char path[sizeof kDeviceDir + 32];
    snprintf(path, sizeof path, "%s/gpiochip%u", kDeviceDir, number);
    return open(path, flags | O_CLOEXEC);
}

void closeDevice(int fd)
{
    close(fd);
}

uint32_t readChipInfo(int chipFd, gpiochip_info *info)
{
    *info = gpiochip_info{};
    return call(chipFd, GPIO_GET_CHIPINFO_IOCTL, info);
}

uint32_t readLineInfo(int chipFd, uint32_t offset, gpio_v2_line_info *info)
{
    *info = gpio_v2_line_info{};
    info->offset = offset;
    return call(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, info);
}

uint32_t requestLines(int chipFd, gpio_v2_line_request *request)
{
    return call(chipFd, GPIO_V2_GET_LINE_IOCTL, request);
}

uint32_t setValues(int requestFd, uint64_t mask, uint64_t bits)
{
    gpio_v2_line_values values = {bits, mask};
    return call(requestFd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
}

uint32_t getValues(int requestFd, uint64_t mask, uint64_t *bits)
{
    gpio_v2_line_values values = {0, mask};
    const uint32_t status = call(requestFd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
    *bits = values.bits;
    return status;
}

uint32_t setConfig(int requestFd, gpio_v2_line_config *config)
{
    return call(requestFd, GPIO_V2_LINE_SET_CONFIG_IOCTL, config);
}

} // namespace chardev
