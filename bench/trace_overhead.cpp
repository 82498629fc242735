// What tracing costs a whole exerciser run: the same run on the board,
// alone and with the tracing libgpio in front, each a fresh process. The
// tracing library goes in front by LD_PRELOAD, passing through only and
// writing the log on /dev/null (the records made and written, but no file
// opened on a disk, cut or locked, and no waveform), and writing the log
// and the waveform; and by LD_LIBRARY_PATH, which also makes the loader
// look for the C library in one more folder.
//
//   trace_overhead <runs> <exerciser> <tracing libgpio.so.1> <trace file>
//
// The runs alternate so that a change in the machine's load falls on all
// of them; the figures are ratios of medians (target: at most 1.2).
#include "runs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// One run in the given environment, in seconds; negative if it failed.
double runOnce(const char *program, const std::vector<std::string> &env)
{
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    return gpio::bench::runOnce(program, envp.data());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <runs> <exerciser> <tracing libgpio.so.1> <trace file>\n", argv[0]);
        return 2;
    }
    const long runs = gpio::bench::parseRuns(argv[1], "trace_overhead");
    if (runs == 0)
        return 2;
    const std::string library = argv[3];
    const std::string preload = "LD_PRELOAD=" + library;
    const std::string folder = "LD_LIBRARY_PATH=" + library.substr(0, library.rfind('/') + 1);
    const std::string file = std::string("GPIO_TRACE_FILE=") + argv[4];
    struct Variant {
        const char *name;
        std::vector<std::string> env;
        std::vector<double> times;
    };
    std::vector<Variant> variants{
        {"board alone", {}, {}},
        {"traced (LD_PRELOAD), no trace file", {preload}, {}},
        {"traced (LD_PRELOAD), log on /dev/null", {preload, "GPIO_TRACE_FILE=/dev/null"}, {}},
        {"traced (LD_PRELOAD), log + waveform", {preload, file}, {}},
        {"traced (LD_LIBRARY_PATH), log + waveform", {folder, file}, {}},
    };
    for (long i = 0; i < runs; ++i) {
        for (Variant &variant : variants) {
            const double t = runOnce(argv[2], variant.env);
            if (t < 0) {
                std::fprintf(stderr, "trace_overhead: a run failed\n");
                return 1;
            }
            variant.times.push_back(t);
        }
    }
    const double base = gpio::bench::median(variants[0].times);
    std::printf("runs of %s, %ld each (target: a ratio of at most 1.200)\n", argv[2], runs);
    for (const Variant &variant : variants) {
        const double m = gpio::bench::median(variant.times);
        std::printf("%-42s median %8.1f us  ratio %.3f\n", variant.name, m * 1e6, m / base);
    }
    return 0;
}
