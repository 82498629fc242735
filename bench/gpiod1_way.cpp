// The four operations through libgpiod 1.6 (the kernel's GPIO interface
// version 1), a module of bench/uapi_bench.cpp: each run of a port is one
// bulk request. Version 1 reads and writes all lines of a request at once,
// with no mask, so a bit write drives the whole run again from a copy of
// what was last written, and a bit read reads the run.
#include <gpiod.h>

#include <new>
#include <string>

#include "way.h"

namespace
{

struct Run {
    gpiod_chip *chip = nullptr;
    gpiod_line_bulk bulk{};
    bool requested = false;
    unsigned count = 0;
    int values[8] = {};
};

struct Port {
    bench_port lines{};
    Run runs[2];
};

struct Context {
    Port out;
    Port in;
};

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

bool request(const bench_port &lines, bool output, Port *port)
{
    port->lines = lines;
    if (lines.nruns > 2)
        return false;
    for (unsigned r = 0; r < lines.nruns; ++r) {
        const bench_run &want = lines.runs[r];
        Run &run = port->runs[r];
        run.count = want.count;
        run.chip = gpiod_chip_open(("/dev/" + std::string(want.chip)).c_str());
        if (run.chip == nullptr || want.count > 8)
            return false;
        unsigned offsets[8];
        for (unsigned i = 0; i < want.count; ++i)
            offsets[i] = want.first + i;
        if (gpiod_chip_get_lines(run.chip, offsets, want.count, &run.bulk) != 0)
            return false;
        const int status = output ? gpiod_line_request_bulk_output(&run.bulk, "bench", run.values)
                                  : gpiod_line_request_bulk_input(&run.bulk, "bench");
        if (status != 0)
            return false;
        run.requested = true;
    }
    return true;
}

int writePort(void *context, unsigned value)
{
    Port &port = static_cast<Context *>(context)->out;
    unsigned bit = 0;
    for (unsigned r = 0; r < port.lines.nruns; ++r) {
        Run &run = port.runs[r];
        for (unsigned i = 0; i < run.count; ++i, ++bit)
            run.values[i] = static_cast<int>((value >> bit) & 1U);
        if (gpiod_line_set_value_bulk(&run.bulk, run.values) != 0)
            return -1;
    }
    return 0;
}

int readPort(void *context, unsigned *value)
{
    Port &port = static_cast<Context *>(context)->in;
    unsigned byte = 0;
    unsigned bit = 0;
    for (unsigned r = 0; r < port.lines.nruns; ++r) {
        Run &run = port.runs[r];
        if (gpiod_line_get_value_bulk(&run.bulk, run.values) != 0)
            return -1;
        for (unsigned i = 0; i < run.count; ++i, ++bit)
            byte |= (run.values[i] != 0 ? 1U : 0U) << bit;
    }
    *value = byte;
    return 0;
}

int writeBit(void *context, unsigned bit, int high)
{
    Port &port = static_cast<Context *>(context)->out;
    unsigned place = 0;
    const int r = bench::runOf(port.lines, bit, &place);
    if (r < 0)
        return -1;
    Run &run = port.runs[r];
    run.values[place] = high != 0 ? 1 : 0;
    return gpiod_line_set_value_bulk(&run.bulk, run.values) == 0 ? 0 : -1;
}

int readBit(void *context, unsigned bit, int *high)
{
    Port &port = static_cast<Context *>(context)->in;
    unsigned place = 0;
    const int r = bench::runOf(port.lines, bit, &place);
    if (r < 0)
        return -1;
    Run &run = port.runs[r];
    if (gpiod_line_get_value_bulk(&run.bulk, run.values) != 0)
        return -1;
    *high = run.values[place] != 0 ? 1 : 0;
    return 0;
}

void close(void *context)
{
    auto *c = static_cast<Context *>(context);
    release(&c->out);
    release(&c->in);
    delete c;
}

} // namespace

extern "C" int bench_way_open(const bench_port *out, const bench_port *in, bench_way *way)
{
    auto *c = new (std::nothrow) Context;
    if (c == nullptr)
        return -1;
    *way = bench_way{c, writePort, readPort, writeBit, readBit, close};
    if (!request(*out, true, &c->out) || !request(*in, false, &c->in)) {
        close(c);
        return -1;
    }
    return 0;
}
