// Times whole runs of two programs side by side and prints the ratio.
//
//   startup <runs> <program> <yardstick>
//
// Each run is a fresh process with standard output on /dev/null; the two
// programs alternate so that a change in the machine's load falls on both.
#include "runs.h"

#include <cstdio>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <runs> <program> <yardstick>\n", argv[0]);
        return 2;
    }
    const long runs = gpio::bench::parseRuns(argv[1], "startup");
    if (runs == 0)
        return 2;
    std::vector<double> program, yardstick;
    for (long i = 0; i < runs; ++i) {
        const double a = gpio::bench::runOnce(argv[2], environ);
        const double b = gpio::bench::runOnce(argv[3], environ);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "startup: a run failed\n");
            return 1;
        }
        program.push_back(a);
        yardstick.push_back(b);
    }
    const double p = gpio::bench::median(program), y = gpio::bench::median(yardstick);
    std::printf("%-40s median %8.1f us over %ld runs\n", argv[2], p * 1e6, runs);
    std::printf("%-40s median %8.1f us over %ld runs\n", argv[3], y * 1e6, runs);
    std::printf("ratio %.3f (target: at most 1.100)\n", p / y);
    return 0;
}
