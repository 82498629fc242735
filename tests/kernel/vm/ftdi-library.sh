# The FTDI libgpio through its eight entry points, against chips that the
# test program emulates itself.
. /opt/gpio-test/ftdi-usb.sh
LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/ftdi_kernel_test --gtest_color=no &&
# Again with GPIO_DEBUG, for the reasons alone: the library reads it once.
GPIO_DEBUG=1:/scratch/ftdi-debug.log GTEST_FILTER='Debug.*' LD_LIBRARY_PATH=/opt/gpio/ftdi \
    /opt/gpio/bin/ftdi_kernel_test --gtest_color=no
