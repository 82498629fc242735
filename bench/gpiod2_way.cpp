// The four operations through libgpiod 2's C API (the kernel's GPIO
// interface version 2), a module of bench/uapi_bench.cpp: each run of a
// port is one line request, as a program written for libgpiod 2 holds a
// port.
#include <gpiod.h>

#include <new>
#include <string>

#include "way.h"

namespace
{

struct Run {
    gpiod_chip *chip = nullptr;
    gpiod_line_request *request = nullptr;
    unsigned first = 0;
    unsigned count = 0;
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
        if (run.request != nullptr)
            gpiod_line_request_release(run.request);
        if (run.chip != nullptr)
            gpiod_chip_close(run.chip);
        run = Run{};
    }
}

bool request(const bench_port &lines, gpiod_line_direction direction, Port *port)
{
    port->lines = lines;
    if (lines.nruns > 2)
        return false;
    for (unsigned r = 0; r < lines.nruns; ++r) {
        const bench_run &want = lines.runs[r];
        Run &run = port->runs[r];
        run.first = want.first;
        run.count = want.count;
        run.chip = gpiod_chip_open(("/dev/" + std::string(want.chip)).c_str());
        if (run.chip == nullptr || want.count > 8)
            return false;
        unsigned offsets[8];
        for (unsigned i = 0; i < want.count; ++i)
            offsets[i] = want.first + i;
        gpiod_line_settings *settings = gpiod_line_settings_new();
        gpiod_line_config *config = gpiod_line_config_new();
        gpiod_request_config *options = gpiod_request_config_new();
        if (settings != nullptr && config != nullptr && options != nullptr &&
            gpiod_line_settings_set_direction(settings, direction) == 0 &&
            gpiod_line_config_add_line_settings(config, offsets, want.count, settings) == 0) {
            gpiod_request_config_set_consumer(options, "bench");
            run.request = gpiod_chip_request_lines(run.chip, options, config);
        }
        gpiod_request_config_free(options);
        gpiod_line_config_free(config);
        gpiod_line_settings_free(settings);
        if (run.request == nullptr)
            return false;
    }
    return true;
}

gpiod_line_value level(unsigned value, unsigned bit)
{
    return ((value >> bit) & 1U) != 0 ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE;
}

int writePort(void *context, unsigned value)
{
    Port &port = static_cast<Context *>(context)->out;
    unsigned bit = 0;
    for (unsigned r = 0; r < port.lines.nruns; ++r) {
        gpiod_line_value values[8];
        for (unsigned i = 0; i < port.runs[r].count; ++i, ++bit)
            values[i] = level(value, bit);
        if (gpiod_line_request_set_values(port.runs[r].request, values) != 0)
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
        gpiod_line_value values[8];
        if (gpiod_line_request_get_values(port.runs[r].request, values) != 0)
            return -1;
        for (unsigned i = 0; i < port.runs[r].count; ++i, ++bit)
            byte |= (values[i] == GPIOD_LINE_VALUE_ACTIVE ? 1U : 0U) << bit;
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
    const Run &run = port.runs[r];
    return gpiod_line_request_set_value(run.request, run.first + place,
                                        high != 0 ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE);
}

int readBit(void *context, unsigned bit, int *high)
{
    Port &port = static_cast<Context *>(context)->in;
    unsigned place = 0;
    const int r = bench::runOf(port.lines, bit, &place);
    if (r < 0)
        return -1;
    const Run &run = port.runs[r];
    const gpiod_line_value value = gpiod_line_request_get_value(run.request, run.first + place);
    if (value == GPIOD_LINE_VALUE_ERROR)
        return -1;
    *high = value == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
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
    if (!request(*out, GPIOD_LINE_DIRECTION_OUTPUT, &c->out) ||
        !request(*in, GPIOD_LINE_DIRECTION_INPUT, &c->in)) {
        close(c);
        return -1;
    }
    return 0;
}
