// The four operations through libgpiod 1.6 (the kernel's GPIO interface
// version 1), a module of bench/uapi_bench.cpp: each run of a port is one
// bulk request. Version 1 reads and writes all lines of a request at once,
// with no mask, so a bit write drives the whole run again from a copy of
// what was last written, and a bit read reads the run.
#include <gpiod.h>

#include <string>

#include "way.h"

namespace
{

namespace bench = gpio::bench;

struct Run {
    gpiod_chip *chip = nullptr;
    gpiod_line_bulk bulk{};
    bool requested = false;
    unsigned count = 0;
    int values[8] = {};
};

using Port = bench::Port<Run>;
using Module = bench::Module<Run>;

void release(Port *port)
{
    for (Run &run : port->runs) {
        if (run.requested)
            gpiod_line_release_bulk(&run.bulk);
        if (run.chip != nullptr)
            gpiod_chip_close(run.chip);
        run = Run{};
    }
}

bool claim(Run &run, const bench_run &want, unsigned *offsets, bool output)
{
    run.count = want.count;
    run.chip = gpiod_chip_open(("/dev/" + std::string(want.chip)).c_str());
    if (run.chip == nullptr || gpiod_chip_get_lines(run.chip, offsets, want.count, &run.bulk) != 0)
        return false;
    const int status = output ? gpiod_line_request_bulk_output(&run.bulk, "bench", run.values)
                              : gpiod_line_request_bulk_input(&run.bulk, "bench");
    run.requested = status == 0;
    return run.requested;
}

bool request(const bench_port &lines, bool output, Port *port)
{
    return bench::claimRuns(lines, port, [output](Run &run, const bench_run &want, unsigned *offsets) {
        return claim(run, want, offsets, output);
    });
}

int writePort(void *context, unsigned value)
{
    const bool done = bench::eachRun(static_cast<Module *>(context)->out, [value](Run &run, unsigned bit) {
        for (unsigned i = 0; i < run.count; ++i)
            run.values[i] = static_cast<int>((value >> (bit + i)) & 1U);
        return gpiod_line_set_value_bulk(&run.bulk, run.values) == 0;
    });
    return done ? 0 : -1;
}

int readPort(void *context, unsigned *value)
{
    unsigned byte = 0;
    const bool done = bench::eachRun(static_cast<Module *>(context)->in, [&byte](Run &run, unsigned bit) {
        if (gpiod_line_get_value_bulk(&run.bulk, run.values) != 0)
            return false;
        for (unsigned i = 0; i < run.count; ++i)
            byte |= (run.values[i] != 0 ? 1U : 0U) << (bit + i);
        return true;
    });
    *value = byte;
    return done ? 0 : -1;
}

int writeBit(void *context, unsigned bit, int high)
{
    unsigned place = 0;
    Run *run = bench::runFor(static_cast<Module *>(context)->out, bit, &place);
    if (run == nullptr)
        return -1;
    run->values[place] = high != 0 ? 1 : 0;
    return gpiod_line_set_value_bulk(&run->bulk, run->values) == 0 ? 0 : -1;
}

int readBit(void *context, unsigned bit, int *high)
{
    unsigned place = 0;
    Run *run = bench::runFor(static_cast<Module *>(context)->in, bit, &place);
    if (run == nullptr || gpiod_line_get_value_bulk(&run->bulk, run->values) != 0)
        return -1;
    *high = run->values[place] != 0 ? 1 : 0;
    return 0;
}

} // namespace

extern "C" int bench_way_open(const bench_port *out, const bench_port *in, bench_way *way)
{
    return bench::openModule<Run, request, release>(
        out, in, bench_way{nullptr, writePort, readPort, writeBit, readBit, nullptr}, way);
}
