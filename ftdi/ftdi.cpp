// libgpio on FTDI USB adapters (FT4232H, FT2232H, FT232H), through libftdi1
// and libusb.
//
// The interfaces are the attached supported chips, ordered by bus and port
// path, or those that GPIO_FTDI_ADAPTERS chooses, in its order (plan.h). libftdi opens each channel: it takes
// the channel from the kernel's serial driver, claims it and resets it. After that every port and bit
// operation is one USB transfer of our own on the channel, so that a
// libusb error reaches the caller as a status rather than as libftdi's
// text. Writes come from a shadow of the output latch; reads never change a
// direction. Closing puts each channel back to its serial function and
// hands it back to the kernel's serial driver. The entry points, handles
// and argument checks are the core's (core/gpio_core.h). Every call to
// libusb, libftdi and sysfs goes through usb.h, so that a test can put fake
// chips behind this code. The scan of the bus is scan.cpp's, an adapter's
// names discovery.cpp's, the statuses for libusb's and libftdi's codes
// status.cpp's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "discovery.h"
#include "gpio_core.h"
#include "gpio_debug.h"
#include "gpio_status.h"
#include "plan.h"
#include "scan.h"
#include "status.h"
#include "usb.h"

namespace gpio::device
{
struct Device {
    const gpio::ftdi::ChipModel *chip; // null while the slot is free
    libusb_context *usb;               // the handles' context: lives as long as they do
    ftdi_context *channel[4];
    gpio::ftdi::Latch latch[4]; // ports A to D
};
} // namespace gpio::device

namespace gpio::ftdi
{
namespace
{

using gpio::device::Device;

// A chip answers a request within a millisecond; a second means it is not
// going to.
constexpr unsigned kTimeoutMs = 1000;

// FTDI's vendor requests (wIndex: the channel, 1 to 4).
constexpr uint8_t kVendorOut = 0x40; // vendor request to the device, host to device
constexpr uint8_t kVendorIn = 0xC0;  // the same, device to host
constexpr uint8_t kReset = 0x00;     // wValue 1: empty the chip's receive buffer
constexpr uint16_t kPurgeReceive = 1;
constexpr uint8_t kSetBitMode = 0x0B; // wValue: mode << 8 | direction mask
constexpr uint8_t kReadPins = 0x0C;

// A read command's answer comes within the latency timer; a reply of status
// bytes alone means it was not there yet.
constexpr int kReadTries = 8;

// All the library's state, in one place. The core calls the device only
// with the library's one lock held (core/gpio_core.h) and nothing else
// touches this, so that lock guards every member; all of it starts zero at
// load. Only the open interfaces' slots carry anything from one call to
// the next.
struct State {
    // A listing's or an open's working list: no USB context, nor any
    // descriptor, outlives the call that made it unless an open keeps it.
    AdapterList listed;
    // The open interfaces, each in its slot from its open to its close.
    Device devices[gpio::core::kMaxOpen];
    // A choice's view of the listed adapters (chooseListed), filled afresh
    // by each listing: here rather than on the stack for their size.
    char paths[kMaxAdapters][kUsbPathSize];
    char serials[kMaxAdapters][kSerialSize];
    AdapterFacts facts[kMaxAdapters];
};
State state;

// The identity of a chosen adapter that is not attached: no bus is 0.
constexpr uint64_t kAbsent = 0;

// Each listed adapter's path, serial number and type, as a choice sees it.
void readFacts()
{
    const AdapterList &listed = state.listed;
    for (uint32_t i = 0; i < listed.count; ++i) {
        usbPath(listed.found[i].location, state.paths[i], sizeof state.paths[i]);
        usb::serial(state.paths[i], state.serials[i], sizeof state.serials[i]);
        state.facts[i] = AdapterFacts{listed.found[i].chip->name, state.serials[i], state.paths[i]};
    }
}

// What a scan saw of the adapters it drives, for GPIO_DEBUG: each one, and
// whether it became an interface (picks null: every one did).
void sayAdapters(const int32_t *picks, uint32_t count)
{
    for (uint32_t i = 0; i < state.listed.count; ++i) {
        int32_t interface = picks == nullptr ? static_cast<int32_t>(i) : -1;
        for (uint32_t c = 0; picks != nullptr && c < count; ++c) {
            if (picks[c] == static_cast<int32_t>(i))
                interface = static_cast<int32_t>(c);
        }
        const AdapterFacts &facts = state.facts[i];
        char serial[kEscapedSize];
        escapeText(facts.serial, serial, sizeof serial);
        if (interface >= 0)
            gpio::debug::saw("%s: %s serial '%s', interface %d", facts.path, facts.type, serial, interface);
        else
            gpio::debug::saw("%s: %s serial '%s', not chosen by GPIO_FTDI_ADAPTERS", facts.path, facts.type,
                             serial);
    }
}

// The listing of a choice: entry n is the adapter that choice n names, or
// one marked absent, which fails its open.
void chooseListed(const Choice *choices, uint32_t count, gpio::device::Listing *listing)
{
    const AdapterList &listed = state.listed;
    readFacts();
    int32_t picks[kMaxChoices];
    chooseAdapters(choices, count, state.facts, listed.count, picks);
    if (gpio::debug::looking())
        sayAdapters(picks, count);
    for (uint32_t i = 0; i < count; ++i) {
        gpio::device::Identity &identity = listing->identity[i];
        identity = gpio::device::Identity{kAbsent, {}};
        if (picks[i] >= 0)
            identity.number = listed.found[picks[i]].identity;
        else // unlike every other absent choice, for the core's check of a second open
            snprintf(identity.name, sizeof identity.name, "absent %u", i); // sayAbsent reads it
    }
    listing->count = count;
}

uint32_t vendorOut(ftdi_context *channel, uint8_t request, uint16_t value)
{
    const int rc = usb::controlTransfer(channel->usb_dev, kVendorOut, request, value,
                                        static_cast<uint16_t>(channel->index), nullptr, 0, kTimeoutMs);
    return rc < 0 ? usbFailed("a control request", channel->interface, rc) : GPIO_OK;
}

uint32_t setBitMode(ftdi_context *channel, uint8_t mode, uint8_t outputs)
{
    return vendorOut(channel, kSetBitMode, static_cast<uint16_t>(mode << 8 | outputs));
}

// The channel's endpoints: bulk OUT 0x02 + 2i, bulk IN 0x81 + 2i.
unsigned char outEndpoint(const ftdi_context *channel)
{
    return static_cast<unsigned char>(LIBUSB_ENDPOINT_OUT | (2 + 2 * channel->interface));
}

unsigned char inEndpoint(const ftdi_context *channel)
{
    return static_cast<unsigned char>(LIBUSB_ENDPOINT_IN | (1 + 2 * channel->interface));
}

uint32_t bulkOut(ftdi_context *channel, const uint8_t *data, int length)
{
    int done = 0;
    const int rc = usb::bulkTransfer(channel->usb_dev, outEndpoint(channel), const_cast<uint8_t *>(data),
                                     length, &done, kTimeoutMs);
    if (rc != 0)
        return usbFailed("writing", channel->interface, rc);
    if (done == length)
        return GPIO_OK;
    gpio::debug::why("channel %c: %d of %d bytes written", 'A' + channel->interface, done, length);
    return GPIO_ERR_IO;
}

// An MPSSE read: the command, then its one byte.
uint32_t mpsseRead(ftdi_context *channel, bool high, uint8_t *value)
{
    uint8_t command[kGetSize];
    mpsseGet(high, command);
    uint32_t status = bulkOut(channel, command, kGetSize);
    if (status != GPIO_OK)
        return status;
    uint8_t reply[512];
    const size_t packet = channel->max_packet_size > 0 ? channel->max_packet_size : sizeof reply;
    for (int i = 0; i < kReadTries; ++i) {
        int got = 0;
        const int rc =
            usb::bulkTransfer(channel->usb_dev, inEndpoint(channel), reply, sizeof reply, &got, kTimeoutMs);
        if (rc != 0)
            return usbFailed("reading", channel->interface, rc);
        const Reply answer = parseReply(reply, static_cast<size_t>(got), packet, value);
        if (answer == Reply::kValue)
            return GPIO_OK;
        if (answer == Reply::kBad)
            break;
    }
    gpio::debug::why("channel %c: no answer to the MPSSE's read of the pins", 'A' + channel->interface);
    // Whatever comes late or came wrong must not be the next read's answer.
    vendorOut(channel, kReset, kPurgeReceive);
    return GPIO_ERR_IO;
}

// Back to the serial function with every pin an input, and back to the
// kernel's driver.
void closeChannel(ftdi_context *channel)
{
    if (channel == nullptr)
        return;
    if (channel->usb_dev != nullptr) {
        setBitMode(channel, BITMODE_RESET, 0x00);
        usb::ftdiClose(channel); // releases the interface: the kernel driver takes it again
    }
    usb::ftdiFree(channel);
}

void closeDevice(Device *device)
{
    for (ftdi_context *&channel : device->channel) {
        closeChannel(channel);
        channel = nullptr;
    }
    if (device->usb != nullptr)
        usb::exit(device->usb);
    *device = Device{};
}

// Why a channel would not open: what libusb says when asked itself, or
// libftdi's own answer (ftdiText) where libusb could open it.
uint32_t whyNotOpen(libusb_device *adapter, uint8_t channel, int ftdiStatus, const char *ftdiText)
{
    libusb_device_handle *probe = nullptr;
    const int rc = usb::open(adapter, &probe);
    if (rc != 0) {
        char node[kDeviceNodeSize];
        deviceNode(usb::busNumber(adapter), usb::deviceAddress(adapter), node, sizeof node);
        char doing[sizeof "opening " + kDeviceNodeSize];
        snprintf(doing, sizeof doing, "opening %s", node);
        return usbFailed(doing, channel, rc);
    }
    usb::close(probe);
    gpio::debug::why("channel %c: libftdi: %s%s", 'A' + channel, ftdiText, ftdiOpenHint(ftdiStatus));
    return statusFromFtdiOpen(ftdiStatus);
}

// Opens channel i and sets its pins to inputs.
uint32_t openChannel(Device *device, libusb_device *adapter, uint8_t i)
{
    ftdi_context *channel = usb::ftdiNew();
    if (channel == nullptr) {
        gpio::debug::why("libftdi: no memory for a channel");
        return GPIO_ERR_IO;
    }
    device->channel[i] = channel;
    channel->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (usb::ftdiSetInterface(channel, static_cast<ftdi_interface>(INTERFACE_A + i)) != 0) {
        gpio::debug::why("channel %c: libftdi: %s", 'A' + i, usb::ftdiErrorText(channel));
        return GPIO_ERR_IO;
    }
    const int rc = usb::ftdiOpen(channel, adapter);
    if (rc != 0) {
        // libftdi's words live in the channel: take them before it goes.
        char text[160];
        snprintf(text, sizeof text, "%s", usb::ftdiErrorText(channel));
        usb::ftdiFree(channel);
        device->channel[i] = nullptr;
        return whyNotOpen(adapter, i, rc, text);
    }
    if (device->chip->engine == Engine::kBitBang)
        return setBitMode(channel, BITMODE_BITBANG, 0x00);
    uint32_t status = setBitMode(channel, BITMODE_MPSSE, 0x00);
    if (status != GPIO_OK)
        return status;
    const Latch inputs{0x00, 0x00, true};
    uint8_t commands[2 * kSetSize];
    mpsseSet(false, inputs, commands);
    mpsseSet(true, inputs, commands + kSetSize);
    status = bulkOut(channel, commands, sizeof commands);
    if (status == GPIO_OK) {
        for (uint8_t port = 0; port < 4; ++port) {
            if (device->chip->ports[port].present && device->chip->ports[port].channel == i)
                device->latch[port] = inputs;
        }
    }
    return status;
}

uint32_t noPort(const Device *device, char port)
{
    gpio::debug::why("an %s has no port %c", device->chip->name, port);
    return GPIO_ERR_NO_SUCH_LINE;
}

uint32_t write(Device *device, char port, uint8_t mask, uint8_t levels)
{
    const PortPins &pins = portPins(*device->chip, port);
    if (!pins.present)
        return noPort(device, port);
    ftdi_context *channel = device->channel[pins.channel];
    Latch &latch = device->latch[port - 'A'];
    const WritePlan plan = planWrite(latch, mask, levels, device->chip->engine);
    if (device->chip->engine == Engine::kMpsse) {
        uint8_t command[kSetSize];
        mpsseSet(pins.high, plan.after, command);
        const uint32_t status = bulkOut(channel, command, kSetSize);
        if (status == GPIO_OK)
            latch = plan.after;
        return status;
    }
    if (plan.sendLevels) {
        const uint32_t status = bulkOut(channel, &plan.after.levels, 1);
        if (status != GPIO_OK)
            return status;
        latch.levels = plan.after.levels;
        latch.known = true;
    }
    if (plan.sendDirection) {
        const uint32_t status = setBitMode(channel, BITMODE_BITBANG, plan.after.outputs);
        if (status != GPIO_OK)
            return status;
        latch.outputs = plan.after.outputs;
    }
    return GPIO_OK;
}

uint32_t read(Device *device, char port, uint8_t *value)
{
    const PortPins &pins = portPins(*device->chip, port);
    if (!pins.present)
        return noPort(device, port);
    ftdi_context *channel = device->channel[pins.channel];
    if (device->chip->engine == Engine::kMpsse)
        return mpsseRead(channel, pins.high, value);
    uint8_t pinsNow = 0;
    const int rc = usb::controlTransfer(channel->usb_dev, kVendorIn, kReadPins, 0,
                                        static_cast<uint16_t>(channel->index), &pinsNow, 1, kTimeoutMs);
    if (rc < 0)
        return usbFailed("reading the pins", channel->interface, rc);
    if (rc != 1) {
        gpio::debug::why("channel %c: the pins read as %d bytes", 'A' + channel->interface, rc);
        return GPIO_ERR_IO;
    }
    *value = pinsNow;
    return GPIO_OK;
}

// The bus scanned again into *list, and the adapter of that identity on
// it; GPIO_ERR_DEVICE_GONE where it was unplugged since the scan. The
// caller frees the list whatever the answer.
uint32_t findAdapter(const gpio::device::Identity &identity, AdapterList *list, const Adapter **adapter)
{
    const uint32_t status = listAdapters(list);
    for (uint32_t i = 0; i < list->count && *adapter == nullptr; ++i) {
        if (list->found[i].identity == identity.number)
            *adapter = &list->found[i];
    }
    if (status == GPIO_OK && *adapter == nullptr) {
        gpio::debug::why("the adapter is no longer attached");
        return GPIO_ERR_DEVICE_GONE;
    }
    return status;
}

// The adapter of that identity, as the bus has it now: its chip, serial,
// USB path, and each port's channel: "FT2232H serial \"FT1234\" at USB
// 3-1.2: A on channel A, B on channel B".
uint32_t describeAdapter(const gpio::device::Identity &identity, char *text, size_t size)
{
    if (identity.number == kAbsent) {
        gpio::debug::why("GPIO_FTDI_ADAPTERS chose an adapter that is not attached");
        return GPIO_ERR_DEVICE_GONE;
    }
    AdapterList &list = state.listed;
    const Adapter *adapter = nullptr;
    uint32_t status = findAdapter(identity, &list, &adapter);
    if (status == GPIO_OK) {
        char path[kUsbPathSize];
        usbPath(adapter->location, path, sizeof path);
        usb::serial(path, state.serials[0], sizeof state.serials[0]);
        gpio::trace::Text line(text, size);
        line.add("%s", adapter->chip->name);
        if (state.serials[0][0] != '\0')
            line.add(" serial \"%s\"", state.serials[0]);
        line.add(" at USB %s:", path);
        const char *separator = " ";
        for (char port = 'A'; port <= 'D'; ++port) {
            const PortPins &pins = portPins(*adapter->chip, port);
            if (!pins.present)
                continue;
            line.add("%s%c on channel %c%s", separator, port, 'A' + pins.channel,
                     adapter->chip->engine == Engine::kMpsse ? (pins.high ? " high" : " low") : "");
            separator = ", ";
        }
    }
    freeAdapters(&list);
    return status;
}

uint32_t scanInterfaces(gpio::device::Listing *listing)
{
    listing->count = 0;
    // As the other libraries' settings: a set-user-ID or set-group-ID
    // program takes no choice of devices from whoever runs it.
    const char *chosen = secure_getenv("GPIO_FTDI_ADAPTERS");
    Choice choices[kMaxChoices];
    uint32_t choiceCount = 0;
    ChoiceFault fault;
    if (chosen != nullptr && *chosen != '\0' && !parseChoices(chosen, choices, &choiceCount, &fault)) {
        // The entry as written, cut where it would crowd out the reason.
        constexpr uint32_t kShown = 64;
        gpio::debug::means("bad adapter choice");
        gpio::debug::why("GPIO_FTDI_ADAPTERS, column %u, entry '%.*s%s': %s (docs/ftdi.md says how to name "
                         "adapters)",
                         fault.column, static_cast<int>(fault.length < kShown ? fault.length : kShown),
                         chosen + fault.at, fault.length < kShown ? "" : "...", fault.message);
        return GPIO_ERR_BAD_MAP;
    }
    AdapterList &listed = state.listed;
    const uint32_t status = listAdapters(&listed);
    if (status == GPIO_OK && choiceCount == 0) {
        for (uint32_t i = 0; i < listed.count; ++i)
            listing->identity[i] = gpio::device::Identity{listed.found[i].identity, {}};
        listing->count = listed.count;
        if (gpio::debug::looking()) {
            readFacts();
            sayAdapters(nullptr, 0);
        }
    } else if (status == GPIO_OK) {
        chooseListed(choices, choiceCount, listing);
    }
    freeAdapters(&listed);
    return status;
}

// For GPIO_DEBUG, a chosen adapter that is not attached: the entry as the
// user wrote it, and the adapters that are attached, so that a typo shows.
void sayAbsent(const gpio::device::Identity &identity)
{
    // The listing named it "absent <n>", n its entry's index.
    static const char kAbsentName[] = "absent ";
    const bool named = strncmp(identity.name, kAbsentName, sizeof kAbsentName - 1) == 0;
    const unsigned long index = named ? strtoul(identity.name + sizeof kAbsentName - 1, nullptr, 10) : 0;
    const char *chosen = secure_getenv("GPIO_FTDI_ADAPTERS");
    Choice choices[kMaxChoices];
    uint32_t count = 0;
    if (chosen == nullptr || !named || !parseChoices(chosen, choices, &count) || index >= count) {
        gpio::debug::why("GPIO_FTDI_ADAPTERS chose an adapter that is not attached (gpio-adapters lists "
                         "those that are)");
        return;
    }
    constexpr uint32_t kShown = 64;
    const Choice &choice = choices[index];
    gpio::debug::why("GPIO_FTDI_ADAPTERS entry '%.*s%s' names no attached adapter",
                     static_cast<int>(choice.length < kShown ? choice.length : kShown), chosen + choice.at,
                     choice.length < kShown ? "" : "...");
    AdapterList &listed = state.listed;
    if (listAdapters(&listed) != GPIO_OK) {
        freeAdapters(&listed); // what the listing took before it failed
        return;
    }
    readFacts();
    if (listed.count == 0)
        gpio::debug::why("none is attached");
    for (uint32_t i = 0; i < listed.count; ++i) {
        char serial[kEscapedSize];
        escapeText(state.facts[i].serial, serial, sizeof serial);
        gpio::debug::why("attached: path:%s type:%s serial:%s", state.facts[i].path, state.facts[i].type,
                         serial);
    }
    freeAdapters(&listed);
}

uint32_t openAdapter(const gpio::device::Identity &identity, Device **device)
{
    Device *slot = nullptr;
    for (Device &candidate : state.devices) {
        if (candidate.chip == nullptr && slot == nullptr)
            slot = &candidate;
    }
    if (slot == nullptr)
        return GPIO_ERR_EXHAUSTED;    // never: the core holds no more open than there are slots
    if (identity.number == kAbsent) { // chosen, and not attached
        if (gpio::debug::wanted(gpio::device::kLibraryName))
            sayAbsent(identity);
        return GPIO_ERR_DEVICE_GONE;
    }
    // The bus scanned again: the list's context becomes the interface's,
    // as the handles live in it.
    AdapterList &list = state.listed;
    const Adapter *adapter = nullptr;
    uint32_t status = findAdapter(identity, &list, &adapter);
    if (status != GPIO_OK) {
        freeAdapters(&list);
        return status;
    }
    *slot = Device{};
    slot->chip = adapter->chip;
    slot->usb = list.usb;
    for (uint8_t i = 0; i < slot->chip->channels && status == GPIO_OK; ++i)
        status = openChannel(slot, adapter->device, i);
    // The open channels hold their own references to the device.
    usb::freeDeviceList(list.all);
    list = AdapterList{};
    if (status != GPIO_OK) {
        closeDevice(slot);
        return status;
    }
    *device = slot;
    return GPIO_OK;
}

} // namespace
} // namespace gpio::ftdi

namespace gpio::device
{

const char kLibraryName[] = "ftdi";

uint32_t listInterfaces(Listing *listing)
{
    return gpio::ftdi::scanInterfaces(listing);
}

uint32_t openInterface(const Identity &identity, Device **device)
{
    return gpio::ftdi::openAdapter(identity, device);
}

uint32_t describeInterface(const Identity &identity, char *text, size_t size)
{
    return gpio::ftdi::describeAdapter(identity, text, size);
}

void closeInterface(Device *device)
{
    gpio::ftdi::closeDevice(device);
}

uint32_t writePort(Device *device, char port, uint8_t mask, uint8_t levels)
{
    return gpio::ftdi::write(device, port, mask, levels);
}

uint32_t readPort(Device *device, char port, uint8_t mask, uint8_t *value)
{
    uint8_t pins = 0;
    const uint32_t status = gpio::ftdi::read(device, port, &pins);
    if (status == GPIO_OK)
        *value = static_cast<uint8_t>(pins & mask);
    return status;
}

// A bit is a masked write or read of it.
uint32_t writeBit(Device *device, char port, uint8_t bit, bool high)
{
    return gpio::device::writeBitOfPort(device, port, bit, high);
}

uint32_t testBit(Device *device, char port, uint8_t bit)
{
    return gpio::device::testBitOfPort(device, port, bit);
}

} // namespace gpio::device
