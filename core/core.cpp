// The eight entry points of every libgpio of this project: see gpio_core.h.
#include "gpio_core.h"

#include "gpio.h"
#include "gpio_status.h"

#include "gpio_lock.h"

using gpio_device::Device;

namespace
{

// Every entry point holds the library's one lock for its whole call, the
// device's work included: a device sees one operation at a time.
gpio_lock::Lock libraryLock;

class Locked
{
  public:
    Locked() : held(libraryLock) {}

  private:
    gpio_lock::Held held;
};

struct Slot {
    uint32_t key; // the handle; 0 while the slot is free
    uint64_t identity;
    Device *device;
};

Slot slots[gpio_core::kMaxOpen];
uint32_t nextKey = 1;

// The open interface a handle names.
uint32_t lookup(GPIO_HANDLE handle, Slot **found)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    if (key == 0 || key >= nextKey)
        return GPIO_ERR_BAD_HANDLE;
    for (Slot &slot : slots) {
        if (slot.key == key) {
            *found = &slot;
            return GPIO_OK;
        }
    }
    return GPIO_ERR_CLOSED_HANDLE;
}

bool validPort(char port)
{
    return port >= 'A' && port <= 'D';
}

bool validBit(uint8_t bit)
{
    return bit <= 7;
}

// The device behind a handle, once the port (and the bit, where there is
// one) are known to be sound too.
uint32_t deviceFor(GPIO_HANDLE handle, char port, Device **device)
{
    Slot *slot = nullptr;
    const uint32_t status = lookup(handle, &slot);
    if (status != GPIO_OK)
        return status;
    if (!validPort(port))
        return GPIO_ERR_BAD_PORT;
    *device = slot->device;
    return GPIO_OK;
}

uint32_t deviceFor(GPIO_HANDLE handle, char port, uint8_t bit, Device **device)
{
    const uint32_t status = deviceFor(handle, port, device);
    if (status != GPIO_OK)
        return status;
    return validBit(bit) ? GPIO_OK : GPIO_ERR_BAD_BIT;
}

uint32_t writeBit(GPIO_HANDLE handle, char port, uint8_t bit, bool level)
{
    Locked locked;
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, bit, &device);
    return status != GPIO_OK ? status : gpio_device::writeBit(device, port, bit, level);
}

} // namespace

#ifdef GPIO_CORE_RESET_FOR_TESTS
#ifdef GPIO_BUILD_LIBRARY
#error "the reset is for sources linked into a test program, never for a library"
#endif
void gpio_core::resetForTests()
{
    Locked locked;
    for (Slot &slot : slots)
        slot = Slot{};
    nextKey = 1;
}
#endif

extern "C" {

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count)
{
    if (count == nullptr)
        return GPIO_ERR_NULL_POINTER;
    Locked locked;
    return gpio_device::countInterfaces(count);
}

GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle)
{
    Locked locked;
    uint32_t count = 0;
    uint32_t status = gpio_device::countInterfaces(&count);
    if (status != GPIO_OK)
        return status;
    if (index >= count)
        return GPIO_ERR_NO_INTERFACE;
    if (handle == nullptr)
        return GPIO_ERR_NULL_POINTER;
    uint64_t identity = 0;
    status = gpio_device::identifyInterface(index, &identity);
    if (status != GPIO_OK)
        return status;
    Slot *free = nullptr;
    for (Slot &slot : slots) {
        if (slot.key != 0 && slot.identity == identity)
            return GPIO_ERR_ALREADY_OPEN;
        if (slot.key == 0 && free == nullptr)
            free = &slot;
    }
    if (free == nullptr || nextKey > gpio_core::kLastHandle)
        return GPIO_ERR_EXHAUSTED;
    Device *device = nullptr;
    status = gpio_device::openInterface(identity, &device);
    if (status != GPIO_OK)
        return status;
    *free = Slot{nextKey++, identity, device};
    *handle = reinterpret_cast<GPIO_HANDLE>(static_cast<uintptr_t>(free->key));
    return GPIO_OK;
}

GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value)
{
    Locked locked;
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, &device);
    return status != GPIO_OK ? status : gpio_device::writePort(device, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return writeBit(handle, port, bit, true);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit)
{
    return writeBit(handle, port, bit, false);
}

GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value)
{
    Locked locked;
    Device *device = nullptr;
    uint32_t status = deviceFor(handle, port, &device);
    if (status == GPIO_OK && value == nullptr)
        status = GPIO_ERR_NULL_POINTER;
    return status != GPIO_OK ? status : gpio_device::readPort(device, port, value);
}

GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit)
{
    Locked locked;
    Device *device = nullptr;
    const uint32_t status = deviceFor(handle, port, bit, &device);
    return status != GPIO_OK ? status : gpio_device::testBit(device, port, bit);
}

GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle)
{
    Locked locked;
    Slot *slot = nullptr;
    const uint32_t status = lookup(handle, &slot);
    if (status != GPIO_OK)
        return status;
    gpio_device::closeInterface(slot->device);
    *slot = Slot{};
    return GPIO_OK;
}

} // extern "C"
