# The FTDI libgpio through its eight entry points, against chips that the
# test program emulates itself.
. /opt/gpio-test/ftdi-usb.sh
LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/ftdi_kernel_test --gtest_color=no
