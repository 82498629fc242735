// os.h - what the tracing libgpio asks of the system, on POSIX (os_posix.cpp)
// and on Windows (os_win32.cpp): a clock, the real library, the trace files,
// and the caller's error values kept across the recording.
#ifndef GPIO_TRACE_OS_H
#define GPIO_TRACE_OS_H

#include <stddef.h>
#include <stdint.h>

namespace trace_os
{

// A steady clock, in ticks of its own.
uint64_t now();
// The whole microseconds from one tick to a later one.
uint64_t microsBetween(uint64_t from, uint64_t to);

// Loads the real library: the one GPIO_TRACE_LIBRARY names, or else the
// default beside this one. *name is set to its name as it was asked for
// (UTF-8), valid until the next call. Null where it cannot be loaded, and
// where it is this library again or a copy of it: forwarding to itself
// would never end, and a copy would write the same trace files.
void *loadReal(const char **name);
// One of its entry points, by gpio_entries::Entry; null where it lacks it.
void *symbol(void *library, int entry);

using File = intptr_t;
constexpr File kNoFile = -1;

// The log that GPIO_TRACE_FILE names, for writing from its start: a regular
// file (*regular set) or a character device, nothing else. *size is what a
// regular file held already; the caller cuts it after its first write.
File openLog(bool *regular, int64_t *size);
// The waveform: the log's name with ".vcd" added, a regular file only.
File openWaveform(int64_t *size);
bool writeAll(File file, const char *bytes, size_t size);
// Cuts a regular file to its first size bytes.
bool cutAt(File file, int64_t size);
void closeFile(File file);

// Has child() called in the child process after each fork (POSIX).
void afterFork(void (*child)());

// The caller's errno, and on Windows its last-error value, as they were at
// construction.
class SavedError
{
  public:
    SavedError();
    void restore() const;

  private:
    int number;
#ifdef _WIN32
    unsigned long last;
#endif
};

} // namespace trace_os

#endif // GPIO_TRACE_OS_H
