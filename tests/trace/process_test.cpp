// Runs through the tracing libgpio that end or split the way a program, or
// the real library under it, may choose: a fork, an exit inside a call,
// _exit or a kill before the first write-out, a call from a late exit
// handler, a log on a terminal or on the program's own standard output,
// two processes on one log. Each run is a child process that loads the
// tracing library (TRACE_LIBRARY) afresh in front of the board (BOARD) or
// of a library that exits inside a call (EXITS); the parent then reads the
// files it left in WORK.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "gpio.h"
#include "gpio_describe.h"

namespace
{

std::string setting(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The tracing library's entry points, in the child.
struct Gpio {
    uint32_t (*scan)(uint32_t *);
    uint32_t (*open)(uint32_t, GPIO_HANDLE *);
    uint32_t (*output)(GPIO_HANDLE, char, uint8_t);
    uint32_t (*bitSet)(GPIO_HANDLE, char, uint8_t);
    uint32_t (*input)(GPIO_HANDLE, char, uint8_t *);
    uint32_t (*close)(GPIO_HANDLE);
    GPIO_DESCRIBE_FUNCTION describe;
};
Gpio gpio;
GPIO_HANDLE handle = nullptr;

template <typename Function> void bind(void *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    if (*function == nullptr)
        _exit(91);
}

// The entry points of a library, the tracing one or another.
void loadLibrary(const std::string &path)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        _exit(90);
    bind(library, "GPIO_ScanInterface", &gpio.scan);
    bind(library, "GPIO_OpenInterface", &gpio.open);
    bind(library, "GPIO_Output", &gpio.output);
    bind(library, "GPIO_BitSet", &gpio.bitSet);
    bind(library, "GPIO_Input", &gpio.input);
    bind(library, "GPIO_CloseInterface", &gpio.close);
    bind(library, GPIO_DESCRIBE_NAME, &gpio.describe);
}

void load(const std::string &real, const std::string &log)
{
    setenv("GPIO_TRACE_LIBRARY", real.c_str(), 1);
    setenv("GPIO_TRACE_FILE", log.c_str(), 1);
    loadLibrary(setting("TRACE_LIBRARY"));
}

void openFirst()
{
    uint32_t count = 0;
    gpio.scan(&count);
    gpio.open(0, &handle);
    gpio.output(handle, 'C', 0x55);
}

void readAndClose()
{
    uint8_t value = 0;
    gpio.input(handle, 'A', &value);
    gpio.close(handle);
}

// A run's calls, each followed by a line the program writes itself on the
// descriptor (kSaid) that the log may share.
int said = 1;
void say(const char *line)
{
    const ssize_t n = write(said, line, std::strlen(line));
    if (n != static_cast<ssize_t>(std::strlen(line)))
        _exit(92);
}
void runAndSay()
{
    uint32_t count = 0;
    gpio.scan(&count);
    say("said after the scan\n");
    gpio.open(0, &handle);
    say("said after the open\n");
    gpio.output(handle, 'C', 0x55);
    say("said after the output\n");
    uint8_t value = 0;
    gpio.input(handle, 'A', &value);
    say("said after the input\n");
    gpio.close(handle);
    say("said after the close\n");
}

// A fork before the first call: the parent's records are in the file when
// the child's first call comes, and the parent goes on after the child.
void forkBeforeTheFirstCall()
{
    int go[2];
    if (pipe(go) != 0)
        _exit(93);
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            _exit(94);
        openFirst();
        readAndClose();
        _exit(0);
    }
    openFirst();
    readAndClose();
    if (write(go[1], "x", 1) != 1)
        _exit(95);
    waitpid(child, nullptr, 0);
    openFirst();
    readAndClose();
}

// Many write-outs, each output marked with the run's own value. Each run
// tells that it has made its first call (on ready) and waits (on proceed)
// until the other has too, so that the two trace at the same time.
uint8_t mark = 0;
int ready = -1;
int proceed = -1;
constexpr int kRounds = 20;
void manyWriteOuts()
{
    uint32_t count = 0;
    gpio.scan(&count);
    char byte = 0;
    if (write(ready, "r", 1) != 1 || read(proceed, &byte, 1) != 1)
        _exit(97);
    for (int round = 0; round < kRounds; ++round) {
        gpio.open(0, &handle);
        for (int i = 0; i < 3; ++i)
            gpio.output(handle, 'C', mark);
        gpio.close(handle);
    }
}

// The runs, each in a child process of its own.
void forkThenGoOn()
{
    openFirst();
    const pid_t child = fork();
    if (child == 0) {
        gpio.bitSet(handle, 'C', 0);
        std::exit(0);
    }
    waitpid(child, nullptr, 0);
    readAndClose();
}
void exitInsideACall()
{
    openFirst();
    gpio.bitSet(handle, 'C', 0);
}
// Null pointers, which a library may answer 0 for (the double does): the
// record reads back through no pointer that is null.
void nullPointers()
{
    gpio.scan(nullptr);
    gpio.open(0, nullptr);
    gpio.open(0, &handle);
    gpio.input(handle, 'A', nullptr);
    gpio.close(handle);
}
// The first call only: its record is held until a write-out that these
// never reach, whatever the scheduling (a later call might come 10 ms on).
void justScan()
{
    uint32_t count = 0;
    gpio.scan(&count);
}
void quickExit()
{
    justScan();
    _exit(0);
}
void killed()
{
    justScan();
    raise(SIGKILL);
}
void callAfterAPause()
{
    uint32_t count = 0;
    gpio.scan(&count);
    gpio.open(0, &handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // twice the write-out's period
    gpio.output(handle, 'C', 0x55);
    _exit(0);
}
void outputAtExit()
{
    gpio.output(handle, 'D', 0xaa);
}
void registerOutputAtExit()
{
    std::atexit(outputAtExit); // before the library: it runs after the library's own
}
// The log then opens as descriptor 0, a file like any other.
void closeStandardInput()
{
    close(STDIN_FILENO);
}
void runAll()
{
    openFirst();
    readAndClose();
}

// The test double's answers, for a child that describes through it.
std::string scanScript;
void scanOnce()
{
    setenv("GPIO_DOUBLE_SCRIPT", scanScript.c_str(), 1);
}

// What the child's GPIO_DescribeInterface calls answered, for the parent:
// each status and the buffer up to its NUL, one a line; then the status
// of a call with no buffer.
std::string describedFile;
void describeTwice()
{
    std::ofstream said(describedFile, std::ios::binary);
    for (const uint32_t index : {0U, 1U}) {
        char text[65];
        std::memset(text, '#', sizeof text);
        text[64] = '\0';
        said << gpio.describe(index, text, 64) << " " << text << "\n";
    }
    said << gpio.describe(0, nullptr, 64) << "\n";
}

// The child: loads the tracing library, runs, and exits as the run says.
void runChild(void (*before)(), const std::string &real, const std::string &log, void (*run)())
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (before != nullptr)
            before();
        load(real, log);
        run();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90) << "the child could not load the library";
}

// A child that loads the tracing library and waits for a byte on start
// before it runs; finish() waits for it.
pid_t startChild(const std::string &real, const std::string &log, int start, void (*run)())
{
    const pid_t child = fork();
    if (child == 0) {
        load(real, log);
        char byte = 0;
        if (read(start, &byte, 1) != 1)
            _exit(94);
        run();
        std::exit(0);
    }
    return child;
}

void finish(pid_t child)
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90) << "the child could not load the library";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log with each time shown as T and the real library's name, in each
// process's first line, as REAL.
std::string withoutTimes(std::string log, const std::string &real)
{
    const std::string name = "# real library: " + real;
    for (size_t at = real.empty() ? std::string::npos : log.find(name); at != std::string::npos;
         at = log.find(name, at + 1))
        log.replace(at + 16, real.size(), "REAL");
    return std::regex_replace(log, std::regex("\n *[0-9]+ "), "\nT ");
}

// What is wrong with a waveform that should hold the given number of calls:
// one header, times that only go forward, a marker rise per call.
std::string waveformFaults(const std::string &vcd, size_t calls)
{
    std::string faults;
    std::istringstream lines(vcd);
    std::string line;
    int headers = 0;
    long long last = -1;
    size_t rises = 0;
    while (std::getline(lines, line)) {
        if (line == "$enddefinitions $end")
            ++headers;
        else if (line[0] == '#' && std::stoll(line.substr(1)) <= last)
            faults += "time goes back at " + line + "\n";
        else if (line.size() == 2 && line[0] == '1' && line[1] >= 'A' && line[1] <= 'H')
            ++rises;
        else if (line == "old")
            faults += "a line of the old file\n";
        if (line[0] == '#')
            last = std::stoll(line.substr(1));
    }
    if (headers != 1)
        faults += std::to_string(headers) + " headers\n";
    if (rises != calls)
        faults += std::to_string(rises) + " call markers for " + std::to_string(calls) + " calls\n";
    if (vcd.empty() || vcd.back() != '\n')
        faults += "the last line is cut\n";
    return faults;
}

// The loader's reason for a library that is not there.
const std::string kNoFile = "cannot open shared object file: No such file or directory";

const char kScan[] = "T GPIO_ScanInterface count=ptr -> 0 count=1\n";
const char kOutput[] = "T GPIO_Output handle=0x1 port='C' value=0x55 -> 0\n";
const std::string kOpened = std::string("# real library: REAL\n") + kScan +
                            "T GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x1\n";

struct Scenario {
    const char *name;
    const char *real; // the variable that names the real library
    void (*before)(); // before the library is loaded
    void (*run)();
    std::string log; // times as T, the real library as REAL
    size_t calls;    // in the log and the waveform
};

const Scenario kRuns[] = {
    // Each record is written once, by the process that made it: the child
    // neither writes the parent's held records again nor cuts its files.
    {"fork", "BOARD", nullptr, forkThenGoOn,
     kOpened + kOutput + "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n" +
         "T GPIO_CloseInterface handle=0x1 -> 0\n",
     5},
    // The exit handler runs on the thread that holds the lock.
    {"exit-inside-a-call", "EXITS", nullptr, exitInsideACall,
     std::string("# real library: REAL\n") + kScan +
         "T GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x7\n" +
         "T GPIO_Output handle=0x7 port='C' value=0x55 -> 0\n",
     3},
    // Nothing held is written, but what the files show is this run's.
    {"exit-before-the-first-write-out", "BOARD", nullptr, quickExit, "# real library: REAL\n", 0},
    {"null-pointers-answered-0", "DOUBLE", nullptr, nullPointers,
     "# real library: REAL\nT GPIO_ScanInterface count=null -> 0\n"
     "T GPIO_OpenInterface index=0 handle=null -> 0\n"
     "T GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x0\n"
     "T GPIO_Input handle=0x0 port='A' value=null -> 0\nT GPIO_CloseInterface handle=0x0 -> 0\n",
     5},
    {"killed-before-the-first-write-out", "BOARD", nullptr, killed, "# real library: REAL\n", 0},
    // The first call 10 ms after the last write-out writes out.
    {"call-after-a-pause", "BOARD", nullptr, callAfterAPause, kOpened + kOutput, 3},
    // Once the exit has written out, each call is written at once.
    {"call-from-a-later-exit-handler", "BOARD", registerOutputAtExit, openFirst,
     kOpened + kOutput + "T GPIO_Output handle=0x1 port='D' value=0xaa -> 0\n", 4},
    {"log-on-descriptor-0", "BOARD", closeStandardInput, runAll,
     kOpened + kOutput + "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n" +
         "T GPIO_CloseInterface handle=0x1 -> 0\n",
     5},
};

class TraceProcess : public testing::Test
{
  protected:
    void SetUp() override
    {
        work = setting("WORK");
        ASSERT_FALSE(work.empty());
    }
    // A folder of its own for one run, with longer trace files of an older
    // run already in it.
    std::string folder(const std::string &name)
    {
        std::string dir = work + "/" + name;
        mkdir(dir.c_str(), 0777);
        std::string old;
        for (int i = 0; i < 2000; ++i)
            old += "old\n";
        std::ofstream(dir + "/trace.log", std::ios::binary) << old;
        std::ofstream(dir + "/trace.log.vcd", std::ios::binary) << old;
        return dir;
    }
    std::string work;
};

TEST_F(TraceProcess, WritesEachRecordOnceAndNeverLeavesAnOlderRunsTrace)
{
    for (const Scenario &run : kRuns) {
        SCOPED_TRACE(run.name);
        const std::string log = folder(run.name) + "/trace.log";
        const std::string real = setting(run.real);
        runChild(run.before, real, log, run.run);
        EXPECT_EQ(withoutTimes(readFile(log), real), run.log);
        EXPECT_EQ(waveformFaults(readFile(log + ".vcd"), run.calls), "");
    }
}

// GPIO_DescribeInterface goes to the real library and back unchanged and
// is logged like the rest, with no marker in the waveform; in front of a
// library without it, it answers 0 with an empty text for each interface
// the real scan counts, as one that can tell nothing, 3 past them, and a
// null text is still refused.
TEST_F(TraceProcess, PassesTheDescriptionOnOrSaysTheRealLibraryLacksIt)
{
    const std::string untouched(64, '#');
    const struct {
        const char *real;
        std::string said;
        std::string log;
    } runs[] = {
        {"BOARD", "0 simulated board: C and D latched, read back on A and B\n3 " + untouched + "\n2\n",
         "# real library: REAL\nT GPIO_DescribeInterface index=0 text=ptr size=64 -> 0\n"
         "T GPIO_DescribeInterface index=1 text=ptr size=64 -> 3\n"
         "T GPIO_DescribeInterface index=0 text=null size=64 -> 2\n"},
        {"DOUBLE", "0 \n3 " + untouched + "\n2\n",
         "# real library: REAL\n"
         "T GPIO_DescribeInterface index=0 text=ptr size=64 -> 0  # not in the real library\n"
         "T GPIO_DescribeInterface index=1 text=ptr size=64 -> 3  # not in the real library\n"
         "T GPIO_DescribeInterface index=0 text=null size=64 -> 2  # not in the real library\n"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.real);
        const std::string dir = folder(std::string("describe-") + run.real);
        const std::string log = dir + "/trace.log";
        describedFile = dir + "/described";
        // The double counts one interface at each of the two scans that
        // the tracing library makes for it.
        scanScript = dir + "/scan.script";
        std::ofstream(scanScript, std::ios::binary) << "GPIO_ScanInterface 0 1\nGPIO_ScanInterface 0 1\n";
        const std::string real = setting(run.real);
        runChild(scanOnce, real, log, describeTwice);
        EXPECT_EQ(readFile(describedFile), run.said);
        EXPECT_EQ(withoutTimes(readFile(log), real), run.log);
        EXPECT_EQ(waveformFaults(readFile(log + ".vcd"), 0), "");
    }
}

// A name too long for the log's first line is cut short, visibly.
TEST_F(TraceProcess, ShowsALongLibraryNameCutShort)
{
    std::string real = folder("long-name");
    while (real.size() < 600)
        real += "/" + std::string(99, 'd');
    real += "/libgpio.so.1";
    const std::string log = work + "/long-name/trace.log";
    runChild(nullptr, real, log, justScan);
    const std::string shown =
        "# real library: " + real.substr(0, 508) + "... (could not be loaded: " + kNoFile + ")\n";
    EXPECT_EQ(withoutTimes(readFile(log), ""),
              shown + "T GPIO_ScanInterface count=ptr -> 15  # no real library\n");
}

// A terminal takes the log as it is written; a waveform has no place
// beside a device, so none is made.
TEST_F(TraceProcess, WritesTheLogToATerminalAndNoWaveform)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // Kept open, and raw, so that the bytes come through unchanged.
    const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(held, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(held, TCSANOW, &mode), 0);
    const std::string dir = folder("terminal");
    const std::string log = dir + "/tty";
    unlink(log.c_str());
    unlink((log + ".vcd").c_str());
    ASSERT_EQ(symlink(terminal.c_str(), log.c_str()), 0);

    const std::string real = setting("BOARD");
    runChild(nullptr, real, log, openFirst);
    const std::string want = kOpened + kOutput;
    std::string got;
    pollfd ready{master, POLLIN, 0};
    char bytes[4096];
    while (withoutTimes(got, real).size() < want.size() && poll(&ready, 1, 5000) == 1) {
        const ssize_t n = read(master, bytes, sizeof bytes);
        if (n <= 0)
            break;
        got.append(bytes, static_cast<size_t>(n));
    }
    close(held);
    close(master);
    EXPECT_EQ(withoutTimes(got, real), want);
    struct stat info = {};
    EXPECT_NE(lstat((log + ".vcd").c_str(), &info), 0) << "a waveform beside the terminal";
}

// A log that names a descriptor of the program's, which goes to a regular
// file: the log is written through that descriptor, after what the program
// wrote and before what it writes next, and no waveform is made, least of
// all in /dev.
struct DescriptorLog {
    const char *path; // relative: a link in the run's folder to /dev/stdout
    int descriptor;
    bool bare; // named without its folder, from the run's folder
};
const DescriptorLog kDescriptorLogs[] = {
    {"/dev/stdout", 1, false},     {"/dev/stderr", 2, false},    {"/dev/fd/1", 1, false},
    {"/proc/self/fd/2", 2, false}, {"link-to-stdout", 1, false}, {"link-to-stdout", 1, true},
};

// A regular file that a run made beside a device or a descriptor: removed,
// and reported.
std::string strayWaveform(const std::string &path, bool existedBefore)
{
    struct stat info = {};
    if (existedBefore || lstat(path.c_str(), &info) != 0)
        return "";
    unlink(path.c_str());
    return path + " was made";
}

TEST_F(TraceProcess, WritesALogOnTheProgramsOwnDescriptorAfterWhatItWrote)
{
    for (const DescriptorLog &run : kDescriptorLogs) {
        SCOPED_TRACE(run.path);
        const std::string dir = folder("descriptor-" + std::to_string(&run - kDescriptorLogs));
        std::string log = run.path;
        if (log[0] != '/') {
            std::string link = dir;
            link += "/" + log;
            unlink(link.c_str());
            ASSERT_EQ(symlink("/dev/stdout", link.c_str()), 0);
            if (!run.bare)
                log = link;
        }
        std::string vcd = run.bare ? dir + "/" : "";
        vcd += log + ".vcd";
        struct stat info = {};
        const bool vcdBefore = lstat(vcd.c_str(), &info) == 0;
        const std::string out = dir + "/output";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a shell's ">" makes it: written from the start, not appended.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || dup2(fd, run.descriptor) < 0)
                _exit(96);
            said = run.descriptor;
            if (run.bare && chdir(dir.c_str()) != 0)
                _exit(96);
            say("said before the first call\n");
            load(setting("BOARD"), log);
            runAndSay();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(withoutTimes(readFile(out), setting("BOARD")),
                  "said before the first call\n# real library: REAL\n"
                  "said after the scan\nsaid after the open\nsaid after the output\nsaid after the input\n" +
                      kOpened.substr(std::strlen("# real library: REAL\n")) + kOutput +
                      "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n"
                      "T GPIO_CloseInterface handle=0x1 -> 0\n"
                      "said after the close\n");
        EXPECT_EQ(strayWaveform(vcd, vcdBefore), "");
    }
}

// Every line of a log that should hold whole records only: "# real
// library" lines and call records.
std::string cutLines(const std::string &log)
{
    std::string faults;
    std::istringstream lines(log);
    std::string line;
    const std::regex record(" *[0-9]+ GPIO_[A-Za-z]+ [^\n]* -> [0-9]+[^\n]*|# real library: [^\n]*");
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, record))
            faults += "cut: " + line + "\n";
    }
    if (log.find('\0') != std::string::npos)
        faults += "NUL bytes\n";
    return faults;
}

size_t countOf(const std::string &text, const std::string &piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// A child forked before the first call shares the file with its parent:
// neither cuts what the other wrote; the waveform is the first writer's.
TEST_F(TraceProcess, KeepsTheRecordsOfAParentAndAChildForkedBeforeTheFirstCall)
{
    const std::string log = folder("fork-before-the-first-call") + "/trace.log";
    const std::string real = setting("BOARD");
    runChild(nullptr, real, log, forkBeforeTheFirstCall);
    const std::string run = kOpened + kOutput +
                            "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n" +
                            "T GPIO_CloseInterface handle=0x1 -> 0\n";
    const std::string again = std::string(kScan) +
                              "T GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x2\n" +
                              "T GPIO_Output handle=0x2 port='C' value=0x55 -> 0\n" +
                              "T GPIO_Input handle=0x2 port='A' value=ptr -> 0 value=0x55\n" +
                              "T GPIO_CloseInterface handle=0x2 -> 0\n";
    EXPECT_EQ(withoutTimes(readFile(log), real), run + run + again);
    EXPECT_EQ(waveformFaults(readFile(log + ".vcd"), 10), "");
}

// Two runs at once on one file: every record of both, each line whole;
// the waveform is one run's.
TEST_F(TraceProcess, KeepsEveryRecordOfTwoRunsAtOnce)
{
    const std::string log = folder("two-runs-at-once") + "/trace.log";
    const std::string real = setting("BOARD");
    int start[2];
    int started[2];
    int go[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(go), 0);
    ready = started[1];
    proceed = go[0];
    mark = 0x11;
    const pid_t one = startChild(real, log, start[0], manyWriteOuts);
    mark = 0x22;
    const pid_t other = startChild(real, log, start[0], manyWriteOuts);
    ASSERT_EQ(write(start[1], "xx", 2), 2);
    char both[2];
    EXPECT_EQ(read(started[0], both, 1) + read(started[0], both + 1, 1), 2);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (const int fd : {start[0], start[1], started[0], started[1], go[0], go[1]})
        close(fd);
    finish(one);
    finish(other);
    const std::string text = readFile(log);
    EXPECT_EQ(cutLines(text), "");
    EXPECT_EQ(countOf(text, "# real library: "), 2U);
    EXPECT_EQ(countOf(text, "value=0x11 -> 0\n"), 3U * kRounds);
    EXPECT_EQ(countOf(text, "value=0x22 -> 0\n"), 3U * kRounds);
    EXPECT_EQ(countOf(text, "\n"), 2 * (2 + kRounds * 5U));
    EXPECT_EQ(waveformFaults(readFile(log + ".vcd"), 1 + kRounds * 5), "");
}

// Characters that could break the log's first line are shown as '?'; the
// rest of a name, UTF-8 included, as it is.
TEST_F(TraceProcess, ShowsControlCharactersInTheLibraryNameAsQuestionMarks)
{
    const std::string dir = folder("control-characters");
    const std::string real = dir + "/lib\x01\x1f\x7f\n\r\t \xc3\xa9~gpio.so.1";
    const std::string log = dir + "/trace.log";
    runChild(nullptr, real, log, justScan);
    EXPECT_EQ(withoutTimes(readFile(log), ""),
              "# real library: " + dir + "/lib?????? \xc3\xa9~gpio.so.1 (could not be loaded: " + kNoFile +
                  ")\n" + "T GPIO_ScanInterface count=ptr -> 15  # no real library\n");
}

// A process that writes GPIO_DEBUG's lines to a file while another traces
// into it: the trace adds to the file, cuts none of what it holds, and
// makes no waveform of a file it does not have to itself.
TEST_F(TraceProcess, KeepsTheLinesOfAnotherProcesssDebugFile)
{
    const std::string dir = folder("debug-writer");
    const std::string log = dir + "/trace.log";
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        setenv("GPIO_DEBUG", ("1:" + log).c_str(), 1);
        loadLibrary(setting("BOARD"));
        char byte = 0;
        if (gpio.scan(nullptr) == 0 || write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(92);
        gpio.scan(nullptr);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    runChild(nullptr, setting("BOARD"), log, runAll);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    finish(writer);
    for (const int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    std::string old;
    for (int i = 0; i < 2000; ++i)
        old += "old\n";
    const std::string text = readFile(log);
    ASSERT_EQ(text.rfind(old, 0), 0U) << "the file was cut";
    const std::string rest = text.substr(old.size());
    const size_t end = rest.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string line = rest.substr(0, end + 1);
    EXPECT_NE(line.find("GPIO_ScanInterface count=null -> 2 (null pointer)"), std::string::npos) << line;
    EXPECT_EQ(withoutTimes(rest.substr(line.size()), setting("BOARD")),
              kOpened + kOutput + "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n" +
                  "T GPIO_CloseInterface handle=0x1 -> 0\n" + line);
    EXPECT_EQ(readFile(log + ".vcd"), old) << "a waveform of a shared file";
}

// A fork while another thread is inside a call: the child has not that
// thread, and its own calls must not wait for the lock it held.
TEST_F(TraceProcess, AForkWhileAnotherThreadIsInACallLeavesAChildThatCalls)
{
    const std::string log = folder("fork-inside-a-call") + "/trace.log";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int entered[2];
        int release[2];
        if (pipe(entered) != 0 || pipe(release) != 0)
            _exit(93);
        setenv("BLOCKING_ENTERED", std::to_string(entered[1]).c_str(), 1);
        setenv("BLOCKING_RELEASE", std::to_string(release[0]).c_str(), 1);
        load(setting("BLOCKING"), log);
        std::thread inside([] { gpio.output(handle, 'C', 1); });
        char byte = 0;
        if (read(entered[0], &byte, 1) != 1)
            _exit(94);
        const pid_t forked = fork();
        if (forked == 0) {
            uint32_t count = 0;
            _exit(gpio.scan(&count) == 0 && count == 1 ? 0 : 80);
        }
        int status = 0;
        const bool called =
            waitpid(forked, &status, 0) == forked && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (write(release[1], "r", 1) != 1)
            _exit(95);
        inside.join();
        _exit(called ? 0 : 81);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A log given up (another process holds it longer than a second, as one
// stuck in writing its first lines would) is never written through the
// descriptor it had: that number may be another file's by then, here
// GPIO_DEBUG's.
std::string debugFile;
void debugToFile()
{
    setenv("GPIO_DEBUG", ("1:" + debugFile).c_str(), 1);
}
TEST_F(TraceProcess, NeverWritesAGivenUpLogThroughItsOldDescriptor)
{
    const std::string dir = folder("given-up");
    const std::string log = dir + "/trace.log";
    debugFile = dir + "/debug.log";
    std::ofstream(debugFile, std::ios::binary) << "";
    const std::string before = readFile(log);
    const int holder = open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &whole), 0);
    runChild(debugToFile, setting("BOARD"), log, runAll);
    close(holder);
    EXPECT_EQ(readFile(debugFile), "");
    EXPECT_EQ(readFile(log), before);
}

// What a run makes in /dev lands in a folder of the build tree: the child
// runs in a mount namespace of its own, with that folder over /dev. False
// where the system allows no such namespace.
bool inNamespace(const std::string &dev, const std::vector<std::pair<std::string, std::string>> &binds,
                 const std::function<int()> &run, int *status)
{
    int told[2];
    if (pipe(told) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(told[0]);
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        bool ok = unshare(CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0)) == 0;
        if (ok && uid != 0) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
        }
        ok = ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        for (const auto &bind : binds)
            ok = ok && mount(bind.first.c_str(), bind.second.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ok = ok && (dev.empty() || mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0);
        if (write(told[1], ok ? "y" : "n", 1) != 1 || !ok)
            _exit(0);
        close(told[1]);
        _exit(run());
    }
    close(told[1]);
    char ok = 'n';
    const bool got = read(told[0], &ok, 1) == 1;
    close(told[0]);
    waitpid(child, status, 0);
    return got && ok == 'y';
}

// The names in a folder, sorted.
std::string namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *listing = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &name : names)
        all += name + "\n";
    return all;
}

// Nothing is made in /dev: not by a name there that is not there (a typo
// of /dev/stdout), not through a link that leads there, whether the trace's
// log or GPIO_DEBUG's file names it. A regular file that is in /dev is
// added to, never cut, and has no waveform beside it.
TEST_F(TraceProcess, MakesNothingInDev)
{
    const std::string dir = folder("in-dev");
    const std::string link = dir + "/link-into-dev";
    unlink(link.c_str());
    ASSERT_EQ(symlink("/dev/not-there", link.c_str()), 0);
    const std::string vcdLink = dir + "/waveform-into-dev.vcd";
    unlink(vcdLink.c_str());
    ASSERT_EQ(symlink("/dev/not-there", vcdLink.c_str()), 0);
    const struct Row {
        const char *name;
        std::string log;
        std::string debug;    // GPIO_DEBUG, or ""
        std::string logInDev; // what /dev/trace.log holds after the run
    } rows[] = {
        {"a typo of /dev/stdout", "/dev/stdot", "", "old\n"},
        {"a link into /dev", link, "", "old\n"},
        {"a waveform's link into /dev", dir + "/waveform-into-dev", "", "old\n"},
        {"GPIO_DEBUG's typo", dir + "/trace.log", "2:/dev/stdot", "old\n"},
        {"GPIO_DEBUG's link", dir + "/trace.log", "2:" + link, "old\n"},
        {"a regular file in /dev", "/dev/trace.log", "",
         "old\n" + kOpened + kOutput + "T GPIO_Input handle=0x1 port='A' value=ptr -> 0 value=0x55\n" +
             "T GPIO_CloseInterface handle=0x1 -> 0\n"},
    };
    const std::string dev = dir + "/dev";
    mkdir(dev.c_str(), 0777);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(dev + "/trace.log", std::ios::binary) << "old\n";
        int status = -1;
        const bool ran = inNamespace(
            dev, {},
            [&row] {
                if (!row.debug.empty())
                    setenv("GPIO_DEBUG", row.debug.c_str(), 1);
                load(setting("BOARD"), row.log);
                runAll();
                return 0;
            },
            &status);
        if (!ran)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(namesIn(dev), "trace.log\n");
        EXPECT_EQ(withoutTimes(readFile(dev + "/trace.log"), setting("BOARD")), row.logInDev);
        for (const char *name : {"/not-there", "/stdot", "/trace.log.vcd"})
            unlink((dev + name).c_str());
    }
}

// A character device outside /dev (here /dev/zero bound onto a file of the
// build tree) is shared as it is: the trace keeps no lock on it, which
// would be a lock on the device for every process.
TEST_F(TraceProcess, KeepsNoLockOnADeviceOutsideDev)
{
    const std::string device = folder("device-outside-dev") + "/zero";
    std::ofstream(device, std::ios::binary) << "";
    int status = -1;
    const bool ran = inNamespace(
        "", {{"/dev/zero", device}},
        [&device] {
            load(setting("BOARD"), device);
            openFirst();
            const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole = {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_OFD_GETLK, &whole) != 0)
                return 82;
            return whole.l_type == F_UNLCK ? 0 : 83;
        },
        &status);
    if (!ran)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
