// One way of doing the four port and bit operations, as bench/uapi_bench.cpp
// times them. libgpiod 1.6 and libgpiod 2 export functions of the same
// names, so each is driven from a module of its own (gpiod1_way.cpp,
// gpiod2_way.cpp), loaded with dlopen into a scope of its own; both export
// bench_way_open.
#pragma once

#include <new>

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

namespace gpio::bench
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

// A port as a way holds it: its runs, each as the way's library holds a
// run of lines.
template <class Run> struct Port {
    bench_port lines{};
    Run runs[2];
};

// The run of `port` that holds bit `bit`, or null; the bit's place in that
// run in `*place`.
template <class Run> Run *runFor(Port<Run> &port, unsigned bit, unsigned *place)
{
    const int r = runOf(port.lines, bit, place);
    return r < 0 ? nullptr : &port.runs[r];
}

// Calls each(run, the port's bit that the run starts at) for each run of
// `port` in order; false at the first that answers false.
template <class Run, class Each> bool eachRun(Port<Run> &port, Each each)
{
    unsigned bit = 0;
    for (unsigned r = 0; r < port.lines.nruns; ++r) {
        if (!each(port.runs[r], bit))
            return false;
        bit += port.lines.runs[r].count;
    }
    return true;
}

// Claims `lines` into `port`, a run at a time: claim(run, wanted run,
// its line offsets) for each; false at the first that fails, or for more than
// two runs or a run of more than eight lines.
template <class Run, class Claim> bool claimRuns(const bench_port &lines, Port<Run> *port, Claim claim)
{
    port->lines = lines;
    if (lines.nruns > 2)
        return false;
    for (unsigned r = 0; r < lines.nruns; ++r) {
        const bench_run &want = lines.runs[r];
        if (want.count > 8)
            return false;
        unsigned offsets[8];
        for (unsigned i = 0; i < want.count; ++i)
            offsets[i] = want.first + i;
        if (!claim(port->runs[r], want, offsets))
            return false;
    }
    return true;
}

// A way of a libgpiod module: port C's runs as outputs, port A's as
// inputs, claimed by request(lines, output, port) and freed by
// release(port), with the module's four operations.
template <class Run> struct Module {
    Port<Run> out;
    Port<Run> in;
};

template <class Run, void (*release)(Port<Run> *)> void closeModule(void *context)
{
    auto *module = static_cast<Module<Run> *>(context);
    release(&module->out);
    release(&module->in);
    delete module;
}

template <class Run, bool (*request)(const bench_port &, bool, Port<Run> *), void (*release)(Port<Run> *)>
int openModule(const bench_port *out, const bench_port *in, bench_way ops, bench_way *way)
{
    auto *module = new (std::nothrow) Module<Run>;
    if (module == nullptr)
        return -1;
    ops.context = module;
    ops.close = closeModule<Run, release>;
    *way = ops;
    if (!request(*out, true, &module->out) || !request(*in, false, &module->in)) {
        ops.close(module);
        return -1;
    }
    return 0;
}

} // namespace gpio::bench
