// fake_comedi.h - a fake of the comedi libgpio's boundary (comedi/comedi_io.h):
// boards of made-up subdevices that answer as comedilib does, keep their
// lines' levels and directions, record every instruction they receive, and
// fail where a test asks. Linked in place of comedi/comedi_io.cpp, so the
// library's own code runs unchanged on any host.
#ifndef COMEDI_FAKE_COMEDI_H
#define COMEDI_FAKE_COMEDI_H

#include <cstdint>
#include <string>
#include <vector>

namespace gpio::comedi::fake
{

struct Subdevice {
    int type = 0; // COMEDI_SUBD_*
    unsigned channels = 0;
    // Per channel: an output (DO always, DIO as configured), the level it
    // drives, and what it reads while it drives nothing.
    std::vector<bool> output;
    std::vector<bool> level;
    std::vector<bool> outside;
    int lockedBy = 0;         // a handle's id; -1: another program
    bool answersQuery = true; // whether comedi_dio_get_config works
};

struct Board {
    uint32_t number = 0;
    std::string name;
    std::string driver; // the board's name unless set
    std::vector<Subdevice> subdevice;
    bool attached = true;
    int openError = 0; // errno of comedi_open, e.g. EACCES
    int failNext = 0;  // errno of the next instruction (bits, config, query), once

    // What the board received, one entry each, e.g. "open", "lock 0",
    // "bits 0 mask ff0000 bits 550000 base 0", "config 0 16 out",
    // "query 0 16", "unlock 0", "close".
    std::vector<std::string> log;

    // The lines of a subdevice from channel first, up to 32: what they
    // drive, which are outputs, what the pins read.
    uint32_t driven(unsigned subdevice, unsigned first = 0) const;
    uint32_t outputs(unsigned subdevice, unsigned first = 0) const;
    uint32_t pins(unsigned subdevice, unsigned first = 0) const;
    // What pins that drive nothing read.
    void setOutside(unsigned subdevice, uint32_t levels, unsigned first = 0);
    // Lines made outputs, at these levels, before any program opened them.
    void preset(unsigned subdevice, uint32_t outputs, uint32_t levels, unsigned first = 0);
};

struct SubdeviceType {
    int type;
    unsigned channels;
};

// A board at /dev/comedi<number>; it stays until reset().
Board &plug(uint32_t number, const std::string &name, const std::vector<SubdeviceType> &subdevices);
// Boards like the ones the library is made for.
Board &plugUsb6501(uint32_t number); // one DIO subdevice of 24 channels
Board &plugK8055(uint32_t number);   // AI, AO, DI of 5, DO of 8, a counter
Board &plug16In16Out(uint32_t number);
// Detached: no longer at /dev, every call on it fails with ENODEV.
void unplug(Board &board);
// No board at all.
void reset();
// comedi_open handles not closed yet.
int openHandles();

} // namespace gpio::comedi::fake

#endif // COMEDI_FAKE_COMEDI_H
