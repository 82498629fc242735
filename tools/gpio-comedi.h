// gpio-comedi.h - gpio-comedi as a function, apart from its main, so that a
// test can run it on fake boards (tests/comedi).
#ifndef GPIO_COMEDI_TOOL_H
#define GPIO_COMEDI_TOOL_H

namespace gpio::comedi
{

// The whole program: its command line in, its exit status out.
int runComediTool(int argc, char **argv);

} // namespace gpio::comedi

#endif // GPIO_COMEDI_TOOL_H
