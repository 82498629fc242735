// comedi_io.h - everything the comedi libgpio asks of comedilib and the
// system, in one place. comedi.cpp calls only these; comedi_io.cpp hands
// each call on to comedilib unchanged, and a test links fake boards in its
// place (tests/comedi/fake/), so that the library's layouts, directions
// and statuses are tested on any host.
#ifndef COMEDI_COMEDI_IO_H
#define COMEDI_COMEDI_IO_H

#include <stdint.h>

#include <comedilib.h>

namespace gpio::comedi
{

// The most comedi devices looked at; the kernel makes 48 at most.
constexpr uint32_t kMaxDevices = 64;

// The N of every /dev/comediN, ascending, at most max of them; how many
// there are.
uint32_t listDevices(uint32_t *numbers, uint32_t max);

// comedilib: a device, opened by its number, and what it says about itself.
comedi_t *open(uint32_t number);
int close(comedi_t *device);
const char *boardName(comedi_t *device);
const char *driverName(comedi_t *device);
int subdevices(comedi_t *device);
int subdeviceType(comedi_t *device, unsigned subdevice);
int channels(comedi_t *device, unsigned subdevice);

// comedilib: a subdevice held for this process alone, and its lines.
int lock(comedi_t *device, unsigned subdevice);
int unlock(comedi_t *device, unsigned subdevice);
int dioConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned direction);
int dioGetConfig(comedi_t *device, unsigned subdevice, unsigned channel, unsigned *direction);
int dioBitfield2(comedi_t *device, unsigned subdevice, unsigned mask, unsigned *bits, unsigned base);

// Why the last call failed: an errno, or one of comedilib's own numbers;
// and its words for it.
int lastError();
const char *errorText(int error);

} // namespace gpio::comedi

#endif // COMEDI_COMEDI_IO_H
