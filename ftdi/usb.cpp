// The FTDI libgpio's calls, handed on to libusb, libftdi and sysfs as they are.
#include "usb.h"

#include <errno.h>
#include <unistd.h>

#include "discovery.h"

namespace gpio::ftdi::usb
{

int init(libusb_context **usb)
{
    return libusb_init(usb);
}

void exit(libusb_context *usb)
{
    libusb_exit(usb);
}

bool noUsb()
{
    // errno is read only after access() has failed, and only a missing path counts: one barred by
    // permissions (EACCES) answers false.
    return access("/dev/bus/usb", F_OK) != 0 && errno == ENOENT;
}

ssize_t deviceList(libusb_context *usb, libusb_device ***list)
{
    // A negative result is a libusb error code, not a count, and leaves no list to free.
    return libusb_get_device_list(usb, list);
}

void freeDeviceList(libusb_device **list)
{
    // The 1 drops the list's reference on each device, so one needed later must be opened or
    // referenced first.
    libusb_free_device_list(list, 1);
}

int deviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor)
{
    return libusb_get_device_descriptor(device, descriptor);
}

uint8_t busNumber(libusb_device *device)
{
    return libusb_get_bus_number(device);
}

int portNumbers(libusb_device *device, uint8_t *path, int size)
{
    return libusb_get_port_numbers(device, path, size);
}

uint8_t deviceAddress(libusb_device *device)
{
    return libusb_get_device_address(device);
}

int open(libusb_device *device, libusb_device_handle **handle)
{
    return libusb_open(device, handle);
}

void close(libusb_device_handle *handle)
{
    libusb_close(handle);
}

// Returns the bytes moved or a negative error; a timeout of 0 waits without limit.
int controlTransfer(libusb_device_handle *handle, uint8_t type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char *data, uint16_t length, unsigned timeoutMs)
{
    return libusb_control_transfer(handle, type, request, value, index, data, length, timeoutMs);
}

int bulkTransfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data, int length,
                 int *done, unsigned timeoutMs)
{
    // A transfer that times out may have moved part of the data, so done matters even then.
    return libusb_bulk_transfer(handle, endpoint, data, length, done, timeoutMs);
}

const char *errorText(int error)
{
    return libusb_strerror(error);
}

ftdi_context *ftdiNew()
{
    return ftdi_new();
}

// Has to come before ftdiOpen(): libftdi refuses to change the interface of an open channel.
int ftdiSetInterface(ftdi_context *channel, ftdi_interface interface)
{
    return ftdi_set_interface(channel, interface);
}

int ftdiOpen(ftdi_context *channel, libusb_device *device)
{
    return ftdi_usb_open_dev(channel, device);
}

int ftdiClose(ftdi_context *channel)
{
    return ftdi_usb_close(channel);
}

void ftdiFree(ftdi_context *channel)
{
    ftdi_free(channel);
}

const char *ftdiErrorText(ftdi_context *channel)
{
    return ftdi_get_error_string(channel);
}

// Takes the path alone, so no device handle has to be open.
void serial(const char *path, char *text, size_t size)
{
    readSerial("", path, text, size);
}

} // namespace gpio::ftdi::usb
