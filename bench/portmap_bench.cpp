// Not a test: the cost of a port operation of the Linux GPIO libgpio when
// the port's bits lie on one chip and when they are spread over two, and
// of libgpiod 1.6 doing the same line operations, on gpio-sim chips inside
// the test VM (tests/kernel/vm/bench-portmap.sh makes them).
//
//   portmap_bench <chip one> <chip two> <work folder>
//
// Port C is written and port A read: eight lines of one chip each, or four
// lines on each of two chips. Prints the median time per operation and the
// ratios.
#include <gpiod.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

namespace
{

constexpr int kRounds = 15;
constexpr int kCalls = 2000;

void fail(const char *what)
{
    std::fprintf(stderr, "portmap-bench: %s\n", what);
    std::exit(1);
}

// One way of doing the two port operations, and its times per round.
struct Way {
    std::function<void(int)> write;
    std::function<void()> read;
    std::vector<double> writes;
    std::vector<double> reads;
};

double timed(const std::function<void(int)> &op)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
        op(i);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCalls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

GPIO_HANDLE openLibgpio(uint32_t index)
{
    GPIO_HANDLE handle = nullptr;
    if (GPIO_OpenInterface(index, &handle) != GPIO_OK)
        fail("libgpio cannot open the map");
    return handle;
}

Way libgpioWay(GPIO_HANDLE handle)
{
    Way way;
    way.write = [handle](int i) {
        if (GPIO_Output(handle, 'C', static_cast<uint8_t>(i)) != GPIO_OK)
            fail("GPIO_Output failed");
    };
    way.read = [handle]() {
        uint8_t value = 0;
        if (GPIO_Input(handle, 'A', &value) != GPIO_OK)
            fail("GPIO_Input failed");
    };
    return way;
}

// A port as libgpiod holds it: a bulk of lines on each chip.
struct GpiodPort {
    std::vector<gpiod_line_bulk> bulks;
    std::vector<unsigned> width;
};

void request(gpiod_chip *chip, unsigned first, unsigned count, bool output, GpiodPort *port)
{
    std::vector<unsigned> offsets;
    for (unsigned i = 0; i < count; ++i)
        offsets.push_back(first + i);
    gpiod_line_bulk bulk;
    if (gpiod_chip_get_lines(chip, offsets.data(), count, &bulk) != 0)
        fail("libgpiod cannot get the lines");
    const int zeros[8] = {};
    const int status = output ? gpiod_line_request_bulk_output(&bulk, "bench", zeros)
                              : gpiod_line_request_bulk_input(&bulk, "bench");
    if (status != 0)
        fail("libgpiod cannot request the lines");
    port->bulks.push_back(bulk);
    port->width.push_back(count);
}

Way libgpiodWay(GpiodPort *c, GpiodPort *a)
{
    Way way;
    way.write = [c](int i) {
        unsigned bit = 0;
        for (size_t b = 0; b < c->bulks.size(); ++b) {
            int values[8];
            for (unsigned n = 0; n < c->width[b]; ++n, ++bit)
                values[n] = (i >> bit) & 1;
            if (gpiod_line_set_value_bulk(&c->bulks[b], values) != 0)
                fail("gpiod_line_set_value_bulk failed");
        }
    };
    way.read = [a]() {
        unsigned value = 0;
        unsigned bit = 0;
        for (size_t b = 0; b < a->bulks.size(); ++b) {
            int values[8];
            if (gpiod_line_get_value_bulk(&a->bulks[b], values) != 0)
                fail("gpiod_line_get_value_bulk failed");
            for (unsigned n = 0; n < a->width[b]; ++n, ++bit)
                value |= static_cast<unsigned>(values[n]) << bit;
        }
        if (value > 0xFF)
            fail("more than eight bits read");
    };
    return way;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: portmap_bench <chip one> <chip two> <work folder>");
    const std::string one = argv[1];
    const std::string two = argv[2];
    const std::string mapFile = std::string(argv[3]) + "/bench.map";

    // Every way at once, each on lines of its own, so that the rounds can
    // take turns and each way sees the machine as the others do.
    std::ofstream(mapFile) << "[one]\nA = " << one << " 0-7\nC = " << one << " 16-23\n"
                           << "[two]\nA0-3 = " << one << " 8-11\nA4-7 = " << two << " 8-11\n"
                           << "C0-3 = " << one << " 24-27\nC4-7 = " << two << " 24-27\n";
    setenv("GPIO_PORTS", mapFile.c_str(), 1);
    uint32_t count = 0;
    if (GPIO_ScanInterface(&count) != GPIO_OK || count != 2)
        fail("libgpio cannot read the map");
    GPIO_HANDLE mapOne = openLibgpio(0);
    GPIO_HANDLE mapTwo = openLibgpio(1);

    gpiod_chip *chipOne = gpiod_chip_open(("/dev/" + one).c_str());
    gpiod_chip *chipTwo = gpiod_chip_open(("/dev/" + two).c_str());
    if (chipOne == nullptr || chipTwo == nullptr)
        fail("libgpiod cannot open the chips");
    GpiodPort oneC, oneA, twoC, twoA;
    request(chipTwo, 16, 8, true, &oneC);
    request(chipTwo, 0, 8, false, &oneA);
    request(chipOne, 28, 4, true, &twoC);
    request(chipTwo, 28, 4, true, &twoC);
    request(chipOne, 12, 4, false, &twoA);
    request(chipTwo, 12, 4, false, &twoA);

    Way ways[] = {libgpioWay(mapOne), libgpioWay(mapTwo), libgpiodWay(&oneC, &oneA),
                  libgpiodWay(&twoC, &twoA)};
    for (Way &way : ways) { // warm; the first write also makes the lines outputs
        timed(way.write);
        timed([&way](int) { way.read(); });
    }
    for (int round = 0; round < kRounds; ++round) {
        for (Way &way : ways) {
            way.writes.push_back(timed(way.write));
            way.reads.push_back(timed([&way](int) { way.read(); }));
        }
    }
    GPIO_CloseInterface(mapOne);
    GPIO_CloseInterface(mapTwo);
    for (GpiodPort *port : {&oneC, &oneA, &twoC, &twoA}) {
        for (gpiod_line_bulk &bulk : port->bulks)
            gpiod_line_release_bulk(&bulk);
    }
    gpiod_chip_close(chipOne);
    gpiod_chip_close(chipTwo);

    double write[4];
    double read[4];
    for (int i = 0; i < 4; ++i) {
        write[i] = median(ways[i].writes);
        read[i] = median(ways[i].reads);
    }
    std::printf("portmap-bench: ns per port operation, median of %d rounds of %d, gpio-sim in the VM\n",
                kRounds, kCalls);
    std::printf("portmap-bench:   %-14s %12s %12s %12s %12s\n", "operation", "libgpio 1", "libgpio 2",
                "libgpiod 1", "libgpiod 2");
    std::printf("portmap-bench:   %-14s %12.0f %12.0f %12.0f %12.0f\n", "write port C", write[0], write[1],
                write[2], write[3]);
    std::printf("portmap-bench:   %-14s %12.0f %12.0f %12.0f %12.0f\n", "read port A", read[0], read[1],
                read[2], read[3]);
    std::printf("portmap-bench: (1, 2: the port's bits on one chip, or spread over two)\n");
    std::printf("portmap-bench: ratios                          write   read\n");
    std::printf("portmap-bench:   libgpio 2 chips / 1 chip      %5.2f  %5.2f\n", write[1] / write[0],
                read[1] / read[0]);
    std::printf("portmap-bench:   libgpiod 2 chips / 1 chip     %5.2f  %5.2f\n", write[3] / write[2],
                read[3] / read[2]);
    std::printf("portmap-bench:   libgpio / libgpiod, 1 chip    %5.2f  %5.2f\n", write[0] / write[2],
                read[0] / read[2]);
    std::printf("portmap-bench:   libgpio / libgpiod, 2 chips   %5.2f  %5.2f\n", write[1] / write[3],
                read[1] / read[3]);
    return 0;
}
