// Stops a running `gpio-io watch` with a signal once it has shown its first
// value, and checks that it closed the interface and exited 0.
//
//   stop_watch <INT|TERM|TERM-FULL> <log> NAME=VALUE... PROGRAM [ARGUMENT]...
//
// <log> is the double's call log (GPIO_DOUBLE_LOG, removed first): its last
// line must be the close, the only one. The wait is for the program's first
// line, an event, never for a time. TERM-FULL reads nothing more after that
// line and waits until the pipe is full, so that the watch can write no
// more, before the signal: a reader that holds the pipe without reading.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string readAll(const char *path)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return "";
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Whether the process sleeps in a write to its standard output or in a
// poll, as /proc shows it: what a watch whose reader reads nothing does.
bool heldByThePipe(pid_t pid)
{
    const std::string stat = readAll(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const size_t end = stat.rfind(") ");
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S')
        return false;
    // "<number> <first argument, in hex> ...", or "running".
    const std::string call = readAll(("/proc/" + std::to_string(pid) + "/syscall").c_str());
    char *after = nullptr;
    const long number = std::strtol(call.c_str(), &after, 10);
    if (after == call.c_str() || *after != ' ')
        return false;
    const unsigned long first = std::strtoul(after + 1, nullptr, 16);
    return (number == SYS_write && first == 1) || number == SYS_ppoll;
}

} // namespace

int main(int argc, char **argv)
{
    const bool full = std::strcmp(argv[1], "TERM-FULL") == 0;
    if (argc < 4 || (std::strcmp(argv[1], "INT") != 0 && std::strcmp(argv[1], "TERM") != 0 && !full)) {
        std::fprintf(stderr,
                     "usage: stop_watch INT|TERM|TERM-FULL LOG [NAME=VALUE]... PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    const int signal = std::strcmp(argv[1], "INT") == 0 ? SIGINT : SIGTERM;
    const char *log = argv[2];
    unlink(log);
    setenv("GPIO_DOUBLE_LOG", log, 1);
    int arg = 3;
    for (; arg < argc && std::strchr(argv[arg], '=') != nullptr; ++arg)
        putenv(argv[arg]);
    if (arg >= argc)
        return 2;

    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        // A shell started in the background would ignore SIGINT for it.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[arg], argv + arg);
        _exit(127);
    }
    close(out[1]);
    std::string shown;
    char c = 0;
    ssize_t got = 0;
    while ((got = read(out[0], &c, 1)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        shown += c;
        if (c == '\n')
            break;
    }
    if (full) {
        // A small pipe, then until the watch has filled a page of it and
        // sleeps on it: in a write to it, or in a poll for room.
        fcntl(out[0], F_SETPIPE_SZ, 8192);
        int held = 0;
        while (ioctl(out[0], FIONREAD, &held) == 0 && (held < 4096 || !heldByThePipe(pid)))
            usleep(1000);
    }
    kill(pid, signal);
    int status = 0;
    // With the pipe full, reading now would make room and let a watch that
    // cannot hear the signal in its write go on: it must end without that.
    if (full) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    char rest[4096];
    while ((got = read(out[0], rest, sizeof rest)) != 0) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            shown.append(rest, static_cast<size_t>(got));
    }
    close(out[0]);
    if (!full) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    int failures = 0;
    if (shown.empty()) {
        std::printf("the watch showed nothing\n");
        ++failures;
    }
    if (WIFSIGNALED(status)) {
        std::printf("killed by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
        ++failures;
    } else if (WEXITSTATUS(status) != 0) {
        std::printf("exit status %d, expected 0\n", WEXITSTATUS(status));
        ++failures;
    }
    const std::string calls = readAll(log);
    const std::string close = "GPIO_CloseInterface handle=0x1\n";
    const bool closedLast =
        calls.size() >= close.size() && calls.compare(calls.size() - close.size(), close.size(), close) == 0;
    if (!closedLast || calls.find(close) != calls.size() - close.size()) {
        std::printf("the interface was not closed once, at the end; the calls:\n%s", calls.c_str());
        ++failures;
    }
    std::printf("shown:\n%s", shown.c_str());
    return failures == 0 ? 0 : 1;
}
