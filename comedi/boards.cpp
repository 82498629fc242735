// The comedi devices as a port map names them: see boards.h.
#include "boards.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "comedi_io.h"
#include "gpio_errno.h"

namespace gpio::comedi
{

// Opens the comedi devices and describes them in the System table that port maps are resolved
// against. One index means the same device in system.chip, digital, handles and errors. The
// handles stay open after readDevices, so that a caller can take over those it needs by nulling
// their slots before closeDevices closes the rest.
const char kMapVariable[] = "GPIO_COMEDI_PORTS";
#ifndef GPIO_COMEDI_PORTS_FILE
#define GPIO_COMEDI_PORTS_FILE "/etc/gpio-comedi-ports.conf"
#endif
const char kMapFile[] = GPIO_COMEDI_PORTS_FILE;

// The last text starts with a space because notFound appends it straight after the quoted name.
const chardev::Words kDeviceWords = {"device", "comedi", "comediN",
                                     " (comedi lines have no names: name a device and its line)"};

const char kUnconfigured[] = "no driver is attached (comedi_config attaches one, docs/comedi.md)";

namespace
{

// Comedi lines have no names of their own.
uint32_t noLineName(void * /*context*/, uint32_t /*index*/, uint32_t /*offset*/,
                    char name[gpio::chardev::kNameSize])
{
    // An empty name with GPIO_OK lets the search run to its end, so a map that names a line gets
    // the "not found" message with the hint above, not a read failure.
    name[0] = '\0';
    return GPIO_OK;
}

} // namespace

void readBoard(comedi_t *handle, DigitalSubdevices *board)
{
    memset(board, 0, sizeof *board);
    const int subdevices = comedi::subdevices(handle);
    // A count of 0 or below leaves the board zeroed, with no digital subdevice.
    for (int i = 0; i < subdevices; ++i) {
        const unsigned index = static_cast<unsigned>(i);
        comedi::addSubdevice(board, index, comedi::subdeviceType(handle, index),
                             comedi::channels(handle, index));
    }
}

void readDevices(Devices *devices)
{
    chardev::System &system = devices->system;
    memset(&system, 0, sizeof system);
    uint32_t numbers[comedi::kMaxDevices];
    static_assert(comedi::kMaxDevices <= chardev::kMaxChips, "every device listed has its place");
    system.count = comedi::listDevices(numbers, comedi::kMaxDevices);
    system.lineName = noLineName;
    system.words = &kDeviceWords;
    for (uint32_t i = 0; i < system.count; ++i) {
        chardev::ChipInfo &info = system.chip[i];
        info.number = numbers[i];
        snprintf(info.name, sizeof info.name, "comedi%u", numbers[i]);
        devices->errors[i] = 0;
        memset(&devices->digital[i], 0, sizeof devices->digital[i]);
        devices->handles[i] = comedi::open(numbers[i]);
        if (devices->handles[i] == nullptr) {
            const int error = comedi::lastError();
            devices->errors[i] = error;
            info.status = gpio::core::statusOfErrno(error);
            info.reason = error == ENODEV ? kUnconfigured : nullptr;
            // The label stays empty and lines stays 0, but the entry remains in the table, so a
            // map that names this device is told why it would not open.
            continue;
        }
        const char *name = comedi::boardName(devices->handles[i]);
        // A board name over 31 characters is cut to fit, and findChip compares a map's name with
        // the cut text.
        snprintf(info.label, sizeof info.label, "%s", name != nullptr ? name : "");
        readBoard(devices->handles[i], &devices->digital[i]);
        const uint64_t lines = comedi::digitalLines(devices->digital[i]);
        // Clamped, as a plain cast would wrap: 4294967304 lines would become 8.
        info.lines = lines > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lines);
    }
}

void closeDevices(Devices *devices)
{
    for (uint32_t i = 0; i < devices->system.count; ++i) {
        if (devices->handles[i] != nullptr)
            comedi::close(devices->handles[i]);
        // Makes a second call harmless: it finds only null slots.
        devices->handles[i] = nullptr;
    }
}

} // namespace gpio::comedi
