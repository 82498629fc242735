// Runs a program with a standard output that cannot be written, and checks
// that it still ends the way it always does: exit status 0, not killed by
// a signal, nothing on standard error.
//
//   broken_stdout <closed|full|gone> [-no-stderr] [-expect STATUS ERRORS] [-calls WANTED LOG]
//                 [-empty FILE]... [NAME=VALUE]... PROGRAM [ARGUMENT]...
//
//   closed  standard output is not open at all (as with >&-)
//   full    standard output is /dev/full: every write fails with ENOSPC
//   gone    standard output is a pipe whose reader has gone: every write
//           raises SIGPIPE and fails with EPIPE
//
// SIGPIPE is set back to its default action and unblocked for the program,
// so that the check does not depend on what the test runner ignores. Each
// -empty FILE must be empty (or absent) once the program has ended: a place
// where the program's output must not land. NAME=VALUE is put in the
// program's environment.
//
// -no-stderr starts the program with standard error closed as well (and so
// nothing of it to check). -expect is for a program that must fail: its
// exit status must be STATUS, and its standard error the file ERRORS byte
// for byte. -calls runs the program with the test double's
// call log at LOG, removed first: afterwards it must equal WANTED byte for
// byte, so that a run that gave up on its calls once its output failed is
// seen.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: broken_stdout closed|full|gone [-no-stderr] [-expect STATUS ERRORS] "
                         "[-calls WANTED LOG] [-empty FILE]... [NAME=VALUE]... PROGRAM [ARGUMENT]...\n");
    return 2;
}

enum Mode { kClosed, kFull, kGone };

// A whole file, or "(missing)".
std::string readAll(const char *path)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return "(missing)";
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void child(Mode mode, bool noStderr, int errWrite, char **argv)
{
    signal(SIGPIPE, SIG_DFL);
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &sigpipe, nullptr);
    if (noStderr)
        close(2);
    else
        dup2(errWrite, 2);
    close(errWrite);
    if (mode == kClosed) {
        close(1);
    } else if (mode == kFull) {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0)
            _exit(126);
        close(full);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0 || dup2(ends[1], 1) < 0)
            _exit(126);
        close(ends[0]);
        close(ends[1]);
    }
    execv(argv[0], argv);
    _exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string name = argv[1];
    if (name != "closed" && name != "full" && name != "gone")
        return usage();
    const Mode mode = name == "closed" ? kClosed : name == "full" ? kFull : kGone;
    int arg = 2;
    bool noStderr = false;
    if (arg < argc && std::strcmp(argv[arg], "-no-stderr") == 0) {
        noStderr = true;
        ++arg;
    }
    int wantedStatus = 0;
    std::string wantedErrors;
    if (arg + 2 < argc && std::strcmp(argv[arg], "-expect") == 0) {
        char *end = nullptr;
        wantedStatus = static_cast<int>(std::strtol(argv[arg + 1], &end, 10));
        if (end == argv[arg + 1] || *end != '\0')
            return usage();
        wantedErrors = readAll(argv[arg + 2]);
        arg += 3;
    }
    const char *wantedCalls = nullptr;
    std::string log;
    if (arg + 2 < argc && std::strcmp(argv[arg], "-calls") == 0) {
        wantedCalls = argv[arg + 1];
        log = argv[arg + 2];
        unlink(log.c_str());
        setenv("GPIO_DOUBLE_LOG", log.c_str(), 1);
        arg += 3;
    }
    std::vector<const char *> mustStayEmpty;
    for (; arg + 1 < argc && std::strcmp(argv[arg], "-empty") == 0; arg += 2)
        mustStayEmpty.push_back(argv[arg + 1]);
    for (; arg < argc && std::strchr(argv[arg], '=') != nullptr; ++arg)
        putenv(argv[arg]);
    if (arg >= argc)
        return usage();
    char **program = argv + arg;

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0)
        child(mode, noStderr, err[1], program);
    close(err[1]);

    std::string errText;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(err[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        errText.append(buffer, static_cast<size_t>(got));
    }
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    int failures = 0;
    if (WIFSIGNALED(status)) {
        std::printf("killed by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
        ++failures;
    } else if (WEXITSTATUS(status) != wantedStatus) {
        std::printf("exit status %d, expected %d\n", WEXITSTATUS(status), wantedStatus);
        ++failures;
    }
    if (errText != wantedErrors) {
        std::printf("standard error differs:\n--- expected\n%s--- got\n%s\n", wantedErrors.c_str(),
                    errText.c_str());
        ++failures;
    }
    for (const char *path : mustStayEmpty) {
        struct stat info {
        };
        if (stat(path, &info) == 0 && info.st_size != 0) {
            std::printf("%s is not empty: the output went there\n", path);
            ++failures;
        }
    }
    if (wantedCalls != nullptr && readAll(wantedCalls) != readAll(log.c_str())) {
        std::printf("the calls logged in %s differ from %s\n", log.c_str(), wantedCalls);
        ++failures;
    }
    if (failures == 0)
        std::printf("%s: exit status %d, standard error as expected\n", name.c_str(), wantedStatus);
    return failures == 0 ? 0 : 1;
}
