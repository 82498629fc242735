// The comedi libgpio's calls, handed on to comedilib: see comedi_io.h.
#include "comedi_io.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

namespace gpio::comedi
{

namespace
{

// The N of a name comediN (decimal, no sign, no leading zero).
bool deviceNumber(const char *name, uint32_t *number)
{
    // The sizeof of the array counts its closing zero, so sizeof - 1 is the six letters compared
    // and skipped.
    static const char kPrefix[] = "comedi";
    if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    const char *digits = name + sizeof kPrefix - 1;
    const size_t length = strlen(digits);
    // Four digits at most keep value at or below 9999, far from overflow. A leading zero is
    // refused because open() builds the path from the number alone: comedi07 would come back as
    // comedi7.
    if (length == 0 || length > 4 || (digits[0] == '0' && length > 1))
        return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // Names that go on after the number, such as comedi0_subd1, end here.
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    *number = value;
    return true;
}

} // namespace

uint32_t listDevices(uint32_t *numbers, uint32_t max)
{
    // A /dev that can't be read gives 0, the same answer as no devices.
    DIR *dev = opendir("/dev");
    if (dev == nullptr)
        return 0;
    uint32_t count = 0;
    // readdir's entries are the directory stream's own; one thread asks.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    for (const dirent *entry = readdir(dev); entry != nullptr; entry = readdir(dev)) {
        uint32_t number = 0;
        if (!deviceNumber(entry->d_name, &number))
            continue;
        // Kept ascending; past max, the lowest numbers stay.
        uint32_t at = count;
        // readdir promises no order, so each number is put in its sorted place as it arrives.
        while (at > 0 && numbers[at - 1] > number)
            --at;
        // True when max smaller numbers are already held, or when max is 0, so max - 1 below can't
        // wrap.
        if (at >= max)
            continue;
        // With a full array the last entry drops out. For max 3, holding 1, 4, 7, a new 2 gives at
        // 1 and moved 1: 4 moves over 7, leaving 1, 2, 4 and count still 3.
        const uint32_t moved = (count < max ? count : max - 1) - at;
        memmove(numbers + at + 1, numbers + at, moved * sizeof *numbers);
        numbers[at] = number;
        if (count < max)
            ++count;
    }
    closedir(dev);
    return count;
}

comedi_t *open(uint32_t number)
{
    char path[32];
    // At most 11 characters, 10 digits and the closing zero, so path always has room.
    snprintf(path, sizeof path, "/dev/comedi%u", number);
    return comedi_open(path);
}

int close(comedi_t *device)
{
    return comedi_close(device);
}

const char *boardName(comedi_t *device)
{
    return comedi_get_board_name(device);
}

const char *driverName(comedi_t *device)
{
    return comedi_get_driver_name(device);
}

int subdevices(comedi_t *device)
{
    return comedi_get_n_subdevices(device);
}

int subdeviceType(comedi_t *device, unsigned subdevice)
{
    return comedi_get_subdevice_type(device, subdevice);
}

int channels(comedi_t *device, unsigned subdevice)
{
    return comedi_get_n_channels(device, subdevice);
}

int lock(comedi_t *device, unsigned subdevice)
{
    return comedi_lock(device, subdevice);
}

int unlock(comedi_t *device, unsigned subdevice)
{
    return comedi_unlock(device, subdevice);
}

// On some hardware channels share one direction setting, so this can turn a whole group of lines,
// not just this channel.
int dioConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned direction)
{
    return comedi_dio_config(device, subdevice, channel, direction);
}

int dioGetConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned *direction)
{
    return comedi_dio_get_config(device, subdevice, channel, direction);
}

// Bit 0 of mask and bits is channel base. bits goes both ways: lines set in mask are written from
// it, then it receives the states read.
int dioBitfield2(comedi_t *device, unsigned subdevice, unsigned mask, unsigned *bits, unsigned base)
{
    return comedi_dio_bitfield2(device, subdevice, mask, bits, base);
}

int lastError()
{
    return comedi_errno();
}

const char *errorText(int error)
{
    return comedi_strerror(error);
}

} // namespace gpio::comedi
