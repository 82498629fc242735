// The kernel-free half of the character-device libgpio: see lines.h.
#include "lines.h"

#include <string.h>

#include "gpio_status.h"

namespace gpio::chardev
{

namespace
{

constexpr uint32_t kLinesPerPort = 8;

uint32_t firstLine(char port)
{
    return static_cast<uint32_t>(port - 'A') * kLinesPerPort;
}

} // namespace

uint32_t portMask(char port, uint32_t *first)
{
    *first = firstLine(port);
    return UINT32_C(0xFF) << *first;
}

uint32_t bitMask(char port, uint8_t bit)
{
    return UINT32_C(1) << (firstLine(port) + bit);
}

uint32_t checkLines(const Lines &lines, uint32_t mask)
{
    if ((mask & ~lines.present) != 0)
        return GPIO_ERR_NO_SUCH_LINE;
    if ((mask & ~lines.claimed) != 0)
        return GPIO_ERR_BUSY;
    return GPIO_OK;
}

void planLines(uint32_t chipLines, uint32_t unavailable, Lines *lines)
{
    uint32_t offset[kPortLines];
    for (uint32_t line = 0; line < kPortLines; ++line)
        offset[line] = line;
    planMapped(chipLines >= kPortLines ? UINT32_MAX : (UINT32_C(1) << chipLines) - 1, offset, unavailable,
               lines);
}

void planMapped(uint32_t bits, const uint32_t offset[kPortLines], uint32_t unavailable, Lines *lines)
{
    memset(lines, 0, sizeof *lines);
    lines->present = bits;
    lines->claimed = lines->present & ~unavailable;
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if ((lines->present >> line) & 1U)
            lines->offset[line] = offset[line];
        if ((lines->claimed >> line) & 1U)
            lines->place[line] = static_cast<uint8_t>(lines->count++);
    }
}

void fillRequest(const Lines &lines, gpio_v2_line_request *request)
{
    memset(request, 0, sizeof *request);
    for (uint32_t line = 0; line < kPortLines; ++line) {
        if ((lines.claimed >> line) & 1U)
            request->offsets[lines.place[line]] = lines.offset[line];
    }
    static_assert(sizeof kConsumer <= sizeof request->consumer, "consumer label too long");
    memcpy(request->consumer, kConsumer, sizeof kConsumer);
    // No direction flag: the kernel leaves each line's direction as it is,
    // so opening drops no line that something left driven.
    request->num_lines = lines.count;
}

void fillConfig(const Lines &lines, gpio_v2_line_config *config)
{
    memset(config, 0, sizeof *config);
    // Lines that no attribute names take config->flags: none, so that a
    // line this interface never wrote keeps its direction.
    if (lines.outputs == 0)
        return;
    const uint64_t outputs = toRequest(lines, lines.outputs);
    config->attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    config->attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    config->attrs[0].mask = outputs;
    // Without this the outputs would start low before the next write.
    config->attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    config->attrs[1].attr.values = toRequest(lines, lines.levels);
    config->attrs[1].mask = outputs;
    config->num_attrs = 2;
}

// A claimed line's place is its rank among the claimed lines, as
// planMapped gives them out in line order. A port operation runs these on
// every call, so each takes a short way where it can.
uint64_t toRequest(const Lines &lines, uint32_t chipBits)
{
    const uint32_t bits = chipBits & lines.claimed;
    if (bits == 0)
        return 0;
    // Every line from the lowest to the highest claimed: places in a row.
    const int low = __builtin_ctz(bits);
    const uint32_t span = (UINT32_MAX >> __builtin_clz(bits)) & (UINT32_MAX << low);
    if ((lines.claimed & span) == span)
        return static_cast<uint64_t>(bits >> low) << lines.place[low];
    uint64_t placed = 0;
    for (uint32_t rest = bits; rest != 0; rest &= rest - 1)
        placed |= UINT64_C(1) << lines.place[__builtin_ctz(rest)];
    return placed;
}

// Run by run of neighbouring claimed lines, each moved with one shift, up
// to the last place asked about.
uint32_t fromRequest(const Lines &lines, uint64_t requestBits)
{
    uint64_t chipBits = 0;
    int rank = 0;
    for (uint64_t rest = lines.claimed; rest != 0 && (requestBits >> rank) != 0;) {
        const uint64_t low = rest & (~rest + 1);
        const uint64_t run = ((rest + low) & ~rest) - low;
        const int first = __builtin_ctzll(low);
        chipBits |= ((requestBits >> rank) << first) & run;
        rank += __builtin_ctzll(run + low) - first;
        rest &= ~run;
    }
    return static_cast<uint32_t>(chipBits);
}

bool drive(Lines *lines, uint32_t mask, uint32_t levels)
{
    // Only lines in the request can be driven. Taken as outputs, others
    // would read back as driven, and fillConfig would give them an
    // attribute whose mask names no place.
    mask &= lines->claimed;
    const bool switching = (mask & ~lines->outputs) != 0;
    lines->outputs |= mask;
    lines->levels = (lines->levels & ~mask) | (levels & mask);
    return switching;
}

uint32_t readBack(const Lines &lines, uint32_t mask, uint32_t kernelLevels)
{
    return (lines.levels & lines.outputs & mask) | (kernelLevels & ~lines.outputs & mask);
}

} // namespace gpio::chardev
