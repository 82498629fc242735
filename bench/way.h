// One way of doing the four port and bit operations, as bench/uapi_bench.cpp
// times them. libgpiod 1.6 and libgpiod 2 export functions of the same
// names, so each is driven from a module of its own (gpiod1_way.cpp,
// gpiod2_way.cpp), loaded with dlopen into a scope of its own; both export
// bench_way_open.
#pragma once

extern "C" {

// A run of a port's bits: `count` lines from line `first` of a chip
// (its device name, gpiochipN).
struct bench_run {
    const char *chip;
    unsigned first;
    unsigned count;
};

// A port: its eight bits, in order, on one run or two.
struct bench_port {
    bench_run runs[2];
    unsigned nruns;
};

// Each operation answers 0 when done; a read stores its byte or level.
struct bench_way {
    void *context;
    int (*write_port)(void *context, unsigned value);
    int (*read_port)(void *context, unsigned *value);
    int (*write_bit)(void *context, unsigned bit, int level);
    int (*read_bit)(void *context, unsigned bit, int *level);
    void (*close)(void *context);
};

// Requests `out`'s lines as outputs and `in`'s as inputs, each run in a
// request of its own, and fills `way`; 0 when done. Exported, as the
// build hides everything else.
__attribute__((visibility("default"))) int bench_way_open(const bench_port *out, const bench_port *in,
                                                          bench_way *way);
using bench_way_open_fn = int(const bench_port *, const bench_port *, bench_way *);
}

namespace bench
{

// The run of `port` that holds bit `bit`, with the bit's place in that run
// in `*place`; -1 for a bit no run holds.
inline int runOf(const bench_port &port, unsigned bit, unsigned *place)
{
    for (unsigned r = 0; r < port.nruns; ++r) {
        if (bit < port.runs[r].count) {
            *place = bit;
            return static_cast<int>(r);
        }
        bit -= port.runs[r].count;
    }
    return -1;
}

} // namespace bench
