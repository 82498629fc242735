// lines.h - the parts of the character-device libgpio that need no kernel:
// argument checks, the port/bit to line mapping, and the kernel structures
// a request or a change of configuration is made of (a chip's faults as
// statuses are in status.h).
//
// Everything here is a pure function of its arguments, so it can be linked
// into a test or a fuzzer and called on any machine.
#ifndef CHARDEV_LINES_H
#define CHARDEV_LINES_H

#include <stdint.h>

#include <linux/gpio.h>

namespace gpio::chardev
{

// Ports A to D are chip lines 0-7, 8-15, 16-23 and 24-31: bit n of port p
// is line 8p+n. Lines past 31 are never touched.
constexpr uint32_t kPortLines = 32;

// The consumer label the kernel shows for the lines an interface holds.
constexpr char kConsumer[] = "libgpio";

// How the port lines of one open interface stand on one chip. In every
// mask, bit n is port bit n (bit n%8 of port n/8), which is chip line
// offset[n]: line n itself unless a port map says otherwise.
struct Lines {
    uint32_t present; // bits that are lines of this chip
    uint32_t claimed; // lines held in this interface's request
    uint32_t outputs; // claimed lines this interface has written, and drives
    uint32_t levels;  // what it drives on them; 0 on every other line
    uint32_t count;   // number of lines in the request
    // Where a claimed line sits in the request's offsets[]: the kernel's
    // value masks count in those places, not in line numbers.
    uint8_t place[kPortLines];
    uint32_t offset[kPortLines]; // the chip line of each present bit
};

// The bits a port names, and the first of them (bit 0). The port is 'A' to
// 'D' and a bit 0 to 7: the core refuses anything else before a device
// sees it.
uint32_t portMask(char port, uint32_t *first);

// The one bit a port's bit number names.
uint32_t bitMask(char port, uint8_t bit);

// Whether every line in mask can be used: GPIO_ERR_NO_SUCH_LINE where the
// chip lacks one, GPIO_ERR_BUSY where one is held elsewhere.
uint32_t checkLines(const Lines &lines, uint32_t mask);

// Plans the lines of a new interface on a chip with chipLines lines, of
// which those in unavailable are held elsewhere: every other port line is
// claimed, with its direction as it is.
void planLines(uint32_t chipLines, uint32_t unavailable, Lines *lines);

// The same for the bits in bits, bit n on chip line offset[n] (no line
// twice), as a port map places them.
void planMapped(uint32_t bits, const uint32_t offset[kPortLines], uint32_t unavailable, Lines *lines);

// The request that claims lines.claimed as planned, leaving each line's
// direction and level as they are. Zeroed first: the kernel refuses a
// request whose padding is not zero.
void fillRequest(const Lines &lines, gpio_v2_line_request *request);

// A configuration for the whole request, as a change of direction needs:
// outputs drive their levels, every other claimed line keeps its direction
// (no flag at all: an input flag would turn a line that was left driven
// into an input).
void fillConfig(const Lines &lines, gpio_v2_line_config *config);

// Chip-line bits to request-place bits, and back. Bits of lines that are
// not claimed are dropped.
uint64_t toRequest(const Lines &lines, uint32_t chipBits);
uint32_t fromRequest(const Lines &lines, uint64_t requestBits);

// Makes the claimed lines in mask outputs that drive levels (bits outside
// mask, and lines not claimed, are ignored), and says whether any of them
// changes direction, which takes a new configuration rather than new values.
bool drive(Lines *lines, uint32_t mask, uint32_t levels);

// The levels of the lines in mask: what this interface drives on the lines
// it wrote, what the kernel read (kernelLevels, in chip-line bits) on the
// rest.
uint32_t readBack(const Lines &lines, uint32_t mask, uint32_t kernelLevels);

} // namespace gpio::chardev

#endif // CHARDEV_LINES_H
