// Times whole runs of two programs side by side and prints the ratio.
//
//   startup <runs> <program> <yardstick>
//
// Each run is a fresh process with standard output on /dev/null; the two
// programs alternate so that a change in the machine's load falls on both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern char **environ;

namespace
{

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run of a program, in seconds; negative if it could not run or failed.
double runOnce(const char *program)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), nullptr};
    const double start = now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double elapsed = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <runs> <program> <yardstick>\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const long runs = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || runs < 1 || runs > 1000000) {
        std::fprintf(stderr, "startup: runs must be a whole number from 1 to 1000000\n");
        return 2;
    }
    std::vector<double> program, yardstick;
    for (long i = 0; i < runs; ++i) {
        const double a = runOnce(argv[2]);
        const double b = runOnce(argv[3]);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "startup: a run failed\n");
            return 1;
        }
        program.push_back(a);
        yardstick.push_back(b);
    }
    const double p = median(program), y = median(yardstick);
    std::printf("%-40s median %8.1f us over %ld runs\n", argv[2], p * 1e6, runs);
    std::printf("%-40s median %8.1f us over %ld runs\n", argv[3], y * 1e6, runs);
    std::printf("ratio %.3f (target: at most 1.100)\n", p / y);
    return 0;
}
