// Not a test: one port operation of the comedi libgpio, through its entry
// points, beside comedilib's comedi_dio_bitfield2 and the bare COMEDI_INSN
// ioctl doing the same instruction on the same board: a write of port C
// (channels 16-23) and a read of port A (channels 0-7) of a board whose
// lines are one DIO subdevice, such as the NI USB-6501.
//
//   comedi_bench <device> [<subdevice>] [<calls>]
//
// The device must be interface 0 of the library (the first comedi device,
// or the map's first interface), <subdevice> its DIO subdevice (0). The
// library locks the subdevice while it is open, and a locked subdevice
// takes no instruction from another file, so the three ways take turns,
// round by round: each round opens its way, times its calls and closes.
// Prints the median time per call of each way, and the medians of each
// round's ratios of the library to comedilib and to the ioctl.
#include <sys/ioctl.h>

#include <comedilib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

namespace
{

constexpr int kRounds = 15;
constexpr unsigned kPortC = 0xFF0000;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "comedi-bench: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Clock = std::chrono::steady_clock;

double perCall(Clock::time_point start, int calls)
{
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    return took.count() / calls;
}

struct Times {
    double write;
    double read;
};

Times throughLibrary(int calls)
{
    GPIO_HANDLE handle = nullptr;
    uint32_t count = 0;
    if (GPIO_ScanInterface(&count) != GPIO_OK || count == 0)
        fail("the library sees no interface");
    if (GPIO_OpenInterface(0, &handle) != GPIO_OK)
        fail("the library cannot open interface 0");
    Times times{};
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (GPIO_Output(handle, 'C', static_cast<uint8_t>(i)) != GPIO_OK)
            fail("GPIO_Output failed");
    }
    times.write = perCall(start, calls);
    start = Clock::now();
    uint8_t value = 0;
    for (int i = 0; i < calls; ++i) {
        if (GPIO_Input(handle, 'A', &value) != GPIO_OK)
            fail("GPIO_Input failed");
    }
    times.read = perCall(start, calls);
    GPIO_CloseInterface(handle);
    return times;
}

Times throughComedilib(const char *path, unsigned subdevice, int calls)
{
    comedi_t *device = comedi_open(path);
    if (device == nullptr)
        fail(std::string("comedi_open ") + path + ": " + comedi_strerror(comedi_errno()));
    Times times{};
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        unsigned bits = (static_cast<unsigned>(i) & 0xFFU) << 16;
        if (comedi_dio_bitfield2(device, subdevice, kPortC, &bits, 0) < 0)
            fail("comedi_dio_bitfield2 (write) failed");
    }
    times.write = perCall(start, calls);
    start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        unsigned bits = 0;
        if (comedi_dio_bitfield2(device, subdevice, 0, &bits, 0) < 0)
            fail("comedi_dio_bitfield2 (read) failed");
    }
    times.read = perCall(start, calls);
    comedi_close(device);
    return times;
}

int bits(int fd, unsigned subdevice, unsigned mask, unsigned value)
{
    lsampl_t data[2] = {mask, value};
    comedi_insn insn{};
    insn.insn = INSN_BITS;
    insn.n = 2;
    insn.data = data;
    insn.subdev = subdevice;
    insn.chanspec = CR_PACK(0, 0, 0);
    return ioctl(fd, COMEDI_INSN, &insn);
}

Times throughIoctl(const char *path, unsigned subdevice, int calls)
{
    comedi_t *device = comedi_open(path);
    if (device == nullptr)
        fail(std::string("comedi_open ") + path + ": " + comedi_strerror(comedi_errno()));
    const int fd = comedi_fileno(device);
    Times times{};
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (bits(fd, subdevice, kPortC, (static_cast<unsigned>(i) & 0xFFU) << 16) < 0)
            fail("COMEDI_INSN (write) failed");
    }
    times.write = perCall(start, calls);
    start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (bits(fd, subdevice, 0, 0) < 0)
            fail("COMEDI_INSN (read) failed");
    }
    times.read = perCall(start, calls);
    comedi_close(device);
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        fail("usage: comedi_bench <device> [<subdevice>] [<calls>]");
    const char *path = argv[1];
    const unsigned subdevice = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    const int calls = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 200;
    if (calls <= 0)
        fail("calls must be a positive number");
    // Once, so that port C's lines are outputs for every way.
    throughLibrary(1);
    std::vector<double> library[2];
    std::vector<double> comedilib[2];
    std::vector<double> bare[2];
    std::vector<double> toComedilib[2];
    std::vector<double> toIoctl[2];
    for (int round = 0; round < kRounds; ++round) {
        const Times l = throughLibrary(calls);
        const Times c = throughComedilib(path, subdevice, calls);
        const Times b = throughIoctl(path, subdevice, calls);
        const double lt[2] = {l.write, l.read};
        const double ct[2] = {c.write, c.read};
        const double bt[2] = {b.write, b.read};
        for (int op = 0; op < 2; ++op) {
            library[op].push_back(lt[op]);
            comedilib[op].push_back(ct[op]);
            bare[op].push_back(bt[op]);
            toComedilib[op].push_back(lt[op] / ct[op]);
            toIoctl[op].push_back(lt[op] / bt[op]);
        }
    }
    std::printf("%d rounds of %d calls each on %s subdevice %u; median per call\n", kRounds, calls, path,
                subdevice);
    std::printf("%-12s %12s %12s %12s %14s %12s\n", "operation", "libgpio us", "comedilib us", "ioctl us",
                "lib/comedilib", "lib/ioctl");
    const char *const names[2] = {"write C", "read A"};
    for (int op = 0; op < 2; ++op)
        std::printf("%-12s %12.2f %12.2f %12.2f %14.3f %12.3f\n", names[op], median(library[op]),
                    median(comedilib[op]), median(bare[op]), median(toComedilib[op]), median(toIoctl[op]));
    return 0;
}
