// gpio_debug.h - why a call failed, in words, for whoever sets GPIO_DEBUG
// (docs/troubleshooting.md). A status says what kind of failure; the line
// says which call, which device or file, and the system's reason.
//
//   GPIO_DEBUG unset, empty or 0   nothing is written, nothing changes
//   GPIO_DEBUG=1 or errors         a line for every call that failed
//   GPIO_DEBUG=2 or all            a line for every call
//   ...:FILE                       appended to FILE instead of standard error
//
// Each line is one write, "# libgpio <library>: <call> -> <status>
// (<what it means>): <reasons>", so that lines from several threads and
// processes never mix, and a trace log that is also the debug file keeps
// its records readable (its comments start with '#' too).
//
// Not thread-safe by itself: every function here is called with the
// library's one lock held, and the state is the library's own.
#ifndef GPIO_DEBUG_H
#define GPIO_DEBUG_H

#include <stdint.h>

#include "record.h"

#if defined(__MINGW32__)
#define GPIO_DEBUG_PRINTF __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
#define GPIO_DEBUG_PRINTF __attribute__((format(printf, 1, 2)))
#else
#define GPIO_DEBUG_PRINTF
#endif

// Known inside the library, so that the test of the flag is one compare
// with no address of it worked out first.
#if defined(__GNUC__) && !defined(_WIN32)
#define GPIO_DEBUG_INTERNAL __attribute__((visibility("hidden")))
#else
#define GPIO_DEBUG_INTERNAL
#endif

namespace gpio::debug
{

// A reason for the status the current call is about to answer, kept until
// the call's line is written: "/dev/gpiochip1: Permission denied". Several
// reasons are joined with "; ". Costs one test when nothing is written.
void why(const char *format, ...) GPIO_DEBUG_PRINTF;

// Each control character of text (a chip's label, a file's name, what a
// device said), which would break a line, shown as '?', in place.
void showControls(char *text);

// What the status means for this call, where the usual words would send
// the user the wrong way (16 for a choice of adapters is no port map):
// static text, used by the call's line in place of the status's own.
void means(const char *words);

// Where a scan looked and what it saw there ("gpiochip0 (sim, 8 lines)",
// "/dev has no gpiochip"): reasons as why gives, kept only while a scan
// is under way and lines are wanted, so that a listing that an open makes
// says nothing of it. A scan that counts no interface writes its line at
// level 1 too: nothing found is when the user asks where it looked.
void saw(const char *format, ...) GPIO_DEBUG_PRINTF;
// Whether saw keeps anything now: for a device that would have to do
// more to say what it saw (open a chip to read its label).
bool looking();
// Called by the core as a scan begins, where the library is not quiet.
void beginScan(const char *library);

// True once GPIO_DEBUG has been read and asks for nothing. Set under the
// library's lock, once, from false to true; read without it, so that a
// quiet library decides before taking the lock: one who reads false while
// another sets it only takes the longer way, which writes no line either.
extern bool quiet GPIO_DEBUG_INTERNAL;
inline bool isQuiet()
{
    return __atomic_load_n(&quiet, __ATOMIC_RELAXED);
}

// Ends the call: writes its line where GPIO_DEBUG asks for one, forgets
// its reasons, and hands back the status unchanged.
uint32_t report(const char *library, const gpio::trace::Call &call);

// Reads GPIO_DEBUG now, where no call has yet, and answers whether it asks
// for lines: for a library that writes differently while it does.
bool wanted(const char *library);

// Reads GPIO_DEBUG again at the next call, for tests that change it (the
// core's resetForTests).
void reread();

} // namespace gpio::debug

#endif // GPIO_DEBUG_H
