// A libgpio that stands in front of another one: each of the eight calls,
// and GPIO_DescribeInterface, goes on to the real library unchanged, comes
// back unchanged, and is recorded on its way (record.h). Tracing never
// gets in the way: a trace file that cannot be written is given up in
// silence, and an entry point that the real library lacks answers
// GPIO_ERR_IO; but GPIO_DescribeInterface, where the real library lacks
// it, answers GPIO_OK with an empty text: nothing is known of the interface.
//
// Settings, read at the first call:
//   GPIO_TRACE_LIBRARY  the real library; by default libgpio-real.so.1
//                       (gpio-real.dll on Windows) beside this one's file
//   GPIO_TRACE_FILE     the text log; the waveform goes to the same name
//                       with ".vcd" added, when the log is a regular file.
//                       Unset: nothing is recorded.
#include "gpio.h"
#include "gpio_debug.h"
#include "gpio_describe.h"
#include "gpio_lock.h"
#include "gpio_status.h"
#include "os.h"
#include "record.h"

#include <cstring>

#include "either_convention.h"

namespace gpio::trace
{

namespace
{

using ScanFn = uint32_t(GPIO_CALL *)(uint32_t *);
using OpenFn = uint32_t(GPIO_CALL *)(uint32_t, GPIO_HANDLE *);
using ByteFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE, char, uint8_t);
using InputFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE, char, uint8_t *);
using CloseFn = uint32_t(GPIO_CALL *)(GPIO_HANDLE);
using DescribeFn = GPIO_DESCRIBE_FUNCTION;

// What an entry point that the real library lacks answers.
constexpr uint32_t kMissing = GPIO_ERR_IO;

// What has been recorded is held, and written out by the first call this
// long (in microseconds) after the last write, by every close, when a
// buffer is full, and when the program exits.
constexpr uint64_t kFlushAfter = 10000;

// Set while this thread is inside a call to the real library. A library
// that calls an entry point of its own may reach this one again through
// the global scope: such a call goes straight on, unrecorded, rather than
// wait for the lock that its own thread holds.
#if defined(__ELF__)
// The library is loaded with the program, or by dlopen into the room the
// loader keeps for that: no lookup of the variable through the loader.
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool inside = false;

// What waits to go into each trace file: a whole exerciser run fits. Apart
// from the state below and all zero, so that it takes no room in the
// library's file and no page until a run is traced.
constexpr size_t kHeldBytes = 4096;
char logHeld[kHeldBytes];
char vcdHeld[kHeldBytes];

// A trace file and what is waiting to go into it.
struct File {
    char *buffer; // kHeldBytes
    os::File handle = os::kNoFile;
    int64_t before = 0; // its size when opened, until the first write cuts it
    int64_t written = 0;
    size_t held = 0;
};

// The tracer's state, all guarded by lock: every call holds it from its
// start to the end of its record (a call nested inside the real library
// runs on the thread that holds it already), the exit writes out only once
// it has it, and the child of a fork has one thread only. Every member has
// its initial value here, so that the whole is ready before any code of
// the library runs.
struct State {
    // Set once, by the first call (start()), and only read after it.
    bool started = false;
    void *real[kAll] = {}; // the real library's entry points, by Entry; null where it has none
    bool loaded = false;   // the real library was loaded
    bool refused = false;  // the library named is a tracing library
    // GPIO_DEBUG asks for lines: each record then goes out with its call,
    // so that the real library's reasons stand beside the records they
    // explain.
    bool writeThrough = false;
    // This process writes the log from its start; another that traces
    // into it adds to its end.
    bool firstWriter = false;
    uint64_t firstTick = 0;   // os::now() at the first call
    char realName[512] = {};  // the real library, as the log's first line names it
    char loadError[256] = {}; // why the loader could not load it, where it said

    // What the calls change.
    File log{logHeld};
    File vcd{vcdHeld};
    Waveform waveform;
    uint64_t lastFlush = 0; // microseconds since the first call
    // Set once the exit has written out what was held: a call after that
    // (from another exit handler, say) is written out at once.
    bool exiting = false;
};
State state;
// The tracer's own lock, apart from the real library's.
gpio::lock::Lock lock;

// Keeps a text for the log's first line, with anything that could break
// the line shown as '?', and one too long for it cut short with "...".
template <size_t kSize> void keepShown(char (&kept)[kSize], const char *text)
{
    const size_t length = std::strlen(text);
    const size_t shown = length < kSize ? length : kSize - 4;
    std::memcpy(kept, text, shown);
    std::strcpy(kept + shown, shown < length ? "..." : "");
    gpio::debug::showControls(kept);
}

bool recording()
{
    return state.log.handle != os::kNoFile || state.vcd.handle != os::kNoFile;
}

void giveUp(File &file)
{
    if (file.handle != os::kNoFile)
        os::closeFile(file.handle);
    file.handle = os::kNoFile;
    file.held = 0;
}

// Writes what is held; the first failure gives the file up.
void flush(File &file)
{
    if (file.handle == os::kNoFile || file.held == 0)
        return;
    bool ok = os::writeAll(file.handle, file.buffer, file.held);
    file.written += static_cast<int64_t>(file.held);
    file.held = 0;
    if (ok && file.before > file.written)
        ok = os::cutAt(file.handle, file.written);
    file.before = 0;
    if (!ok)
        giveUp(file);
}

void hold(File &file, const Text &text)
{
    if (file.handle == os::kNoFile)
        return;
    if (file.held + text.size() > kHeldBytes)
        flush(file);
    if (file.handle != os::kNoFile && text.size() <= kHeldBytes) {
        std::memcpy(file.buffer + file.held, text.bytes(), text.size());
        file.held += text.size();
    }
}

void flushAll()
{
    flush(state.log);
    flush(state.vcd);
}

// A child process after a fork drops what it inherited, records held and
// files alike: the parent writes its own records, and the child's would
// land in the parent's files at their old offsets. The lock is free again
// where another thread held it, a thread that the child does not have;
// where this thread holds it (a real library that forks inside a call),
// the call drops it as it ends.
void forgetInherited()
{
    if (!inside)
        lock.freeInChild();
    giveUp(state.log);
    giveUp(state.vcd);
}

// At exit, whatever is still held goes out; unless another thread is in
// the middle of a call, which may never end and must not hold up the exit.
// A real library may end the process itself inside a call (some do on a
// fatal error): this thread holds the lock then, and what was recorded
// before that call goes out all the same.
struct AtExit {
    AtExit() = default;
    AtExit(const AtExit &) = delete;
    AtExit &operator=(const AtExit &) = delete;
    ~AtExit()
    {
        const bool ownLock = inside;
        if (!ownLock && !lock.tryTake())
            return;
        const os::SavedError saved;
        flushAll();
        state.exiting = true;
        if (!ownLock)
            lock.drop();
        saved.restore();
    }
} atExit;

// The log, and the waveform beside it: a log on a device (a terminal,
// /dev/null) has no file beside it to put one in, and where another
// process traces into the same log, the waveform is that one's.
void openFiles()
{
    const os::Log log = os::openLog();
    state.log.handle = log.file;
    state.firstWriter = log.first;
    state.log.before = log.first ? log.size : 0;
    if (state.log.handle != os::kNoFile && log.waveform)
        state.vcd.handle = os::openWaveform(&state.vcd.before);
}

// Loads the real library and opens the trace files, once, at the first
// call, with the lock held. The files' first lines go out at once, so that
// a run that dies before its first write-out leaves its own files, not
// the whole of an older run's.
void start(uint64_t tick)
{
    state.started = true;
    state.firstTick = tick;
    const char *name = "";
    const char *why = "";
    void *library = os::loadReal(&name, &why, &state.refused);
    keepShown(state.realName, name);
    keepShown(state.loadError, why);
    state.loaded = library != nullptr;
    if (library != nullptr) {
        for (int i = 0; i < kAll; ++i)
            state.real[i] = os::symbol(library, i);
    }
    openFiles();
    // After the log is open: where GPIO_DEBUG names the log, it is the same
    // file, appended to (on Windows, whose log is not shared for writing,
    // the debug line's open is refused instead, and says so).
    state.writeThrough = gpio::debug::wanted("trace");
    if (!recording())
        return;
    char buffer[1024];
    Text first(buffer, sizeof buffer);
    first.add("# real library: %s", state.realName);
    if (state.refused)
        first.add(" (a tracing library, not a real one)");
    else if (library == nullptr && state.loadError[0] != '\0')
        first.add(" (could not be loaded: %s)", state.loadError);
    else if (library == nullptr)
        first.add(" (could not be loaded)");
    first.add("\n");
    hold(state.log, first);
    char declarations[4096];
    Text header(declarations, sizeof declarations);
    state.waveform.header(header);
    hold(state.vcd, header);
    flushAll();
    if (state.firstWriter && state.log.handle != os::kNoFile)
        os::share(state.log.handle);
}

// One call on its way through. The lock is held from the call's start to
// the end of its record, so that the log has the calls in the order in
// which the real library saw them. Nested inside a call to the real
// library, it does nothing.
class Passage
{
  public:
    Passage() : outer(!inside)
    {
        if (!outer)
            return;
        const os::SavedError saved;
        // Before the lock: a fork by another thread while this one holds
        // it leaves a child that can call.
        os::afterFork(forgetInherited);
        lock.take();
        const uint64_t tick = os::now();
        // Set before the real library is loaded: its start-up code may call.
        inside = true;
        if (!state.started)
            start(tick);
        call.micros = os::microsBetween(state.firstTick, tick);
        saved.restore();
    }
    ~Passage()
    {
        if (!outer)
            return;
        inside = false;
        const os::SavedError saved;
        if (recording()) {
            char line[256];
            Text text(line, sizeof line);
            describe(call, text);
            hold(state.log, text);
            char changes[1024];
            Text wave(changes, sizeof changes);
            state.waveform.add(call, wave);
            hold(state.vcd, wave);
            if (state.exiting || state.writeThrough || call.entry == kClose ||
                call.micros - state.lastFlush >= kFlushAfter) {
                flushAll();
                state.lastFlush = call.micros;
            }
        }
        lock.drop();
        saved.restore();
    }
    Passage(const Passage &) = delete;
    Passage &operator=(const Passage &) = delete;

    Call call{};

  private:
    bool outer;
};

// Passes the call to the real library's function for call.entry, or
// answers for one it lacks. Called once the passage has begun: before the
// first call's passage has loaded the real library, there is none to take.
template <typename Function, typename... Args> uint32_t pass(Call &call, Args... args)
{
    const auto function = reinterpret_cast<Function>(state.real[call.entry]);
    call.answered = function != nullptr;
    call.unloaded = !state.loaded;
    if (!call.answered) {
        call.status = kMissing;
        if (state.refused)
            gpio::debug::why("%s is a tracing library, not a real one", state.realName);
        else if (!state.loaded && state.loadError[0] != '\0')
            gpio::debug::why("the real library %s could not be loaded: %s", state.realName, state.loadError);
        else if (!state.loaded)
            gpio::debug::why("the real library %s could not be loaded", state.realName);
        else
            gpio::debug::why("the real library %s has no %s", state.realName,
                             gpio::entries::named(call.entry).name);
        return gpio::debug::report("trace", call);
    }
#ifdef GPIO_EITHER_CONVENTION
    // A 32-bit Windows DLL may be cdecl or stdcall, and its plain export
    // names do not say which: the exerciser's thunk is right for either.
    return call.status = gpio::convention::call(function, args...);
#else
    return call.status = function(args...);
#endif
}

// GPIO_DescribeInterface where the real library lacks it: the arguments
// checked as our libraries check them, the index against the real scan's
// count, and an empty text.
uint32_t describeNothing(uint32_t index, char *text, uint32_t size)
{
    if (text == nullptr || size == 0)
        return GPIO_ERR_NULL_POINTER;
    const auto scan = reinterpret_cast<ScanFn>(state.real[kScan]);
    if (scan == nullptr)
        return kMissing;
    uint32_t count = 0;
#ifdef GPIO_EITHER_CONVENTION
    uint32_t status = gpio::convention::call(scan, &count);
#else
    uint32_t status = scan(&count);
#endif
    if (status == GPIO_OK && index >= count)
        status = GPIO_ERR_NO_INTERFACE;
    if (status == GPIO_OK)
        text[0] = '\0';
    return status;
}

// The four calls that take a handle, a port and a byte.
uint32_t forward(Entry entry, GPIO_HANDLE handle, char port, uint8_t arg)
{
    Passage passage;
    Call &call = passage.call;
    call.entry = entry;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.arg = arg;
    return pass<ByteFn>(call, handle, port, arg);
}

} // namespace

} // namespace gpio::trace

// The entry points stay at global scope, where gpio.h declares them.
namespace trace = gpio::trace;

extern "C" {

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    trace::Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kScan;
    call.pointerGiven = count != nullptr;
    if (trace::pass<trace::ScanFn>(call, count) == 0 && count != nullptr)
        call.returned = *count;
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    trace::Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kOpen;
    call.index = index;
    call.pointerGiven = handle != nullptr;
    if (trace::pass<trace::OpenFn>(call, index, handle) == 0 && handle != nullptr)
        call.returned = reinterpret_cast<uintptr_t>(*handle);
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    return trace::forward(trace::kOutput, handle, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return trace::forward(trace::kBitSet, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return trace::forward(trace::kBitReset, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    trace::Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kInput;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    call.port = port;
    call.pointerGiven = value != nullptr;
    if (trace::pass<trace::InputFn>(call, handle, port, value) == 0 && value != nullptr)
        call.returned = *value;
    return call.status;
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return trace::forward(trace::kBitTest, handle, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    trace::Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kClose;
    call.handle = reinterpret_cast<uintptr_t>(handle);
    return trace::pass<trace::CloseFn>(call, handle);
}

GPIO_API uint32_t GPIO_CALL GPIO_DescribeInterface(uint32_t index, char *text, uint32_t size)
{
    trace::Passage passage;
    trace::Call &call = passage.call;
    call.entry = trace::kDescribe;
    call.index = index;
    call.pointerGiven = text != nullptr;
    call.size = size;
    // A real library without it can tell nothing of an interface: an empty
    // text for each one its scan counts, so that a caller lists the
    // interfaces as it would with no tracer in between, rather than a
    // failure. The scan it asks is not a call of the caller's: not recorded.
    if (trace::state.loaded && trace::state.real[call.entry] == nullptr) {
        call.status = trace::describeNothing(index, text, size);
        return call.status;
    }
    return trace::pass<trace::DescribeFn>(call, index, text, size);
}

} // extern "C"
