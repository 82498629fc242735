// syscount: runs a program under ptrace and counts the system calls it
// makes, from its execve to its exit, with the GPIO ioctls told apart by
// request. A stand-in for strace -c where there is no strace, as in the
// test VM's initramfs.
//
//   syscount <report file> <program> [<argument>...]
//
// The report has one "<count> <name>" line per kind of call, then
// "<count> total". The program's own output and exit status pass through.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/gpio.h>

#include <map>
#include <string>

namespace
{

// ptrace() reads its address and data arguments as pointers, whatever they
// mean: pass them as such.
void *word(unsigned long value)
{
    return reinterpret_cast<void *>(value);
}

// Names for the calls a short C program makes; others go by number.
struct Name {
    long nr;
    const char *name;
};
const Name kNames[] = {
    {SYS_ioctl, "ioctl (other)"},
    {SYS_openat, "openat"},
    {SYS_close, "close"},
    {SYS_getdents64, "getdents64"},
    {SYS_newfstatat, "newfstatat"},
    {SYS_fstat, "fstat"},
    {SYS_read, "read"},
    {SYS_pread64, "pread64"},
    {SYS_write, "write"},
    {SYS_mmap, "mmap"},
    {SYS_munmap, "munmap"},
    {SYS_mprotect, "mprotect"},
    {SYS_brk, "brk"},
    {SYS_execve, "execve"},
    {SYS_exit_group, "exit_group"},
    {SYS_set_tid_address, "set_tid_address"},
    {SYS_set_robust_list, "set_robust_list"},
    {SYS_prlimit64, "prlimit64"},
    {SYS_getrandom, "getrandom"},
    {SYS_rseq, "rseq"},
#ifdef SYS_access
    {SYS_access, "access"},
#endif
#ifdef SYS_arch_prctl
    {SYS_arch_prctl, "arch_prctl"},
#endif
};

std::string syscallName(unsigned long long nr)
{
    for (const Name &name : kNames) {
        if (static_cast<unsigned long long>(name.nr) == nr)
            return name.name;
    }
    return "syscall " + std::to_string(nr);
}

// GPIO ioctls by request; nullptr for any other request.
const char *gpioRequest(unsigned long long request)
{
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return "ioctl GPIO_GET_CHIPINFO";
    case GPIO_V2_GET_LINEINFO_IOCTL:
        return "ioctl GPIO_V2_GET_LINEINFO";
    case GPIO_V2_GET_LINE_IOCTL:
        return "ioctl GPIO_V2_GET_LINE";
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return "ioctl GPIO_V2_LINE_SET_CONFIG";
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return "ioctl GPIO_V2_LINE_GET_VALUES";
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return "ioctl GPIO_V2_LINE_SET_VALUES";
    default:
        return nullptr;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: syscount <report file> <program> [<argument>...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("syscount: fork");
        return 2;
    }
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execv(argv[2], argv + 2);
        perror("syscount: execv");
        _exit(127);
    }

    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, word(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    std::map<std::string, unsigned> counts;
    unsigned total = 0;
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, word(static_cast<unsigned long>(deliver))) != 0) {
            perror("syscount: ptrace");
            return 2;
        }
        if (waitpid(child, &status, 0) < 0) {
            perror("syscount: waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info;
            memset(&info, 0, sizeof info);
            ptrace(PTRACE_GET_SYSCALL_INFO, child, word(sizeof info), &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                ++total;
                const char *gpio = info.entry.nr == SYS_ioctl ? gpioRequest(info.entry.args[1]) : nullptr;
                ++counts[gpio != nullptr ? gpio : syscallName(info.entry.nr)];
            }
        } else if (WSTOPSIG(status) != SIGTRAP) {
            // A real signal for the program; the SIGTRAP that follows its
            // execve is ours.
            deliver = WSTOPSIG(status);
        }
    }

    FILE *report = fopen(argv[1], "w");
    if (report == nullptr) {
        perror("syscount: report");
        return 2;
    }
    for (const auto &count : counts)
        fprintf(report, "%u %s\n", count.second, count.first.c_str());
    fprintf(report, "%u total\n", total);
    fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
