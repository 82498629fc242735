// gpio-comedi: see gpio-comedi.cpp.
#include "gpio-comedi.h"

int main(int argc, char **argv)
{
    return gpio::comedi::runComediTool(argc, argv);
}
