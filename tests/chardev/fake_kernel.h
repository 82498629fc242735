// fake_kernel.h - fake GPIO chips behind chardev/kernel.h, for tests that
// drive the Linux GPIO library through its entry points on any host. The
// chips act as the kernel's uAPI v2 does: a line belongs to one request at
// a time, values need outputs, a new configuration without a direction
// flag leaves a line's direction alone, and a removed chip answers ENODEV.
// Every ioctl is logged with the chip it went to and its masks.
#ifndef TESTS_CHARDEV_FAKE_KERNEL_H
#define TESTS_CHARDEV_FAKE_KERNEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace gpio::chardev::fake
{

enum class Call { ChipInfo, LineInfo, Request, SetValues, GetValues, SetConfig };

struct Logged {
    Call call;
    uint32_t chip;                 // the chip's number
    int request;                   // the request's descriptor; -1 for calls on a chip
    uint64_t mask;                 // values: the mask; a configuration: the output attribute's mask
    uint64_t bits;                 // values: the bits; a configuration: the output values
    std::vector<uint32_t> offsets; // a request's lines, in place order; line info: the line
};

// What one line is: its direction, what it drives, what its pin sees when
// it is an input, and who holds it.
struct Line {
    bool output = false;
    bool driven = false;
    bool pin = false;
    std::string holder; // "" free; a consumer name, or "kernel"
    std::string name;
};

// Back to no chip, no log, no injected fault. Descriptors still open stay
// counted (openDescriptors), so that a leak shows.
void reset();

void addChip(uint32_t number, uint32_t lines, const std::string &label = "fake");
Line &line(uint32_t chip, uint32_t offset);
// What the pin is at: what it drives as an output, else what it sees.
bool level(uint32_t chip, uint32_t offset);

// The chip goes: its node is gone, and every call on its descriptors
// fails with ENODEV.
void unplug(uint32_t chip);
// Opening the chip's node fails with that errno, from the open after as
// many as after on.
void refuseOpen(uint32_t chip, int error, int after = 0);
// The next call of that kind, or the one after as many as after, fails
// with that errno, and changes nothing.
void failNext(Call call, int error, int after = 0);

const std::vector<Logged> &log();
void clearLog();
// Descriptors of chips and requests that are open now.
int openDescriptors();
// Closes of a descriptor that was not open.
int badCloses();

} // namespace gpio::chardev::fake

#endif // TESTS_CHARDEV_FAKE_KERNEL_H
