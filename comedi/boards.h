// boards.h - the comedi devices as a port map names them: comediN,
// labelled with its board's name, its digital lines counted as a chip's
// lines are. The comedi libgpio and gpio-comedi both read them through
// these, so that a map that gpio-comedi passes is one the library opens.
// Calls comedilib only through comedi_io.h. Not thread-safe: the library
// calls these under its core's lock, gpio-comedi from its one thread.
#ifndef COMEDI_BOARDS_H
#define COMEDI_BOARDS_H

#include <stdint.h>

#include <comedilib.h>

#include "layout.h"
#include "resolve.h"

namespace gpio::comedi
{

// The variable that names a map file, and the file read when it names none.
extern const char kMapVariable[];
extern const char kMapFile[];

// How a map's faults name comedi devices and their lines.
extern const chardev::Words kDeviceWords;

// Why a device that is in /dev would not open with ENODEV: no driver is
// attached to it (a legacy node that comedi_config never configured).
extern const char kUnconfigured[];

// The digital subdevices of an open device.
void readBoard(comedi_t *handle, DigitalSubdevices *board);

// Every device under /dev, opened and read.
struct Devices {
    chardev::System system; // as a map names them
    DigitalSubdevices digital[chardev::kMaxChips];
    comedi_t *handles[chardev::kMaxChips]; // nullptr where one would not open
    int errors[chardev::kMaxChips];        // comedilib's error where one would not open
};
void readDevices(Devices *devices);
// Closes every handle still there; a caller that keeps one sets it null.
void closeDevices(Devices *devices);

} // namespace gpio::comedi

#endif // COMEDI_BOARDS_H
