// gpio-ports.h - gpio-ports as a function, apart from its main, so that a
// test can run it on fake chips (tests/tools).
#ifndef GPIO_PORTS_H
#define GPIO_PORTS_H

namespace gpio::chardev
{

// The whole program: its command line in, its exit status out.
int runPorts(int argc, char **argv);

} // namespace gpio::chardev

#endif // GPIO_PORTS_H
