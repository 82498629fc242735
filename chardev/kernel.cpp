// The kernel's GPIO devices: see kernel.h.
#include "kernel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gpio_debug.h"
#include "gpio_status.h"
#include "status.h"

namespace gpio::chardev
{

namespace
{

const char kDeviceDir[] = "/dev";

// A refusal's status, and for GPIO_DEBUG what was asked and the kernel's
// words; errno as the kernel left it. Apart, so that the calls stay short.
__attribute__((noinline, cold)) uint32_t refused(const char *asked)
{
    const int error = errno;
    const uint32_t status = statusFromErrno(error);
    gpio::debug::why("%s: %s%s", asked, strerror(error), statusHint(status));
    errno = error;
    return status;
}

// Through the C library's ioctl, so that a program that defines its own
// (the kernel tests' does) sees every call.
uint32_t call(int fd, unsigned long request, void *argument, const char *asked)
{
    return ioctl(fd, request, argument) == 0 ? GPIO_OK : refused(asked);
}

} // namespace

uint32_t listChips(ChipList *list)
{
    list->count = 0;
    list->unseen = 0;
    DIR *dir = opendir(kDeviceDir); // opened close-on-exec by the C library
    if (dir == nullptr)
        return refused("listing /dev");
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
    return call(chipFd, GPIO_GET_CHIPINFO_IOCTL, info, "reading the chip's information");
}

uint32_t readLineInfo(int chipFd, uint32_t offset, gpio_v2_line_info *info)
{
    *info = gpio_v2_line_info{};
    info->offset = offset;
    return call(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, info, "reading a line's information");
}

uint32_t requestLines(int chipFd, gpio_v2_line_request *request)
{
    return call(chipFd, GPIO_V2_GET_LINE_IOCTL, request, "requesting lines");
}

uint32_t setValues(int requestFd, uint64_t mask, uint64_t bits)
{
    gpio_v2_line_values values = {bits, mask};
    return call(requestFd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values, "setting lines");
}

uint32_t getValues(int requestFd, uint64_t mask, uint64_t *bits)
{
    gpio_v2_line_values values = {0, mask};
    const uint32_t status = call(requestFd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values, "reading lines");
    *bits = values.bits;
    return status;
}

uint32_t setConfig(int requestFd, gpio_v2_line_config *config)
{
    return call(requestFd, GPIO_V2_LINE_SET_CONFIG_IOCTL, config, "changing lines' directions");
}

} // namespace gpio::chardev
