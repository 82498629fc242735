// Fake GPIO chips behind chardev/kernel.h: see fake_kernel.h.
#include "fake_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "gpio_status.h"
#include "kernel.h"
#include "status.h"

namespace gpio::chardev
{

using fake::Call;
using fake::Line;
using fake::Logged;

// The fake chips' state, shared by the test's controls (namespace fake)
// and the calls of kernel.h below.
namespace
{

// refusal is the errno that openChip gives for this chip, 0 for none. opensBeforeRefusal counts
// the opens still let through and is only counted down while a refusal is set. A chip that is gone
// keeps its entry, so that its descriptors can still be answered.
struct Chip {
    uint32_t number = 0;
    std::string label;
    std::vector<Line> lines;
    bool gone = false;
    int refusal = 0;
    int opensBeforeRefusal = 0;
};

// What an open number stands for: a chip's node, with request false and no offsets, or a line
// request on that chip. A place is an index into offsets, and the masks of values and
// configurations count in places, not in line numbers.
struct Descriptor {
    uint32_t chip;
    bool request;
    std::vector<uint32_t> offsets; // a request's lines, by place
};

std::map<uint32_t, Chip> chips;
std::map<int, Descriptor> descriptors;
// Far from any real descriptor, so that one passed to the C library by
// mistake fails there.
int nextDescriptor = 1000;
// One injected failure: after is how many calls of the kind still pass before error is given.
struct Fault {
    int error;
    int after;
};
std::map<Call, Fault> faults;
std::vector<Logged> calls;
int wrongCloses = 0;

// The way open(2) reports: -1 returned, the reason in errno.
int fail(int error)
{
    errno = error;
    return -1;
}

// For the calls that return a library status: errno is left set as well as converted.
uint32_t status(int error)
{
    errno = error;
    return statusFromErrno(error);
}

// The descriptor's chip, or the errno a call on it gets. The call is
// logged first, as the kernel would have seen it.
int find(int fd, Call call, Descriptor **found, Logged entry)
{
    const auto it = descriptors.find(fd);
    entry.call = call;
    entry.chip = it != descriptors.end() ? it->second.chip : UINT32_MAX;
    // Stays -1 for a chip's descriptor and for an unknown one; an unknown one also has UINT32_MAX
    // as its chip.
    entry.request = it != descriptors.end() && it->second.request ? fd : -1;
    if (entry.request >= 0)
        entry.offsets = it->second.offsets;
    // Ahead of every check, so calls that fail are in the log too. requestLines also counts on its
    // entry being the last one.
    calls.push_back(entry);
    if (it == descriptors.end())
        return EBADF;
    if (chips[it->second.chip].gone)
        return ENODEV;
    // Reached only with a known descriptor on a present chip, so calls failing with EBADF or
    // ENODEV use up no fault. With after at 1, the first call finds 1 and passes, leaving 0; the
    // second finds 0, fails, and the fault is erased.
    const auto fault = faults.find(call);
    if (fault != faults.end() && fault->second.after-- == 0) {
        // Copied out first, since erase invalidates the iterator.
        const int error = fault->second.error;
        faults.erase(fault);
        return error;
    }
    *found = &it->second;
    return 0;
}

bool zero(const void *bytes, size_t size)
{
    const auto *byte = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (byte[i] != 0)
            return false;
    }
    return true;
}

uint64_t placesOf(const Descriptor &request)
{
    // One bit for each place: 3 lines give 0x7. 64 lines are a case apart because shifting a
    // 64-bit value by 64 is undefined.
    return request.offsets.size() == 64 ? UINT64_MAX : (UINT64_C(1) << request.offsets.size()) - 1;
}

// The flags and output value of place i, as the kernel picks them: the
// last attribute that names the place, else the configuration's own.
uint64_t flagsOf(const gpio_v2_line_config &config, uint32_t i, bool *value)
{
    uint64_t flags = config.flags;
    // Flags and value are looked up separately, so a place can take its flags from one attribute
    // and its value from another. Without a value attribute the value stays false.
    bool flagged = false;
    *value = false;
    bool valued = false;
    for (uint32_t a = config.num_attrs; a-- > 0;) {
        const gpio_v2_line_config_attribute &attr = config.attrs[a];
        if (((attr.mask >> i) & 1U) == 0)
            continue;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && !flagged) {
            flags = attr.attr.flags;
            flagged = true;
        }
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && !valued) {
            *value = ((attr.attr.values >> i) & 1U) != 0;
            valued = true;
        }
    }
    return flags;
}

bool validConfig(const gpio_v2_line_config &config)
{
    // The count is checked before anything is indexed by it; flagsOf has no bound of its own and
    // relies on this check having passed.
    if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !zero(config.padding, sizeof config.padding))
        return false;
    for (uint32_t a = 0; a < config.num_attrs; ++a) {
        const gpio_v2_line_config_attribute &attr = config.attrs[a];
        if (attr.attr.padding != 0 || attr.attr.id < GPIO_V2_LINE_ATTR_ID_FLAGS ||
            attr.attr.id > GPIO_V2_LINE_ATTR_ID_DEBOUNCE)
            return false;
    }
    return true;
}

} // namespace

namespace fake
{

void reset()
{
    // nextDescriptor is left running along with the open descriptors, so a number from before the
    // reset cannot come to mean a chip opened after it.
    chips.clear();
    faults.clear();
    calls.clear();
    wrongCloses = 0;
}

void addChip(uint32_t number, uint32_t lines, const std::string &label)
{
    // For a number already present, the label and lines are replaced, while gone and a set refusal
    // stay as they were.
    Chip &chip = chips[number];
    chip.number = number;
    chip.label = label;
    chip.lines.assign(lines, Line{});
}

Line &line(uint32_t chip, uint32_t offset)
{
    // at() throws for an unknown chip or offset, where operator[] on the map would quietly create
    // a chip. The reference lasts until the chip is added again or reset() is called.
    return chips.at(chip).lines.at(offset);
}

bool level(uint32_t chip, uint32_t offset)
{
    const Line &at = line(chip, offset);
    return at.output ? at.driven : at.pin;
}

void unplug(uint32_t chip)
{
    chips.at(chip).gone = true;
}

void refuseOpen(uint32_t chip, int error, int after)
{
    // With after at 1, the first open succeeds and every later one is refused: the count goes on
    // below zero and the refusal is not used up, unlike a fault from failNext.
    chips.at(chip).refusal = error;
    chips.at(chip).opensBeforeRefusal = after;
}

void failNext(Call call, int error, int after)
{
    // One pending fault for each kind of call, whichever chip it goes to; a second one replaces
    // the first.
    faults[call] = Fault{error, after};
}

const std::vector<Logged> &log()
{
    return calls;
}

void clearLog()
{
    calls.clear();
}

int openDescriptors()
{
    return static_cast<int>(descriptors.size());
}

int badCloses()
{
    return wrongCloses;
}

} // namespace fake

uint32_t listChips(ChipList *list)
{
    list->count = 0;
    list->unseen = 0;
    // Ascending by number, the map's order. The addChip called here is the one that takes a list,
    // not the one in namespace fake.
    for (const auto &entry : chips) {
        if (!entry.second.gone)
            addChip(list, ("gpiochip" + std::to_string(entry.first)).c_str());
    }
    return GPIO_OK;
}

int openChip(uint32_t number, int /*flags*/)
{
    const auto it = chips.find(number);
    if (it == chips.end() || it->second.gone)
        return fail(ENOENT);
    if (it->second.refusal != 0 && it->second.opensBeforeRefusal-- <= 0)
        return fail(it->second.refusal);
    descriptors[nextDescriptor] = Descriptor{number, false, {}};
    return nextDescriptor++;
}

void closeDevice(int fd)
{
    const auto it = descriptors.find(fd);
    // Counted rather than reported, since this function returns nothing; badCloses() shows the
    // count. A second close of the same number lands here, as the first erased it.
    if (it == descriptors.end()) {
        ++wrongCloses;
        return;
    }
    if (it->second.request) {
        // Released, as the kernel's GPIO simulator does, each line as it is.
        for (const uint32_t offset : it->second.offsets)
            chips[it->second.chip].lines[offset].holder.clear();
    }
    descriptors.erase(it);
}

uint32_t readChipInfo(int chipFd, gpiochip_info *info)
{
    *info = gpiochip_info{};
    Descriptor *chip = nullptr;
    if (const int error = find(chipFd, Call::ChipInfo, &chip, Logged{}))
        return status(error);
    const Chip &found = chips[chip->chip];
    snprintf(info->name, sizeof info->name, "gpiochip%u", found.number);
    // As many bytes as there is room for, with no terminating zero where
    // the label fills them all: a reader must not count on one.
    memcpy(info->label, found.label.data(), std::min(found.label.size(), sizeof info->label));
    info->lines = static_cast<uint32_t>(found.lines.size());
    return GPIO_OK;
}

uint32_t readLineInfo(int chipFd, uint32_t offset, gpio_v2_line_info *info)
{
    *info = gpio_v2_line_info{};
    Descriptor *chip = nullptr;
    Logged entry{};
    // A chip's descriptor has no offsets for find to log, so the line asked for is entered here,
    // even if it turns out not to exist.
    entry.offsets = {offset};
    if (const int error = find(chipFd, Call::LineInfo, &chip, entry))
        return status(error);
    const Chip &found = chips[chip->chip];
    if (offset >= found.lines.size())
        return status(EINVAL);
    const Line &at = found.lines[offset];
    info->offset = offset;
    memcpy(info->name, at.name.data(), std::min(at.name.size(), sizeof info->name));
    // A line held by "kernel" shows an empty consumer yet still gets the USED flag below, so a
    // reader has to go by the flag and not by the name.
    snprintf(info->consumer, sizeof info->consumer, "%s", at.holder == "kernel" ? "" : at.holder.c_str());
    info->flags = at.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (!at.holder.empty())
        info->flags |= GPIO_V2_LINE_FLAG_USED;
    return GPIO_OK;
}

uint32_t requestLines(int chipFd, gpio_v2_line_request *request)
{
    Descriptor *chip = nullptr;
    Logged entry{};
    // Capped because the log entry is built before num_lines is checked; a larger count would read
    // past the array.
    entry.offsets.assign(request->offsets, request->offsets + std::min<uint32_t>(request->num_lines, 64));
    if (const int error = find(chipFd, Call::Request, &chip, entry))
        return status(error);
    Chip &found = chips[chip->chip];
    // Flags or attributes in the request itself are refused: here lines are claimed as they are,
    // and direction is left to setConfig.
    if (request->num_lines == 0 || request->num_lines > GPIO_V2_LINES_MAX ||
        !zero(request->padding, sizeof request->padding) || !validConfig(request->config) ||
        request->config.flags != 0 || request->config.num_attrs != 0)
        return status(EINVAL);
    for (const uint32_t offset : entry.offsets) {
        if (offset >= found.lines.size())
            return status(EINVAL);
    }
    // A repeated offset counts as busy. No holder is written until all offsets have passed, so
    // repeats must be searched for: {3, 5, 3} fails at the third, and neither line is claimed.
    for (size_t i = 0; i < entry.offsets.size(); ++i) {
        const uint32_t offset = entry.offsets[i];
        bool twice = false;
        for (size_t j = 0; j < i; ++j)
            twice = twice || entry.offsets[j] == offset;
        if (twice || !found.lines[offset].holder.empty())
            return status(EBUSY);
    }
    for (const uint32_t offset : entry.offsets)
        found.lines[offset].holder = request->consumer;
    const int fd = nextDescriptor++;
    descriptors[fd] = Descriptor{found.number, true, entry.offsets};
    // find logged this call with -1, as it came in on a chip's descriptor; a refused request keeps
    // that.
    calls.back().request = fd;
    request->fd = fd;
    return GPIO_OK;
}

uint32_t setValues(int requestFd, uint64_t mask, uint64_t bits)
{
    Descriptor *request = nullptr;
    Logged entry{};
    entry.mask = mask;
    entry.bits = bits;
    if (const int error = find(requestFd, Call::SetValues, &request, entry))
        return status(error);
    if (!request->request || mask == 0 || (mask & ~placesOf(*request)) != 0)
        return status(EINVAL);
    std::vector<Line> &lines = chips[request->chip].lines;
    for (size_t i = 0; i < request->offsets.size(); ++i) {
        if (((mask >> i) & 1U) != 0 && !lines[request->offsets[i]].output)
            return status(EPERM);
    }
    for (size_t i = 0; i < request->offsets.size(); ++i) {
        if (((mask >> i) & 1U) != 0)
            lines[request->offsets[i]].driven = ((bits >> i) & 1U) != 0;
    }
    return GPIO_OK;
}

uint32_t getValues(int requestFd, uint64_t mask, uint64_t *bits)
{
    *bits = 0;
    Descriptor *request = nullptr;
    Logged entry{};
    entry.mask = mask;
    if (const int error = find(requestFd, Call::GetValues, &request, entry))
        return status(error);
    if (!request->request || mask == 0 || (mask & ~placesOf(*request)) != 0)
        return status(EINVAL);
    // Outputs are read back too, at the level they drive. Places outside the mask stay 0 in the
    // result.
    for (size_t i = 0; i < request->offsets.size(); ++i) {
        if (((mask >> i) & 1U) != 0 && fake::level(request->chip, request->offsets[i]))
            *bits |= UINT64_C(1) << i;
    }
    return GPIO_OK;
}

uint32_t setConfig(int requestFd, gpio_v2_line_config *config)
{
    Descriptor *request = nullptr;
    Logged entry{};
    // Runs before validConfig, as the log entry is needed first, hence its own bound on num_attrs.
    // Only places made outputs enter the logged mask; those made inputs do not show in it.
    for (uint32_t a = 0; a < config->num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        const gpio_v2_line_config_attribute &attr = config->attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (attr.attr.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0)
            entry.mask |= attr.mask;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
            entry.bits |= attr.attr.values & attr.mask;
    }
    if (const int error = find(requestFd, Call::SetConfig, &request, entry))
        return status(error);
    if (!request->request || !validConfig(*config))
        return status(EINVAL);
    std::vector<Line> &lines = chips[request->chip].lines;
    // A first pass that only checks: a place asking for both directions fails the call before any
    // line has changed.
    for (uint32_t i = 0; i < request->offsets.size(); ++i) {
        bool value = false;
        const uint64_t flags = flagsOf(*config, i, &value);
        const bool in = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
        const bool out = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
        if (in && out)
            return status(EINVAL);
    }
    for (uint32_t i = 0; i < request->offsets.size(); ++i) {
        bool value = false;
        const uint64_t flags = flagsOf(*config, i, &value);
        Line &at = lines[request->offsets[i]];
        // Neither flag: the line keeps its direction, as in the kernel.
        if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
            // Direction and level change together, and an output given no value attribute drives
            // low.
            at.output = true;
            at.driven = value;
        } else if ((flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
            // driven is kept, but level() then reports what the pin sees.
            at.output = false;
        }
    }
    return GPIO_OK;
}

} // namespace gpio::chardev
