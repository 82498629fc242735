# The character-device libgpio through its eight entry points, on
# gpio-sim chips that the test program makes and removes itself.
LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/chardev_kernel_test --gtest_color=no &&
# Again with GPIO_DEBUG, for the reasons alone: the library reads it once.
GPIO_DEBUG=1:/scratch/chardev-debug.log GTEST_FILTER='Debug.*' LD_LIBRARY_PATH=/opt/gpio/chardev \
    /opt/gpio/bin/chardev_kernel_test --gtest_color=no
