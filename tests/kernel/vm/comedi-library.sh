# The comedi libgpio through its entry points, against boards that the test
# program emulates itself on the kernel's own drivers.
. /opt/gpio-test/comedi-usb.sh
LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/comedi_kernel_test --gtest_color=no
