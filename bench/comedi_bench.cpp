// One port operation on a comedi board three ways: through a libgpio (its
// port C written, its port A read), through comedilib's
// comedi_dio_bitfield2, and through the bare COMEDI_INSN ioctl that
// comedilib makes, on the same eight lines. Run in the test VM against an
// emulated board (tests/vhci/comedi).
//
//   comedi-bench time <device> <rounds> <calls> [<libgpio.so.1>]
//       ns per operation, the median of the rounds, and the median of each
//       round's ratio of the library to comedilib and of comedilib to the
//       ioctl. Every way opens the device afresh in each round: the
//       library holds the subdevice's lock while it is open, which refuses
//       the others' instructions.
//   comedi-bench once <device> <way> write|read <calls> [<libgpio.so.1>]
//       the operation <calls> times, untimed, for a count of the board's
//       USB transfers. Ways: library, bitfield2, ioctl, and dio, comedilib's
//       one-channel comedi_dio_write and comedi_dio_read.
//   comedi-bench open <libgpio.so.1>
//       opens the library's first interface and closes it, calling nothing
//       else: for a count of what opening sends to the board. Prints the
//       two statuses.
//
// The written lines: channels 16-23 of a DIO subdevice of 24 or more, else
// channels 0-7 of the first DO or DIO subdevice; read: channels 0-7 of the
// first DI or DIO subdevice.
#include <comedilib.h>
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpio.h"

namespace
{

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "comedi-bench: %s\n", what.c_str());
    std::exit(1);
}

// Where the lines are on the board.
struct Lines {
    unsigned outSubdevice = 0;
    unsigned outShift = 0;
    unsigned inSubdevice = 0;
};

Lines findLines(comedi_t *device)
{
    Lines lines;
    int out = comedi_find_subdevice_by_type(device, COMEDI_SUBD_DO, 0);
    const int dio = comedi_find_subdevice_by_type(device, COMEDI_SUBD_DIO, 0);
    int in = comedi_find_subdevice_by_type(device, COMEDI_SUBD_DI, 0);
    if (out < 0 || (dio >= 0 && dio < out))
        out = dio;
    if (in < 0 || (dio >= 0 && dio < in))
        in = dio;
    if (out < 0 || in < 0)
        fail("the board has no digital lines to write and read");
    lines.outSubdevice = static_cast<unsigned>(out);
    lines.inSubdevice = static_cast<unsigned>(in);
    if (out == dio && comedi_get_n_channels(device, lines.outSubdevice) >= 24)
        lines.outShift = 16;
    return lines;
}

// One way: write a byte, read a byte; false when a call failed.
class Way
{
  public:
    virtual ~Way() = default;
    virtual bool write(unsigned value) = 0;
    virtual bool read(unsigned *value) = 0;
};

class Bitfield : public Way
{
  public:
    Bitfield(comedi_t *device, const Lines &lines) : device_(device), lines_(lines) {}
    bool write(unsigned value) override
    {
        unsigned bits = value << lines_.outShift;
        return comedi_dio_bitfield2(device_, lines_.outSubdevice, 0xFFU << lines_.outShift, &bits, 0) >= 0;
    }
    bool read(unsigned *value) override
    {
        unsigned bits = 0;
        if (comedi_dio_bitfield2(device_, lines_.inSubdevice, 0, &bits, 0) < 0)
            return false;
        *value = bits & 0xFF;
        return true;
    }

  private:
    comedi_t *device_;
    Lines lines_;
};

// What comedi_dio_bitfield2 sends for a subdevice of 32 channels or fewer.
class Ioctl : public Way
{
  public:
    Ioctl(comedi_t *device, const Lines &lines) : fd_(comedi_fileno(device)), lines_(lines) {}
    bool write(unsigned value) override
    {
        lsampl_t data[2] = {0xFFU << lines_.outShift, value << lines_.outShift};
        return bits(lines_.outSubdevice, data);
    }
    bool read(unsigned *value) override
    {
        lsampl_t data[2] = {0, 0};
        if (!bits(lines_.inSubdevice, data))
            return false;
        *value = data[1] & 0xFF;
        return true;
    }

  private:
    bool bits(unsigned subdevice, lsampl_t *data) const
    {
        comedi_insn insn{};
        insn.insn = INSN_BITS;
        insn.n = 2;
        insn.data = data;
        insn.subdev = subdevice;
        return ioctl(fd_, COMEDI_INSN, &insn) >= 0;
    }
    int fd_;
    Lines lines_;
};

// comedilib's one-channel calls: the first written line, the first read
// one.
class OneLine : public Way
{
  public:
    OneLine(comedi_t *device, const Lines &lines) : device_(device), lines_(lines) {}
    bool write(unsigned value) override
    {
        return comedi_dio_write(device_, lines_.outSubdevice, lines_.outShift, value & 1) >= 0;
    }
    bool read(unsigned *value) override
    {
        return comedi_dio_read(device_, lines_.inSubdevice, 0, value) >= 0;
    }

  private:
    comedi_t *device_;
    Lines lines_;
};

// A libgpio's entry points, loaded from its file.
struct Library {
    decltype(&GPIO_ScanInterface) scan = nullptr;
    decltype(&GPIO_OpenInterface) open = nullptr;
    decltype(&GPIO_Output) output = nullptr;
    decltype(&GPIO_Input) input = nullptr;
    decltype(&GPIO_CloseInterface) close = nullptr;
};

template <typename F> void bind(void *module, const char *name, F *f)
{
    *f = reinterpret_cast<F>(dlsym(module, name));
    if (*f == nullptr)
        fail(std::string("the library has no ") + name);
}

Library loadLibrary(const char *path)
{
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail(std::string("cannot load ") + path + ": " + dlerror());
    Library library;
    bind(module, "GPIO_ScanInterface", &library.scan);
    bind(module, "GPIO_OpenInterface", &library.open);
    bind(module, "GPIO_Output", &library.output);
    bind(module, "GPIO_Input", &library.input);
    bind(module, "GPIO_CloseInterface", &library.close);
    return library;
}

class LibraryWay : public Way
{
  public:
    explicit LibraryWay(const Library &library) : library_(library)
    {
        uint32_t count = 0;
        if (library_.scan(&count) != 0 || count == 0 || library_.open(0, &handle_) != 0)
            fail("the library cannot open the board");
    }
    ~LibraryWay() override { library_.close(handle_); }
    LibraryWay(const LibraryWay &) = delete;
    LibraryWay &operator=(const LibraryWay &) = delete;
    bool write(unsigned value) override
    {
        return library_.output(handle_, 'C', static_cast<uint8_t>(value)) == 0;
    }
    bool read(unsigned *value) override
    {
        uint8_t byte = 0;
        if (library_.input(handle_, 'A', &byte) != 0)
            return false;
        *value = byte;
        return true;
    }

  private:
    Library library_;
    GPIO_HANDLE handle_ = nullptr;
};

// A way, opened afresh: its own comedi device, or the library's.
struct Opened {
    comedi_t *device = nullptr;
    std::unique_ptr<Way> way;
    Opened(const std::string &kind, const char *path, const Library *library)
    {
        if (kind == "library") {
            way = std::make_unique<LibraryWay>(*library);
            return;
        }
        device = comedi_open(path);
        if (device == nullptr)
            fail(std::string("cannot open ") + path);
        const Lines lines = findLines(device);
        if (kind == "bitfield2")
            way = std::make_unique<Bitfield>(device, lines);
        else if (kind == "ioctl")
            way = std::make_unique<Ioctl>(device, lines);
        else if (kind == "dio")
            way = std::make_unique<OneLine>(device, lines);
        else
            fail("no way " + kind);
    }
    ~Opened()
    {
        way.reset(); // before the device it works on
        if (device != nullptr)
            comedi_close(device);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

// ns per call of `calls` calls of one operation.
double timeCalls(Way *way, bool write, int calls)
{
    unsigned value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        const bool ok = write ? way->write(static_cast<unsigned>(i) & 0xFF) : way->read(&value);
        if (!ok)
            fail("a call failed");
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / calls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int positive(const char *text)
{
    const int n = std::atoi(text); // NOLINT(cert-err34-c): 0 for anything but a number, refused below
    if (n <= 0)
        fail(std::string("not a positive count: ") + text);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    comedi_loglevel(0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "once" && (argc == 6 || argc == 7)) {
        Library library;
        if (argc == 7)
            library = loadLibrary(argv[6]);
        else if (std::strcmp(argv[3], "library") == 0)
            fail("the library way needs the library's file");
        Opened opened(argv[3], argv[2], &library);
        timeCalls(opened.way.get(), std::strcmp(argv[4], "write") == 0, positive(argv[5]));
        return 0;
    }
    if (mode == "open" && argc == 3) {
        const Library library = loadLibrary(argv[2]);
        uint32_t count = 0;
        GPIO_HANDLE handle = nullptr;
        const uint32_t scanned = library.scan(&count);
        const uint32_t opened = library.open(0, &handle);
        const uint32_t closed = opened == 0 ? library.close(handle) : 0;
        std::printf("scan %u count %u open %u close %u\n", scanned, count, opened, closed);
        return 0;
    }
    if (mode != "time" || (argc != 5 && argc != 6)) {
        std::fprintf(stderr, "usage: comedi-bench time <device> <rounds> <calls> [<libgpio.so.1>]\n"
                             "       comedi-bench once <device> <way> write|read <calls> [<libgpio.so.1>]\n"
                             "       comedi-bench open <libgpio.so.1>\n");
        return 2;
    }
    const int rounds = positive(argv[3]);
    const int calls = positive(argv[4]);
    Library library;
    std::vector<std::string> ways = {"bitfield2", "ioctl"};
    if (argc == 6) {
        library = loadLibrary(argv[5]);
        ways.insert(ways.begin(), "library");
    }
    // ns[way][op], one figure per round; op 0 writes, 1 reads.
    std::vector<std::vector<std::vector<double>>> ns(ways.size(), std::vector<std::vector<double>>(2));
    for (int r = 0; r < rounds; ++r) {
        for (size_t w = 0; w < ways.size(); ++w) {
            const Opened opened(ways[w], argv[2], &library);
            for (int op = 0; op < 2; ++op)
                ns[w][op].push_back(timeCalls(opened.way.get(), op == 0, calls));
        }
    }
    std::printf("comedi-bench: ns per operation, median of %d rounds of %d calls\n", rounds, calls);
    std::printf("comedi-bench:   %-12s %12s %12s\n", "way", "write port", "read port");
    for (size_t w = 0; w < ways.size(); ++w)
        std::printf("comedi-bench:   %-12s %12.0f %12.0f\n", ways[w].c_str(), median(ns[w][0]),
                    median(ns[w][1]));
    // The median over the rounds of a's time / b's time.
    const auto ratio = [&](size_t a, size_t b, int op) {
        std::vector<double> ratios;
        ratios.reserve(static_cast<size_t>(rounds));
        for (int r = 0; r < rounds; ++r)
            ratios.push_back(ns[a][op][r] / ns[b][op][r]);
        return median(ratios);
    };
    const size_t bitfield = ways.size() - 2;
    const size_t bare = ways.size() - 1;
    std::printf("comedi-bench: median of the ratios of each round\n");
    if (argc == 6)
        std::printf("comedi-bench:   %-24s %12.3f %12.3f\n", "library / bitfield2", ratio(0, bitfield, 0),
                    ratio(0, bitfield, 1));
    std::printf("comedi-bench:   %-24s %12.3f %12.3f\n", "bitfield2 / ioctl", ratio(bitfield, bare, 0),
                ratio(bitfield, bare, 1));
    return 0;
}
