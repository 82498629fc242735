// cli.cpp - see cli.h.
#include "cli.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace gpio::cli
{

void start()
{
    signal(SIGPIPE, SIG_IGN);
    // Reads from a held standard input meet end of file at once, and messages to a held standard
    // error vanish without an error.
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is fd itself: the ones below are open.
        const int held = open("/dev/null", modes[fd] | O_CLOEXEC);
        // Happens when a lower number could not be held: if opening for 0 failed, the open for 1
        // may return 0.
        if (held >= 0 && held != fd)
            close(held);
    }
}

int version(const char *program)
{
    printf("%s %s\n", program, GPIO_VERSION);
    return finish(program, 0);
}

int finish(const char *program, int result)
{
    // ferror also catches a write that failed earlier, when stdio emptied a full buffer, though
    // this last flush succeeds.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write the output: %s\n", program, strerror(errno));
        return 1;
    }
    return result;
}

int wrongUsage(const char *program, const char *what, const char *argument)
{
    fprintf(stderr, "%s: %s '%s'\nTry '%s --help'.\n", program, what, argument, program);
    return 2;
}

} // namespace gpio::cli
