// record.h - what the tracing libgpio writes about each call: one line of
// text, and the changes it makes to a VCD waveform. No system calls here:
// the caller takes the time, makes the call and writes the bytes out.
#ifndef GPIO_TRACE_RECORD_H
#define GPIO_TRACE_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h> // and with it, on mingw, which printf the build uses

#include "gpio_entries.h"

#if defined(__MINGW32__)
// The C library's own printf or mingw's, whichever the build uses.
#define GPIO_TRACE_PRINTF __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
#define GPIO_TRACE_PRINTF __attribute__((format(printf, 2, 3)))
#else
#define GPIO_TRACE_PRINTF
#endif

namespace gpio::trace
{

using gpio::entries::Entry;
using gpio::entries::kBitReset;
using gpio::entries::kBitSet;
using gpio::entries::kBitTest;
using gpio::entries::kClose;
using gpio::entries::kDescribe;
using gpio::entries::kInput;
using gpio::entries::kOpen;
using gpio::entries::kOutput;
using gpio::entries::kScan;
// The eight, which the waveform draws; kAll with GPIO_DescribeInterface.
constexpr int kEntries = gpio::entries::kCount;
using gpio::entries::kAll;

// One finished call: its arguments as they were passed, and its answer.
struct Call {
    Entry entry;
    uint64_t micros; // since the first call
    uint32_t index;  // GPIO_OpenInterface, GPIO_DescribeInterface
    uint32_t size;   // GPIO_DescribeInterface: the room for its text
    uintptr_t handle;
    char port;
    uint8_t arg;        // the value of GPIO_Output, the bit of the bit operations
    bool pointerGiven;  // the pointer argument was not null
    bool answered;      // false: the real library lacks this entry point
    bool unloaded;      // no real library is loaded: it could not be, or was a tracing library
    uint32_t status;    // what the caller got back
    uintmax_t returned; // what the pointer held after the call; read only when status is 0
};

// A piece of text built in a fixed buffer; what does not fit is dropped,
// never written past the end, and so is everything added after it, so that
// the text is what it says up to where it stops, with no hole in it.
class Text
{
  public:
    Text(char *buffer, size_t size) : data(buffer), capacity(size) {}
    void add(const char *format, ...) GPIO_TRACE_PRINTF;
    const char *bytes() const { return data; }
    size_t size() const { return length; }

  private:
    char *data;
    size_t capacity;
    size_t length = 0;
    bool full = false;
};

// The call as one line of the text log, with its newline: its time, what
// was called, and the answer.
void describe(const Call &call, Text &line);
// What was called: the entry point and its arguments, as the log shows them
// and as the test double logs each call it gets, with no newline:
// "GPIO_Output handle=0x1 port='C' value=0x55".
void describeCall(const Call &call, Text &line);
// What came of it, as the log shows it after the call: " -> 0 value=0x2b".
void describeAnswer(const Call &call, Text &line);

// The waveform: one 1-bit wire for each bit of ports A to D, one marker
// wire per entry point that pulses at each call, and one that pulses at
// each call that failed. The ports follow one open interface at a time.
// GPIO_DescribeInterface changes no port and has no wire: it is not drawn.
class Waveform
{
  public:
    // The declarations, up to $enddefinitions.
    void header(Text &out) const;
    // The changes that one call makes, from its time on.
    void add(const Call &call, Text &out);

  private:
    enum Level : char { kUnknown = 'x', kLow = '0', kHigh = '1' };
    void setPort(char port, uint8_t value, Text &out);
    void setBit(char port, uint8_t bit, bool high, Text &out);
    void forget(Text &out);
    bool drawn(const Call &call) const;

    bool started = false;
    uint64_t last = 0; // the time of the last marker's fall
    bool following = false;
    uintptr_t followed = 0;
    Level levels[4][8] = {};
};

} // namespace gpio::trace

#endif // GPIO_TRACE_RECORD_H
