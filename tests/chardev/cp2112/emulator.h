// A CP2112 emulator (tests/chardev/cp2112/emulator.cpp) for a test program:
// starts it, waits until the kernel's hid-cp2112 driver has registered its
// GPIO chip, talks to it over its standard input and output, and reads
// what the driver did from its log. Removing the object removes the device.
//
// The environment variable CP2112_EMULATOR_OPTIONS, if set, is one more
// option for every emulator (--usb=0: a USB device rather than a UHID
// one), so that a suite can run the same tests over each way in.
//
// Needs the uhid or the USB/IP host controller and usbhid modules, and
// hid-cp2112, loaded, and root (the test VM runs as root).
#ifndef CP2112_EMULATOR_H
#define CP2112_EMULATOR_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

class Cp2112Emulator
{
  public:
    // program: the emulator's path; options: its options (--direction=0f,
    // ...); log: the log file it writes. Check ready() before use.
    Cp2112Emulator(const std::string &program, const std::vector<std::string> &options, std::string log)
        : log_(std::move(log))
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words{program};
        words.insert(words.end(), options.begin(), options.end());
        const char *extra = getenv("CP2112_EMULATOR_OPTIONS");
        if (extra != nullptr && *extra != '\0')
            words.emplace_back(extra);
        words.push_back(log_);
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        const std::string first = reply();
        if (first.rfind("ready ", 0) == 0)
            chip_ = first.substr(6);
    }
    ~Cp2112Emulator()
    {
        if (in_ >= 0)
            close(in_); // end of its input: the emulator removes the device
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        if (out_ >= 0)
            close(out_);
    }
    Cp2112Emulator(const Cp2112Emulator &) = delete;
    Cp2112Emulator &operator=(const Cp2112Emulator &) = delete;

    bool ready() const { return !chip_.empty(); }
    // The chip's name, gpiochipN.
    const std::string &chip() const { return chip_; }

    // "direction=.. push-pull=.. latch=.. levels=..": the registers now.
    std::string state() { return command("state").substr(6); }
    // Refuses the next count GPIO configuration sets, as a failing device
    // would.
    bool refuseConfigs(int count) { return command("refuse-config " + hex(count)) == "ok"; }
    // What the outside world puts on the pins that are inputs.
    bool setInputs(int byte) { return command("inputs " + hex(byte)) == "ok"; }

    // The log's lines from the n-th on (0: all of them). The emulator
    // writes a line before it answers the driver, so a GPIO call that has
    // returned finds its lines there.
    std::vector<std::string> log(size_t from = 0) const
    {
        std::ifstream file(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
        return lines;
    }
    // The log's lines from the n-th on that show the driver changing the
    // device: configurations and sets, refused ones included.
    std::vector<std::string> changes(size_t from = 0) const
    {
        std::vector<std::string> found;
        for (const std::string &line : log(from)) {
            if (line.rfind("config ", 0) == 0 || line.rfind("set ", 0) == 0 || line.rfind("refused-", 0) == 0)
                found.push_back(line);
        }
        return found;
    }

  private:
    static std::string hex(int byte)
    {
        const char digits[] = "0123456789abcdef";
        return std::string{digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
    }

    std::string command(const std::string &line)
    {
        const std::string text = line + "\n";
        if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        return reply();
    }

    // One line of the emulator's output, or "" after 10 s without one.
    std::string reply()
    {
        std::string line;
        for (;;) {
            pollfd fd = {out_, POLLIN, 0};
            char c = 0;
            if (out_ < 0 || poll(&fd, 1, 10000) != 1 || read(out_, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    std::string log_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string chip_;
};

#endif // CP2112_EMULATOR_H
