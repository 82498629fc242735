// usb.h - everything the FTDI libgpio asks of libusb, libftdi and the
// system, in one place. ftdi.cpp and scan.cpp call only these; usb.cpp
// hands each call on unchanged, and a test links a fake chip in its place
// (tests/ftdi/fake/), so that the library's statuses, writes and unplug
// handling are tested on any host.
#ifndef FTDI_USB_H
#define FTDI_USB_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <ftdi.h>
#include <libusb.h>

namespace gpio::ftdi::usb
{

// libusb: a context, its devices, their descriptors and places.
int init(libusb_context **usb);
void exit(libusb_context *usb);
// True when the machine has no USB device nodes at all.
bool noUsb();
ssize_t deviceList(libusb_context *usb, libusb_device ***list);
void freeDeviceList(libusb_device **list); // and unreferences every device
int deviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor);
uint8_t busNumber(libusb_device *device);
int portNumbers(libusb_device *device, uint8_t *path, int size);
uint8_t deviceAddress(libusb_device *device);

// libusb: a handle of its own, and transfers on a channel's handle.
int open(libusb_device *device, libusb_device_handle **handle);
void close(libusb_device_handle *handle);
int controlTransfer(libusb_device_handle *handle, uint8_t type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char *data, uint16_t length, unsigned timeoutMs);
int bulkTransfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data, int length,
                 int *done, unsigned timeoutMs);

// libusb's words for one of its errors.
const char *errorText(int error);

// libftdi: a channel's context, opened on a device, and its words for its
// last error.
ftdi_context *ftdiNew();
int ftdiSetInterface(ftdi_context *channel, ftdi_interface interface);
int ftdiOpen(ftdi_context *channel, libusb_device *device);
int ftdiClose(ftdi_context *channel);
void ftdiFree(ftdi_context *channel);
const char *ftdiErrorText(ftdi_context *channel);

// The serial number the kernel read from the adapter at that USB path
// ("3-1.2"), whole; empty when it has none or it cannot be read.
void serial(const char *path, char *text, size_t size);

} // namespace gpio::ftdi::usb

#endif
