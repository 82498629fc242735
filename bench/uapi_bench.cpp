// Not a test: the four port and bit operations of the Linux GPIO libgpio,
// through its entry points, beside libgpiod 2 and the bare ioctls of the
// kernel's GPIO interface version 2 doing the same on gpio-sim chips inside
// the test VM (tests/kernel/vm/bench-uapi.sh makes them), and libgpiod 1.6,
// on version 1, for reference.
//
//   uapi_bench [--callgrind] <work folder> <gpiod1 module> <gpiod2 module> <chip>...
//
// Every way has chips of its own and all are open at once; the rounds take
// turns between them so that each sees the machine as the others do. A
// port is eight lines of one chip or four lines on each of two. Prints the
// median time per operation and the medians of the ratios of each round.
//
// With --callgrind, run under valgrind --tool=callgrind
// --collect-atstart=no: each way's operations are counted in a dump of
// their own, named "<way> <operation>", beside an empty way that gives what
// the loop itself costs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/gpio.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"
#include "way.h"

namespace
{

namespace bench = gpio::bench;

constexpr int kRounds = 21;
constexpr int kCalls = 2000;
constexpr int kCountedCalls = 200;
constexpr int kOps = 4;
const char *const kOpNames[kOps] = {"port-write", "port-read", "bit-write", "bit-read"};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "uapi-bench: %s\n", what.c_str());
    std::exit(1);
}

// One call of operation `op`, the i-th of its loop: a changing byte, and
// each bit in turn, set and cleared.
int call(const bench_way &way, int op, int i)
{
    const auto n = static_cast<unsigned>(i);
    unsigned value = 0;
    int level = 0;
    switch (op) {
    case 0:
        return way.write_port(way.context, n & 0xFFU);
    case 1:
        return way.read_port(way.context, &value);
    case 2:
        return way.write_bit(way.context, n & 7U, static_cast<int>((n >> 3) & 1U));
    default:
        return way.read_bit(way.context, n & 7U, &level);
    }
}

void loop(const bench_way &way, int op, int calls, const char *name)
{
    for (int i = 0; i < calls; ++i) {
        if (call(way, op, i) != 0)
            fail(std::string(name) + ": " + kOpNames[op] + " failed");
    }
}

// ns per call of one loop.
double timed(const bench_way &way, int op, const char *name)
{
    const auto start = std::chrono::steady_clock::now();
    loop(way, op, kCalls, name);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCalls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- libgpio, through its entry points: the handle is the context.

GPIO_HANDLE handleOf(void *context)
{
    return static_cast<GPIO_HANDLE>(context);
}

int libgpioWritePort(void *context, unsigned value)
{
    return GPIO_Output(handleOf(context), 'C', static_cast<uint8_t>(value)) == GPIO_OK ? 0 : -1;
}

int libgpioReadPort(void *context, unsigned *value)
{
    uint8_t byte = 0;
    if (GPIO_Input(handleOf(context), 'A', &byte) != GPIO_OK)
        return -1;
    *value = byte;
    return 0;
}

int libgpioWriteBit(void *context, unsigned bit, int level)
{
    const auto b = static_cast<uint8_t>(bit);
    const uint32_t status =
        level != 0 ? GPIO_BitSet(handleOf(context), 'C', b) : GPIO_BitReset(handleOf(context), 'C', b);
    return status == GPIO_OK ? 0 : -1;
}

int libgpioReadBit(void *context, unsigned bit, int *level)
{
    const uint32_t status = GPIO_BitTest(handleOf(context), 'A', static_cast<uint8_t>(bit));
    if (status != GPIO_OK && status != GPIO_BIT_SET)
        return -1;
    *level = status == GPIO_BIT_SET ? 1 : 0;
    return 0;
}

void libgpioClose(void *context)
{
    GPIO_CloseInterface(handleOf(context));
}

bench_way libgpioWay(uint32_t index)
{
    GPIO_HANDLE handle = nullptr;
    if (GPIO_OpenInterface(index, &handle) != GPIO_OK)
        fail("libgpio cannot open interface " + std::to_string(index));
    return bench_way{handle,          libgpioWritePort, libgpioReadPort,
                     libgpioWriteBit, libgpioReadBit,   libgpioClose};
}

// --- The bare ioctls of version 2: one request per run of a port, or one
// request of all 32 lines of the port's chip, as a library that claims a
// whole chip holds it.

struct BareRun {
    int request = -1;  // the line request's descriptor
    unsigned base = 0; // the run's first line, by its place in the request
    unsigned count = 0;
};

using BarePort = bench::Port<BareRun>;

struct Bare {
    BarePort out;
    BarePort in;
    std::vector<int> fds; // chips and requests, to close
};

// A request of lines first..first+count-1 of `chip`, inputs but for the
// lines of `outputs` (a mask by place in the request); its descriptor.
int bareRequest(Bare *bare, const char *chip, unsigned first, unsigned count, uint64_t outputs)
{
    const int fd = open(("/dev/" + std::string(chip)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail(std::string("cannot open ") + chip);
    bare->fds.push_back(fd);
    gpio_v2_line_request request{};
    for (unsigned i = 0; i < count; ++i)
        request.offsets[i] = first + i;
    std::strcpy(request.consumer, "bench");
    request.num_lines = count;
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    if (outputs != 0) {
        request.config.num_attrs = 1;
        request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        request.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        request.config.attrs[0].mask = outputs;
    }
    if (ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0)
        fail(std::string("cannot request the lines of ") + chip);
    bare->fds.push_back(request.fd);
    return request.fd;
}

void bareRuns(Bare *bare, const bench_port &lines, bool output, BarePort *port)
{
    port->lines = lines;
    for (unsigned r = 0; r < lines.nruns; ++r) {
        const bench_run &run = lines.runs[r];
        const uint64_t outputs = output ? (uint64_t{1} << run.count) - 1 : 0;
        port->runs[r] = BareRun{bareRequest(bare, run.chip, run.first, run.count, outputs), 0, run.count};
    }
}

uint64_t runMask(const BareRun &run)
{
    return ((uint64_t{1} << run.count) - 1) << run.base;
}

int bareWritePort(void *context, unsigned value)
{
    const bool done = bench::eachRun(static_cast<Bare *>(context)->out, [value](BareRun &run, unsigned bit) {
        gpio_v2_line_values values{};
        values.mask = runMask(run);
        values.bits = uint64_t{(value >> bit) & ((1U << run.count) - 1)} << run.base;
        return ioctl(run.request, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
    });
    return done ? 0 : -1;
}

int bareReadPort(void *context, unsigned *value)
{
    unsigned byte = 0;
    const bool done = bench::eachRun(static_cast<Bare *>(context)->in, [&byte](BareRun &run, unsigned bit) {
        gpio_v2_line_values values{};
        values.mask = runMask(run);
        if (ioctl(run.request, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
            return false;
        byte |= static_cast<unsigned>((values.bits & values.mask) >> run.base) << bit;
        return true;
    });
    *value = byte;
    return done ? 0 : -1;
}

// The run that holds bit `bit` of `port`, or null, and in `*values` the
// bit's mask.
const BareRun *bareBit(BarePort &port, unsigned bit, gpio_v2_line_values *values)
{
    unsigned place = 0;
    const BareRun *run = bench::runFor(port, bit, &place);
    *values = gpio_v2_line_values{};
    if (run != nullptr)
        values->mask = uint64_t{1} << (run->base + place);
    return run;
}

int bareWriteBit(void *context, unsigned bit, int level)
{
    gpio_v2_line_values values{};
    const BareRun *run = bareBit(static_cast<Bare *>(context)->out, bit, &values);
    values.bits = level != 0 ? values.mask : 0;
    return run != nullptr && ioctl(run->request, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0 ? 0 : -1;
}

int bareReadBit(void *context, unsigned bit, int *level)
{
    gpio_v2_line_values values{};
    const BareRun *run = bareBit(static_cast<Bare *>(context)->in, bit, &values);
    if (run == nullptr || ioctl(run->request, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
        return -1;
    *level = (values.bits & values.mask) != 0 ? 1 : 0;
    return 0;
}

void bareClose(void *context)
{
    auto *bare = static_cast<Bare *>(context);
    for (const int fd : bare->fds)
        close(fd);
    delete bare;
}

bench_way bareWay(const bench_port &out, const bench_port &in)
{
    auto *bare = new Bare;
    bareRuns(bare, out, true, &bare->out);
    bareRuns(bare, in, false, &bare->in);
    return bench_way{bare, bareWritePort, bareReadPort, bareWriteBit, bareReadBit, bareClose};
}

// Both ports on lines 0-31 of one chip, in one request.
bench_way bareWholeChipWay(const bench_port &out, const bench_port &in)
{
    if (out.nruns != 1 || in.nruns != 1 || std::strcmp(out.runs[0].chip, in.runs[0].chip) != 0)
        fail("a request of the whole chip needs both ports on one chip");
    auto *bare = new Bare;
    const bench_run &o = out.runs[0];
    const bench_run &i = in.runs[0];
    const int fd = bareRequest(bare, o.chip, 0, 32, ((uint64_t{1} << o.count) - 1) << o.first);
    bare->out.lines = out;
    bare->out.runs[0] = BareRun{fd, o.first, o.count};
    bare->in.lines = in;
    bare->in.runs[0] = BareRun{fd, i.first, i.count};
    return bench_way{bare, bareWritePort, bareReadPort, bareWriteBit, bareReadBit, bareClose};
}

// --- The libgpiod modules.

bench_way moduleWay(const char *path, const bench_port &out, const bench_port &in)
{
    // Local scope: the two libgpiods' functions have the same names.
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail(std::string("cannot load ") + path + ": " + dlerror());
    auto *open = reinterpret_cast<bench_way_open_fn *>(dlsym(module, "bench_way_open"));
    bench_way way{};
    if (open == nullptr)
        fail(std::string(path) + " has no bench_way_open");
    errno = 0;
    if (open(&out, &in, &way) != 0)
        fail(std::string(path) + " cannot request its lines: " + std::strerror(errno));
    return way;
}

// --- The empty way: what the loop and the call through a pointer cost.

int noWrite(void * /*context*/, unsigned /*value*/)
{
    return 0;
}
int noRead(void * /*context*/, unsigned *value)
{
    *value = 0;
    return 0;
}
int noWriteBit(void * /*context*/, unsigned /*bit*/, int /*level*/)
{
    return 0;
}
int noReadBit(void * /*context*/, unsigned /*bit*/, int *level)
{
    *level = 0;
    return 0;
}
void noClose(void * /*context*/) {}

// The place of `chip` among the GPIO chips in the order of their numbers:
// its interface index when libgpio reads no map.
uint32_t chipIndex(const std::string &chip)
{
    std::vector<long> numbers;
    DIR *dev = opendir("/dev");
    if (dev == nullptr)
        fail("cannot list /dev");
    while (const dirent *entry = readdir(dev)) {
        if (std::strncmp(entry->d_name, "gpiochip", 8) == 0)
            numbers.push_back(std::strtol(entry->d_name + 8, nullptr, 10));
    }
    closedir(dev);
    std::sort(numbers.begin(), numbers.end());
    const long want = std::strtol(chip.c_str() + 8, nullptr, 10);
    const auto at = std::find(numbers.begin(), numbers.end(), want);
    if (at == numbers.end())
        fail("no " + chip + " in /dev");
    return static_cast<uint32_t>(at - numbers.begin());
}

struct Named {
    const char *name;
    bench_port out; // port C
    bench_port in;  // port A
    bench_way way;
    std::array<std::vector<double>, kOps> ns;
};

bench_port onOne(const char *chip, unsigned first)
{
    bench_port port{};
    port.runs[0] = bench_run{chip, first, 8};
    port.nruns = 1;
    return port;
}

bench_port onTwo(const char *one, const char *two, unsigned first)
{
    bench_port port{};
    port.runs[0] = bench_run{one, first, 4};
    port.runs[1] = bench_run{two, first, 4};
    port.nruns = 2;
    return port;
}

// The median over the rounds of a's time / b's time.
double ratio(const Named &a, const Named &b, int op)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < a.ns[op].size(); ++r)
        ratios.push_back(a.ns[op][r] / b.ns[op][r]);
    return median(ratios);
}

void printRatio(const char *label, const Named &a, const Named &b)
{
    std::printf("uapi-bench:   %-34s", label);
    for (int op = 0; op < kOps; ++op)
        std::printf(" %10.2f", ratio(a, b, op));
    std::printf("\n");
}

void printHeader(const char *first)
{
    std::printf("uapi-bench:   %-34s", first);
    for (const char *op : kOpNames)
        std::printf(" %10s", op);
    std::printf("\n");
}

// gpio-sim's attribute `attr` of the line that holds bit `bit` of `port`.
std::string simAttribute(const bench_port &port, unsigned bit, const char *attr)
{
    unsigned place = 0;
    const int r = bench::runOf(port, bit, &place);
    if (r < 0)
        fail("no line holds bit " + std::to_string(bit));
    const bench_run &run = port.runs[r];
    return std::string("/sys/bus/gpio/devices/") + run.chip + "/sim_gpio" +
           std::to_string(run.first + place) + "/" + attr;
}

// The byte that port's lines drive, from gpio-sim's side.
unsigned driven(const bench_port &port)
{
    unsigned byte = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        std::ifstream file(simAttribute(port, bit, "value"));
        int level = -1;
        if (!(file >> level) || (level != 0 && level != 1))
            fail("cannot read " + simAttribute(port, bit, "value"));
        byte |= static_cast<unsigned>(level) << bit;
    }
    return byte;
}

// Pulls port's lines up or down, bit by bit, from gpio-sim's side.
void pull(const bench_port &port, unsigned byte)
{
    for (unsigned bit = 0; bit < 8; ++bit) {
        std::ofstream file(simAttribute(port, bit, "pull"));
        if (!(file << (((byte >> bit) & 1U) != 0 ? "pull-up" : "pull-down")) || !file.flush())
            fail("cannot write " + simAttribute(port, bit, "pull"));
    }
}

// That a way does each operation on the lines it is said to, so that none
// is timed for less than the work: what the chip sees of its writes, what
// its reads make of what the chip is pulled to.
void check(const Named &w)
{
    const bench_way &way = w.way;
    const auto expect = [&w](bool good, const char *what) {
        if (!good)
            fail(std::string(w.name) + ": " + what + " is wrong");
    };
    expect(way.write_port(way.context, 0x5A) == 0 && driven(w.out) == 0x5A, "a port write");
    expect(way.write_bit(way.context, 0, 1) == 0 && way.write_bit(way.context, 6, 0) == 0 &&
               way.write_bit(way.context, 7, 1) == 0 && driven(w.out) == 0x9B,
           "a bit write");
    for (const unsigned byte : {0xC3U, 0x3CU}) {
        pull(w.in, byte);
        unsigned value = 0x100;
        expect(way.read_port(way.context, &value) == 0 && value == byte, "a port read");
        for (unsigned bit = 0; bit < 8; ++bit) {
            int level = -1;
            expect(way.read_bit(way.context, bit, &level) == 0 &&
                       level == static_cast<int>((byte >> bit) & 1U),
                   "a bit read");
        }
    }
}

// Which way is which in the table of ways below.
enum Way : size_t {
    kLibgpioMap,
    kLibgpioChip,
    kGpiod2,
    kGpiod1,
    kBare8,
    kBare32,
    kLibgpioMap2,
    kGpiod2Two,
    kGpiod1Two,
    kBareTwo,
    kWays
};
constexpr int kChips = 14;

// The ratios printed: way a's time / way b's; a heading before a group.
struct Ratio {
    const char *heading;
    const char *label;
    Way a;
    Way b;
};
const Ratio kRatios[] = {
    {"one chip", "libgpio map / libgpiod 2", kLibgpioMap, kGpiod2},
    {nullptr, "libgpio map / bare 8", kLibgpioMap, kBare8},
    {nullptr, "libgpio whole chip / bare 8", kLibgpioChip, kBare8},
    {nullptr, "libgpio whole chip / bare 32", kLibgpioChip, kBare32},
    {nullptr, "libgpiod 2 / bare 8", kGpiod2, kBare8},
    {nullptr, "bare 32 / bare 8", kBare32, kBare8},
    {nullptr, "libgpiod 1.6 (v1) / bare 8", kGpiod1, kBare8},
    {"two chips", "libgpio map / libgpiod 2", kLibgpioMap2, kGpiod2Two},
    {nullptr, "libgpio map / bare 4+4", kLibgpioMap2, kBareTwo},
    {nullptr, "libgpiod 2 / bare 4+4", kGpiod2Two, kBareTwo},
    {nullptr, "libgpiod 1.6 (v1) / bare 4+4", kGpiod1Two, kBareTwo},
    {nullptr, "bare 4+4 / bare 8 (one chip)", kBareTwo, kBare8},
};

} // namespace

int main(int argc, char **argv)
{
    int arg = 1;
    const bool callgrind = argc > 1 && std::strcmp(argv[1], "--callgrind") == 0;
    if (callgrind)
        ++arg;
    if (argc - arg != 3 + kChips)
        fail("usage: uapi_bench [--callgrind] <work folder> <gpiod1 module> <gpiod2 module> <14 chips>");
    const std::string work = argv[arg];
    const char *gpiod1 = argv[arg + 1];
    const char *gpiod2 = argv[arg + 2];
    char **chip = argv + arg + 3;

    // Port C, written, and port A, read: on lines 16-23 and 0-7 of one
    // chip, or bits 0-3 on lines 16-19 and 0-3 of one chip and bits 4-7 on
    // the same lines of another.
    Named ways[kWays] = {
        {"libgpio, map", onOne(chip[0], 16), onOne(chip[0], 0), {}, {}},
        {"libgpio, whole chip (no map)", onOne(chip[1], 16), onOne(chip[1], 0), {}, {}},
        {"libgpiod 2", onOne(chip[2], 16), onOne(chip[2], 0), {}, {}},
        {"libgpiod 1.6 (uAPI v1)", onOne(chip[3], 16), onOne(chip[3], 0), {}, {}},
        {"bare v2 ioctl, 8-line requests", onOne(chip[4], 16), onOne(chip[4], 0), {}, {}},
        {"bare v2 ioctl, 32-line request", onOne(chip[5], 16), onOne(chip[5], 0), {}, {}},
        {"libgpio, map", onTwo(chip[6], chip[7], 16), onTwo(chip[6], chip[7], 0), {}, {}},
        {"libgpiod 2", onTwo(chip[8], chip[9], 16), onTwo(chip[8], chip[9], 0), {}, {}},
        {"libgpiod 1.6 (uAPI v1)", onTwo(chip[10], chip[11], 16), onTwo(chip[10], chip[11], 0), {}, {}},
        {"bare v2 ioctl, 4-line requests",
         onTwo(chip[12], chip[13], 16),
         onTwo(chip[12], chip[13], 0),
         {},
         {}},
    };

    // libgpio's two interfaces of a map, with the lines above.
    const std::string mapFile = work + "/uapi-bench.map";
    std::ofstream(mapFile) << "[one]\nA = " << chip[0] << " 0-7\nC = " << chip[0] << " 16-23\n"
                           << "[two]\nA0-3 = " << chip[6] << " 0-3\nA4-7 = " << chip[7] << " 0-3\n"
                           << "C0-3 = " << chip[6] << " 16-19\nC4-7 = " << chip[7] << " 16-19\n";
    setenv("GPIO_PORTS", mapFile.c_str(), 1);
    uint32_t count = 0;
    if (GPIO_ScanInterface(&count) != GPIO_OK || count != 2)
        fail("libgpio cannot read the map");
    ways[kLibgpioMap].way = libgpioWay(0);
    ways[kLibgpioMap2].way = libgpioWay(1);
    // Without a map, an interface is a whole chip, as the exerciser uses it.
    unsetenv("GPIO_PORTS");
    if (GPIO_ScanInterface(&count) != GPIO_OK)
        fail("libgpio cannot count the chips");
    ways[kLibgpioChip].way = libgpioWay(chipIndex(chip[1]));
    for (const size_t w : {kGpiod2, kGpiod2Two})
        ways[w].way = moduleWay(gpiod2, ways[w].out, ways[w].in);
    for (const size_t w : {kGpiod1, kGpiod1Two})
        ways[w].way = moduleWay(gpiod1, ways[w].out, ways[w].in);
    for (const size_t w : {kBare8, kBareTwo})
        ways[w].way = bareWay(ways[w].out, ways[w].in);
    ways[kBare32].way = bareWholeChipWay(ways[kBare32].out, ways[kBare32].in);

    // Warm: the first writes also make the lines outputs, where a request
    // left them inputs.
    for (Named &w : ways) {
        for (int op = 0; op < kOps; ++op)
            loop(w.way, op, kCalls, w.name);
        check(w);
    }

    if (callgrind) {
        const bench_way empty{nullptr, noWrite, noRead, noWriteBit, noReadBit, noClose};
        for (size_t w = 0; w <= kWays; ++w) {
            const bench_way &way = w < kWays ? ways[w].way : empty;
            for (int op = 0; op < kOps; ++op) {
                const std::string name =
                    (w < kWays ? std::to_string(w) : std::string("empty")) + " " + kOpNames[op];
                CALLGRIND_TOGGLE_COLLECT;
                loop(way, op, kCountedCalls, name.c_str());
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT(name.c_str());
            }
        }
        std::printf("uapi-bench: %d calls of each operation counted; ways by number:\n", kCountedCalls);
        for (size_t w = 0; w < kWays; ++w)
            std::printf("uapi-bench:   %zu %s%s\n", w, ways[w].name, w >= kLibgpioMap2 ? ", 2 chips" : "");
    } else {
        for (int round = 0; round < kRounds; ++round) {
            for (Named &w : ways) {
                for (int op = 0; op < kOps; ++op)
                    w.ns[op].push_back(timed(w.way, op, w.name));
            }
        }
        std::printf("uapi-bench: ns per operation, median of %d rounds of %d calls, gpio-sim in the VM\n",
                    kRounds, kCalls);
        printHeader("a port on one chip");
        for (size_t w = 0; w < kWays; ++w) {
            if (w == kLibgpioMap2)
                printHeader("a port over two chips");
            std::printf("uapi-bench:   %-34s", ways[w].name);
            for (int op = 0; op < kOps; ++op)
                std::printf(" %10.0f", median(ways[w].ns[op]));
            std::printf("\n");
        }
        std::printf("uapi-bench: median of the ratios of each round\n");
        for (const Ratio &r : kRatios) {
            if (r.heading != nullptr)
                printHeader(r.heading);
            printRatio(r.label, ways[r.a], ways[r.b]);
        }
    }
    for (Named &w : ways)
        w.way.close(w.way.context);
    return 0;
}
