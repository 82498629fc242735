// Ports on a comedi device's digital lines: see layout.h.
#include "layout.h"

#include <string.h>

#include <comedi.h>

namespace gpio::comedi
{

namespace
{

// Fills bits from next up to end with the channels of every subdevice of
// that kind, in order.
void fill(const DigitalSubdevices &board, Kind kind, uint32_t next, uint32_t end, Place place[kPortBits])
{
    // The place records i, the position in the table, not comedilib's own subdevice number. Bits
    // left over when the channels run out keep what the caller put there.
    for (uint32_t i = 0; i < board.count && next < end; ++i) {
        const Subdevice &subdevice = board.subdevice[i];
        if (subdevice.kind != kind)
            continue;
        for (uint32_t channel = 0; channel < subdevice.channels && next < end; ++channel)
            place[next++] = Place{true, i, channel};
    }
}

} // namespace

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Input:
        return "DI";
    case Kind::Output:
        return "DO";
    default:
        return "DIO";
    }
}

void addSubdevice(DigitalSubdevices *board, uint32_t index, int type, int channels)
{
    // Negative counts, comedilib's sign of failure, must stop here: cast to unsigned below, -1
    // would become 4294967295 channels.
    if (channels <= 0 || board->count == kMaxDigital)
        return;
    Kind kind = Kind::Input;
    switch (type) {
    case COMEDI_SUBD_DI:
        kind = Kind::Input;
        break;
    case COMEDI_SUBD_DO:
        kind = Kind::Output;
        break;
    case COMEDI_SUBD_DIO:
        kind = Kind::Bidirectional;
        break;
    default:
        return;
    }
    board->subdevice[board->count++] = Subdevice{index, kind, static_cast<uint32_t>(channels)};
}

uint64_t digitalLines(const DigitalSubdevices &board)
{
    // 64 bits, since the channel counts of several subdevices could together pass 32.
    uint64_t lines = 0;
    for (uint32_t i = 0; i < board.count; ++i)
        lines += board.subdevice[i].channels;
    return lines;
}

bool lineAt(const DigitalSubdevices &board, uint64_t line, Place *place)
{
    for (uint32_t i = 0; i < board.count; ++i) {
        const uint32_t channels = board.subdevice[i].channels;
        if (line < channels) {
            *place = Place{true, i, static_cast<uint32_t>(line)};
            return true;
        }
        line -= channels;
    }
    return false;
}

void defaultLayout(const DigitalSubdevices &board, Place place[kPortBits])
{
    // All zero means present is false, so a bit that nothing fills below reads as missing.
    memset(place, 0, sizeof(Place) * kPortBits);
    bool inputs = false;
    bool outputs = false;
    for (uint32_t i = 0; i < board.count; ++i) {
        inputs = inputs || board.subdevice[i].kind == Kind::Input;
        outputs = outputs || board.subdevice[i].kind == Kind::Output;
    }
    // With 24 inputs and 8 outputs, input channels 0 to 15 take bits 0 to 15 and the other 8 get
    // none; outputs take bits 16 to 23, and 24 to 31 stay missing.
    if (inputs && outputs) {
        fill(board, Kind::Input, 0, kPortBits / 2, place);
        fill(board, Kind::Output, kPortBits / 2, kPortBits, place);
        return;
    }
    uint32_t next = 0;
    // line and next advance together, so bit n is line n. lineAt writes nothing when it returns
    // false, which leaves the first bit past the lines missing too.
    for (uint64_t line = 0; next < kPortBits && lineAt(board, line, &place[next]); ++line)
        ++next;
}

} // namespace gpio::comedi
