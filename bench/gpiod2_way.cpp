// The four operations through libgpiod 2's C API (the kernel's GPIO
// interface version 2), a module of bench/uapi_bench.cpp: each run of a
// port is one line request, as a program written for libgpiod 2 holds a
// port.
#include <gpiod.h>

#include <string>

#include "way.h"

namespace
{

namespace bench = gpio::bench;

// One line request and the chip it came from. first stays here because libgpiod 2's single-line
// calls name a line by its offset on the chip, while writePort and readPort work by position in
// the run.
struct Run {
    gpiod_chip *chip = nullptr;
    gpiod_line_request *request = nullptr;
    unsigned first = 0;
    unsigned count = 0;
};

using Port = bench::Port<Run>;
using Module = bench::Module<Run>;

// Copes with a half-claimed run: each handle is tested by itself, and resetting the run to empty
// makes a second release do nothing.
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

// On failure an opened chip stays in run, where release finds and closes it.
bool claim(Run &run, const bench_run &want, const unsigned *offsets, gpiod_line_direction direction)
{
    run.first = want.first;
    run.count = want.count;
    run.chip = gpiod_chip_open(("/dev/" + std::string(want.chip)).c_str());
    if (run.chip == nullptr)
        return false;
    gpiod_line_settings *settings = gpiod_line_settings_new();
    gpiod_line_config *config = gpiod_line_config_new();
    gpiod_request_config *options = gpiod_request_config_new();
    // No output value is set, so lines requested as outputs start at the library's default,
    // inactive.
    if (settings != nullptr && config != nullptr && options != nullptr &&
        gpiod_line_settings_set_direction(settings, direction) == 0 &&
        gpiod_line_config_add_line_settings(config, offsets, want.count, settings) == 0) {
        gpiod_request_config_set_consumer(options, "bench");
        run.request = gpiod_chip_request_lines(run.chip, options, config);
    }
    // Reached on success and failure alike; the free calls accept null, and the request no longer
    // needs these objects once it is made.
    gpiod_request_config_free(options);
    gpiod_line_config_free(config);
    gpiod_line_settings_free(settings);
    return run.request != nullptr;
}

bool request(const bench_port &lines, bool output, Port *port)
{
    const gpiod_line_direction direction = output ? GPIOD_LINE_DIRECTION_OUTPUT : GPIOD_LINE_DIRECTION_INPUT;
    return bench::claimRuns(lines, port, [direction](Run &run, const bench_run &want, unsigned *offsets) {
        return claim(run, want, offsets, direction);
    });
}

gpiod_line_value level(bool high)
{
    return high ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE;
}

int writePort(void *context, unsigned value)
{
    const bool done = bench::eachRun(static_cast<Module *>(context)->out, [value](Run &run, unsigned bit) {
        // Holds one port's width, so a run may have at most eight lines. Values go in the order
        // the offsets were requested: for value 0xA5 and a run of four starting at bit 4, they are
        // inactive, active, inactive, active.
        gpiod_line_value values[8];
        for (unsigned i = 0; i < run.count; ++i)
            values[i] = level(((value >> (bit + i)) & 1U) != 0);
        return gpiod_line_request_set_values(run.request, values) == 0;
    });
    return done ? 0 : -1;
}

int readPort(void *context, unsigned *value)
{
    // Gathers the bits of all runs; the caller's value is set from it even when a run fails, so it
    // counts only with status 0.
    unsigned byte = 0;
    const bool done = bench::eachRun(static_cast<Module *>(context)->in, [&byte](Run &run, unsigned bit) {
        gpiod_line_value values[8];
        if (gpiod_line_request_get_values(run.request, values) != 0)
            return false;
        for (unsigned i = 0; i < run.count; ++i)
            byte |= (values[i] == GPIOD_LINE_VALUE_ACTIVE ? 1U : 0U) << (bit + i);
        return true;
    });
    *value = byte;
    return done ? 0 : -1;
}

// Sends the one line alone, so the run's other lines keep their levels and no copy of the last
// write is needed. With first 16 and place 3 the offset is 19.
int writeBit(void *context, unsigned bit, int high)
{
    unsigned place = 0;
    const Run *run = bench::runFor(static_cast<Module *>(context)->out, bit, &place);
    return run == nullptr ? -1
                          : gpiod_line_request_set_value(run->request, run->first + place, level(high != 0));
}

int readBit(void *context, unsigned bit, int *high)
{
    unsigned place = 0;
    const Run *run = bench::runFor(static_cast<Module *>(context)->in, bit, &place);
    // A bit that no run holds takes the same path as a failed read: high becomes 0 and the result
    // is -1.
    const gpiod_line_value value = run == nullptr
                                       ? GPIOD_LINE_VALUE_ERROR
                                       : gpiod_line_request_get_value(run->request, run->first + place);
    *high = value == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
    return value == GPIOD_LINE_VALUE_ERROR ? -1 : 0;
}

} // namespace

extern "C" int bench_way_open(const bench_port *out, const bench_port *in, bench_way *way)
{
    // The four operations cast their context to Module, so they must be called with the module
    // opened here.
    return bench::openModule<Run, request, release>(
        out, in, bench_way{nullptr, writePort, readPort, writeBit, readBit, nullptr}, way);
}
