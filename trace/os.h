// os.h - what the tracing libgpio asks of the system, on POSIX (os_posix.cpp)
// and on Windows (os_win32.cpp): a clock, the real library, the trace files,
// and the caller's error values kept across the recording.
#ifndef GPIO_TRACE_OS_H
#define GPIO_TRACE_OS_H

#include <stddef.h>
#include <stdint.h>

namespace gpio::trace::os
{

// A steady clock, in ticks of its own.
uint64_t now();
// The whole microseconds from one tick to a later one.
uint64_t microsBetween(uint64_t from, uint64_t to);

// Loads the real library: the one GPIO_TRACE_LIBRARY names, or else the
// default beside this one. *name is set to its name as it was asked for
// (UTF-8), valid until the next call. Null where it cannot be loaded
// (*why set to the loader's reason then, "" where it gave none), and
// where it is a tracing library, this one again or any other build of it
// (*tracer set then): forwarding to itself would never end, and another
// tracer would record every call a second time into the same files.
void *loadReal(const char **name, const char **why, bool *tracer);
// One of its entry points, by gpio::entries::Entry, the ninth included;
// null where it lacks it.
void *symbol(void *library, int entry);

using File = intptr_t;
constexpr File kNoFile = -1;

// The log that GPIO_TRACE_FILE names: a regular file or a character device,
// nothing else.
struct Log {
    File file = kNoFile;
    // No other process traces into it: this one writes it from its start
    // and cuts what an older run left after its first write (size is what
    // it held), and the waveform beside it is this one's. Other processes
    // wait until share() to add to it.
    bool first = false;
    int64_t size = 0;
    // A regular file of its own, away from /dev and /proc: a waveform may
    // go beside it.
    bool waveform = false;
};
Log openLog();
// The first process's first lines are written and the old rest is cut:
// from now on it only adds to the end, as do the others that share it.
void share(File log);
// The waveform: the log's name with ".vcd" added, a regular file only.
File openWaveform(int64_t *size);
bool writeAll(File file, const char *bytes, size_t size);
// Cuts a regular file to its first size bytes.
bool cutAt(File file, int64_t size);
void closeFile(File file);

// Has child() called in the child process after each fork (POSIX): once,
// whichever thread asks first, and done before any caller goes on.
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

} // namespace gpio::trace::os

#endif // GPIO_TRACE_OS_H
