// Times `gpio-io count` against the exerciser's whole run on the same
// library, each a fresh process, side by side, and prints the ratio.
//
//   io_count <runs> <gpio-io> <gpio-exerciser>
//
// The two alternate run by run, so that a change in the machine's load falls
// on both. Both take the libgpio of their own search path, or of
// LD_LIBRARY_PATH when it is set: the same one.
#include "runs.h"

#include <cstdio>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <runs> <gpio-io> <gpio-exerciser>\n", argv[0]);
        return 2;
    }
    const long runs = gpio::bench::parseRuns(argv[1], "io_count");
    if (runs == 0)
        return 2;
    char count[] = "count";
    char *const io[] = {argv[2], count, nullptr};
    char *const exerciser[] = {argv[3], nullptr};
    std::vector<double> tool, yardstick;
    for (long i = 0; i < runs; ++i) {
        const double a = gpio::bench::runOnce(io, environ);
        const double b = gpio::bench::runOnce(exerciser, environ);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "io_count: a run failed\n");
            return 1;
        }
        tool.push_back(a);
        yardstick.push_back(b);
    }
    const double t = gpio::bench::median(tool), y = gpio::bench::median(yardstick);
    std::printf("%-40s median %8.1f us over %ld runs\n", "gpio-io count", t * 1e6, runs);
    std::printf("%-40s median %8.1f us over %ld runs\n", "gpio-exerciser", y * 1e6, runs);
    std::printf("ratio %.3f (target: at most 1.050)\n", t / y);
    return 0;
}
