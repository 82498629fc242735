// status.h - what libusb's and libftdi's error codes mean as the FTDI
// libgpio's statuses, and the hint that GPIO_DEBUG adds to each. Needs
// neither library's header, so that the tests and the fuzzer of the plans
// link it alone.
#ifndef FTDI_STATUS_H
#define FTDI_STATUS_H

#include <stdint.h>

namespace gpio::ftdi
{

// libusb's error codes (libusb.h) that have a status of their own.
constexpr int kUsbErrorAccess = -3;
constexpr int kUsbErrorNoDevice = -4;
constexpr int kUsbErrorBusy = -6;

// ftdi_usb_open_dev()'s answers that say more than "failed": libusb could
// not claim the channel's interface, and the same where detaching the
// kernel's driver from it had failed with EPERM ("inappropriate
// permissions on device!").
constexpr int kFtdiClaimFailed = -5;
constexpr int kFtdiDetachDenied = -8;

// The status for a libusb error code.
uint32_t statusFromUsb(int error);

// The status for ftdi_usb_open_dev()'s answer, where libusb itself could
// open the device.
uint32_t statusFromFtdiOpen(int error);

// What to do about a status, where a usual cause is known: " (...)" to
// follow the system's words, or "".
const char *hint(uint32_t status);

// The hint for ftdi_usb_open_dev()'s answer.
const char *ftdiOpenHint(int error);

} // namespace gpio::ftdi

#endif
