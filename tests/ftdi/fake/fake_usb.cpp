// The fake chips behind ftdi/usb.h. A libusb device is a Chip, a handle a
// Handle of this file; a libftdi context is libftdi's own struct, with the
// fields the library reads filled in as libftdi fills them.
#include "fake_usb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "usb.h"

namespace gpio::ftdi::fake
{
namespace
{

// Stands behind the opaque libusb_context pointer. Nothing reads its field; init() allocates one
// and exit() deletes it.
struct Context {
    int unused = 0;
};

// Both open() and ftdiOpen() make one, so a transfer can take either kind of handle. The chip is
// borrowed: it belongs to the list below, and reset() must not come before the handle's close.
struct Handle {
    Chip *chip;
};

// A list, because device pointers and handles hold the addresses of its elements, and those must
// stay put when another chip is plugged in.
std::list<Chip> chips;
Bus theBus;
Held counts;

// FTDI's requests (AN_232R-01, AN_108), as the chip sees them.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr uint8_t kReadPins = 0x0C;
constexpr uint8_t kBitBang = 0x01;
constexpr uint8_t kMpsse = 0x02;
constexpr uint8_t kModemStatus[2] = {0x01, 0x60};

Chip *chipOf(libusb_device *device)
{
    return reinterpret_cast<Chip *>(device);
}

// Every byte brings its own leading space, so the result can be appended straight to a log entry:
// {0x01, 0xFF} gives " 01 ff".
std::string hex(const uint8_t *data, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char byte[4];
        snprintf(byte, sizeof byte, " %02x", data[i]);
        text += byte;
    }
    return text;
}

std::string entry(const char *what, int channel, const std::string &rest = "")
{
    return std::string(what) + " " + static_cast<char>('A' + channel) + rest;
}

// A transfer's fault, if the chip is gone or one was asked for.
int fault(Chip &chip)
{
    // Being gone comes first, so a detached chip does not use up a fault that is still armed.
    if (!chip.attached)
        return LIBUSB_ERROR_NO_DEVICE;
    if (chip.failTransfer == 0)
        return 0;
    // With failAfter 2, two transfers pass and the third fails.
    if (chip.failAfter > 0) {
        --chip.failAfter;
        return 0;
    }
    const int error = chip.failTransfer;
    // Disarmed before returning, so the fault strikes once. LIBUSB_ERROR_NO_DEVICE also detaches
    // the chip, and from then on the check at the top answers every transfer.
    chip.failTransfer = 0;
    chip.attached = error != LIBUSB_ERROR_NO_DEVICE;
    return error;
}

// The MPSSE commands of one bulk write.
void mpsse(Chip &chip, int channel, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length;) {
        const uint8_t command = data[i];
        const bool high = command == 0x82 || command == 0x83;
        // A set command cut short of its two operands falls through to the bad-command branch, and
        // the operand left over is then taken as a command: {0x80, 0x55} queues FA 80 FA 55.
        if ((command == 0x80 || command == 0x82) && i + 2 < length) {
            chip.levels[channel][high ? 1 : 0] = data[i + 1];
            chip.outputs[channel][high ? 1 : 0] = data[i + 2];
            i += 3;
        } else if (command == 0x81 || command == 0x83) {
            // The pins are sampled when the command is carried out, so a later change of pull or
            // latch does not alter an answer already queued.
            chip.pending[channel].push_back(chip.pins(channel, high));
            i += 1;
        } else if (command == 0x87) {
            // Asks the chip to send its answers at once. Here they can be read as soon as they are
            // queued, so there is nothing to do.
            i += 1;
        } else {
            // The MPSSE's answer to a command it does not know: 0xFA, then the command itself.
            chip.pending[channel].push_back(0xFA);
            chip.pending[channel].push_back(command);
            i += 1;
        }
    }
}

} // namespace

uint8_t Chip::driven(int channel, bool high) const
{
    // Bit-bang reaches the low byte alone, MPSSE both. In any other mode nothing is driven, though
    // the stored directions are kept.
    const bool drives = (mode[channel] == kBitBang && !high) || mode[channel] == kMpsse;
    return drives ? outputs[channel][high ? 1 : 0] : 0;
}

uint8_t Chip::pins(int channel, bool high) const
{
    const int byte = high ? 1 : 0;
    const uint8_t drive = driven(channel, high);
    // Driven lines show the latch, the rest the pull: latch 0x01, drive 0x81 and pull 0xF0 give
    // 0x01 | 0x70 = 0x71.
    return static_cast<uint8_t>((levels[channel][byte] & drive) | (pull[channel][byte] & ~drive));
}

Chip &plug(uint16_t product, uint16_t release, uint8_t bus, std::vector<uint8_t> path,
           const std::string &serial)
{
    chips.emplace_back();
    Chip &chip = chips.back();
    chip.product = product;
    chip.release = release;
    chip.bus = bus;
    // Unplugged chips stay in the list and still count, so an address is not given out again
    // before reset().
    chip.address = static_cast<uint8_t>(chips.size());
    chip.path = std::move(path);
    chip.serial = serial;
    return chip;
}

void unplug(Chip &chip)
{
    // The chip itself stays in the list, so handles still open on it keep pointing at a live
    // object and can be closed.
    chip.attached = false;
}

void reset()
{
    // Destroys the chips, so references from plug(), device pointers and open handles are invalid
    // afterwards.
    chips.clear();
    theBus = Bus{};
    counts = Held{};
}

Bus &bus()
{
    return theBus;
}

Held held()
{
    return counts;
}

} // namespace gpio::ftdi::fake

namespace gpio::ftdi::usb
{

using fake::Chip;
using fake::counts;

int init(libusb_context **usb)
{
    // A failing init writes no context and counts none, so the caller has nothing to give back.
    if (fake::theBus.initError != 0)
        return fake::theBus.initError;
    *usb = reinterpret_cast<libusb_context *>(new fake::Context);
    ++counts.contexts;
    return 0;
}

void exit(libusb_context *usb)
{
    delete reinterpret_cast<fake::Context *>(usb);
    --counts.contexts;
}

bool noUsb()
{
    return fake::theBus.noUsb;
}

ssize_t deviceList(libusb_context * /*usb*/, libusb_device ***list)
{
    std::vector<Chip *> attached;
    for (Chip &chip : fake::chips) {
        // Decided before the chip is listed: with listingsLeft 1 this listing still shows it and
        // the next one unplugs it. A negative value leaves it alone.
        if (chip.listingsLeft == 0)
            chip.attached = false;
        else if (chip.listingsLeft > 0)
            --chip.listingsLeft;
        if (chip.attached)
            attached.push_back(&chip);
    }
    // One slot more for the null that ends the list, as in libusb's own; the count returned leaves
    // it out.
    auto *all = new libusb_device *[attached.size() + 1];
    for (size_t i = 0; i < attached.size(); ++i)
        all[i] = reinterpret_cast<libusb_device *>(attached[i]);
    all[attached.size()] = nullptr;
    *list = all;
    ++counts.lists;
    return static_cast<ssize_t>(attached.size());
}

void freeDeviceList(libusb_device **list)
{
    // Frees the array alone. The devices are the chips themselves, so a device pointer taken from
    // the list stays usable.
    delete[] list;
    --counts.lists;
}

int deviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor)
{
    const Chip *chip = fake::chipOf(device);
    *descriptor = libusb_device_descriptor{};
    descriptor->idVendor = chip->vendor;
    descriptor->idProduct = chip->product;
    descriptor->bcdDevice = chip->release;
    return 0;
}

uint8_t busNumber(libusb_device *device)
{
    return fake::chipOf(device)->bus;
}

int portNumbers(libusb_device *device, uint8_t *path, int size)
{
    const Chip *chip = fake::chipOf(device);
    // A path that does not fit is refused whole, with nothing written.
    if (chip->path.size() > static_cast<size_t>(size))
        return LIBUSB_ERROR_OVERFLOW;
    memcpy(path, chip->path.data(), chip->path.size());
    return static_cast<int>(chip->path.size());
}

uint8_t deviceAddress(libusb_device *device)
{
    return fake::chipOf(device)->address;
}

int open(libusb_device *device, libusb_device_handle **handle)
{
    Chip *chip = fake::chipOf(device);
    if (!chip->attached)
        return LIBUSB_ERROR_NO_DEVICE;
    // Unlike a transfer's fault, this one stays until the test clears it.
    if (chip->probeError != 0)
        return chip->probeError;
    *handle = reinterpret_cast<libusb_device_handle *>(new fake::Handle{chip});
    ++counts.handles;
    return 0;
}

void close(libusb_device_handle *handle)
{
    delete reinterpret_cast<fake::Handle *>(handle);
    --counts.handles;
}

int controlTransfer(libusb_device_handle *handle, uint8_t type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char *data, uint16_t length, unsigned /*timeoutMs*/)
{
    Chip &chip = *reinterpret_cast<fake::Handle *>(handle)->chip;
    // The request's index counts channels from 1, so 1 to 4 become 0 to 3 and index 0 is refused.
    // A bad index returns before fault() and uses up no armed fault.
    const int channel = index - 1;
    if (channel < 0 || channel > 3)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A failed transfer returns before the log is written and before the chip's state changes.
    if (const int error = fake::fault(chip))
        return error;
    if (type == fake::kVendorOut && request == fake::kSetBitMode) {
        // The mode is in the high byte and the direction mask in the low one: 0x01FF is bit-bang
        // with all eight lines as outputs.
        const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        chip.log.push_back(fake::entry("bitmode", channel, fake::hex(bytes, 2)));
        chip.mode[channel] = bytes[0];
        // In MPSSE mode the directions come with commands 0x80 and 0x82, so the mask is ignored
        // there and the earlier directions stay in force.
        if (bytes[0] == fake::kBitBang)
            chip.outputs[channel][0] = bytes[1];
        return 0;
    }
    if (type == fake::kVendorOut && request == fake::kReset) {
        // Either way just the unread answers are dropped; mode, latch and directions stay as they
        // were.
        chip.log.push_back(fake::entry(value == 1 ? "purge" : "reset", channel));
        chip.pending[channel].clear();
        return 0;
    }
    if (type == fake::kVendorIn && request == fake::kReadPins && length >= 1) {
        chip.log.push_back(fake::entry("pins", channel));
        // The request succeeds with zero bytes and leaves data untouched, so a caller has to check
        // the count and not just the sign.
        if (chip.emptyPinRead) {
            chip.emptyPinRead = false;
            return 0;
        }
        data[0] = chip.pins(channel, false);
        return 1;
    }
    return LIBUSB_ERROR_PIPE; // a request this chip does not know: it stalls
}

int bulkTransfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data, int length,
                 int *done, unsigned /*timeoutMs*/)
{
    Chip &chip = *reinterpret_cast<fake::Handle *>(handle)->chip;
    *done = 0;
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    // IN endpoints are odd and OUT endpoints even, two to a channel: 0x83 gives (3 - 1) / 2 = 1
    // and 0x04 gives (4 - 2) / 2 = 1, both channel B.
    const int channel = ((endpoint & 0x0F) - (in ? 1 : 2)) / 2;
    if (channel < 0 || channel > 3)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (const int error = fake::fault(chip))
        return error;
    if (in) {
        // The two status bytes lead every answer, so a read of length 2 means that no data was
        // waiting.
        std::vector<uint8_t> packet(fake::kModemStatus, fake::kModemStatus + 2);
        if (!chip.reply.empty()) {
            packet.insert(packet.end(), chip.reply.begin(), chip.reply.end());
            chip.reply.clear();
            // The real answer is thrown away with the forged one's delivery; left queued, it would
            // be taken for the answer to the next command.
            chip.pending[channel].clear();
        } else {
            packet.insert(packet.end(), chip.pending[channel].begin(), chip.pending[channel].end());
            chip.pending[channel].clear();
        }
        // The queue is already empty here, so bytes that do not fit in the caller's buffer are
        // lost, not kept for the next read.
        const size_t n =
            packet.size() < static_cast<size_t>(length) ? packet.size() : static_cast<size_t>(length);
        memcpy(data, packet.data(), n);
        *done = static_cast<int>(n);
        return 0;
    }
    // The length check keeps an empty write from wrapping below zero.
    const size_t taken = static_cast<size_t>(length) - (chip.shortWrite && length > 0 ? 1 : 0);
    chip.shortWrite = false;
    const bool isMpsse = chip.mode[channel] == fake::kMpsse;
    chip.log.push_back(fake::entry(isMpsse ? "mpsse" : "write", channel, fake::hex(data, taken)));
    // Outside MPSSE mode each byte would replace the one before it on the pins, so the last byte
    // taken is what the latch keeps.
    if (isMpsse)
        fake::mpsse(chip, channel, data, taken);
    else if (taken > 0)
        chip.levels[channel][0] = data[taken - 1];
    *done = static_cast<int>(taken);
    return 0;
}

ftdi_context *ftdiNew()
{
    ++counts.channels;
    // The braces zero the struct. ftdiFree() and ftdiErrorText() rely on the null usb_dev and
    // error_str.
    return new ftdi_context{};
}

int ftdiSetInterface(ftdi_context *channel, ftdi_interface interface)
{
    // INTERFACE_ANY is below INTERFACE_A and so is refused.
    if (interface < INTERFACE_A || interface > INTERFACE_D)
        return -1;
    // Two numberings of one channel: interface counts from 0 and indexes the chip's arrays, index
    // counts from 1 as controlTransfer() expects. Channel B is 1 and 2.
    channel->interface = interface - INTERFACE_A;
    channel->index = interface;
    return 0;
}

int ftdiOpen(ftdi_context *channel, libusb_device *device)
{
    Chip *chip = fake::chipOf(device);
    if (!chip->attached) {
        channel->error_str = "fake: the device is not attached";
        return -4; // libftdi: the device could not be opened
    }
    if (const int error = chip->openError[channel->interface]) {
        channel->error_str = "fake: the open was refused";
        return error;
    }
    chip->log.push_back(fake::entry("open", channel->interface));
    channel->usb_dev = reinterpret_cast<libusb_device_handle *>(new fake::Handle{chip});
    channel->max_packet_size = 512;
    ++counts.handles;
    return 0;
}

int ftdiClose(ftdi_context *channel)
{
    auto *handle = reinterpret_cast<fake::Handle *>(channel->usb_dev);
    // A chip that is gone hears nothing, so its log gets no "close"; the handle is released and
    // counted all the same.
    if (handle->chip->attached)
        handle->chip->log.push_back(fake::entry("close", channel->interface));
    delete handle;
    --counts.handles;
    channel->usb_dev = nullptr;
    return 0;
}

const char *errorText(int error)
{
    return libusb_strerror(error);
}

const char *ftdiErrorText(ftdi_context *channel)
{
    return channel->error_str != nullptr ? channel->error_str : "";
}

void ftdiFree(ftdi_context *channel)
{
    // A channel freed while still open is closed first, so its handle leaves the count too.
    if (channel->usb_dev != nullptr)
        ftdiClose(channel);
    delete channel;
    --counts.channels;
}

void serial(const char *path, char *text, size_t size)
{
    text[0] = '\0';
    for (const Chip &chip : fake::chips) {
        // Builds the kernel's name for the device: bus 1 with ports {2, 3} is "1-2.3".
        std::string name = std::to_string(chip.bus) + "-";
        for (size_t i = 0; i < chip.path.size(); ++i)
            name += (i == 0 ? "" : ".") + std::to_string(chip.path[i]);
        // Strictly less leaves room for the final NUL. A serial that is too long is not cut but
        // left out, and text stays empty as it does when no chip matches.
        if (chip.attached && name == path && chip.serial.size() < size)
            memcpy(text, chip.serial.c_str(), chip.serial.size() + 1);
    }
}

} // namespace gpio::ftdi::usb
