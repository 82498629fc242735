// Timing of whole runs, shared by the benchmarks that start a program
// afresh each time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace gpio::bench
{

inline double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run of a program (argv[0]) with its arguments and standard output on
// /dev/null, in seconds; negative if it could not run or failed.
inline double runOnce(char *const *argv, char *const *envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double elapsed = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The same for a program without arguments.
inline double runOnce(const char *program, char *const *envp)
{
    char *argv[] = {const_cast<char *>(program), nullptr};
    return runOnce(argv, envp);
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The count of runs from the command line; 0, with a message, if it is not
// a whole number from 1 to 1000000.
inline long parseRuns(const char *text, const char *program)
{
    char *end = nullptr;
    const long runs = std::strtol(text, &end, 10);
    if (*end != '\0' || runs < 1 || runs > 1000000) {
        std::fprintf(stderr, "%s: runs must be a whole number from 1 to 1000000\n", program);
        return 0;
    }
    return runs;
}

} // namespace gpio::bench
