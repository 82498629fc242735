// Fuzzes the device-free part of the comedi libgpio (comedi/layout.h) with
// any board a driver could describe: any number of subdevices of any type
// and any channel count, negative ones too. Checks that every port bit
// placed is a channel the board has, no channel twice, in the order the
// layout promises, and that a map's line numbers reach exactly the board's
// digital lines.
//
// Each input: a subdevice count byte, then for each a type byte and a
// 32-bit channel count; then line numbers, 8 bytes each, to look up. A
// byte past the end reads as 0. A finding prints the rule that broke and
// aborts.
#include <comedi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "layout.h"
#include "reader.h"

namespace
{

using gpio::comedi::addSubdevice;
using gpio::comedi::defaultLayout;
using gpio::comedi::digitalLines;
using gpio::comedi::DigitalSubdevices;
using gpio::comedi::Kind;
using gpio::comedi::kMaxDigital;
using gpio::comedi::kPortBits;
using gpio::comedi::lineAt;
using gpio::comedi::Place;

[[noreturn]] void broke(const char *rule)
{
    std::fprintf(stderr, "comedi_fuzz: %s\n", rule);
    std::abort();
}

void check(bool ok, const char *rule)
{
    if (!ok)
        broke(rule);
}

// Bits from first on are present up to some bit, and absent after it.
uint32_t filled(const Place place[kPortBits], uint32_t first, uint32_t end)
{
    uint32_t count = 0;
    while (first + count < end && place[first + count].present)
        ++count;
    for (uint32_t bit = first + count; bit < end; ++bit)
        check(!place[bit].present, "a gap among the placed bits");
    return count;
}

uint64_t linesOf(const DigitalSubdevices &board, Kind kind)
{
    uint64_t lines = 0;
    for (uint32_t i = 0; i < board.count; ++i)
        lines += board.subdevice[i].kind == kind ? board.subdevice[i].channels : 0;
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    DigitalSubdevices board{};
    const uint32_t subdevices = in.byte() % 48;
    uint64_t digital = 0;
    for (uint32_t i = 0; i < subdevices; ++i) {
        // Types a little past comedi's, and a failed call's -1.
        const int type = static_cast<int>(in.byte() % 16) - 1;
        const int channels = in.take<int32_t>();
        const uint32_t before = board.count;
        addSubdevice(&board, i, type, channels);
        const bool isDigital = type == COMEDI_SUBD_DI || type == COMEDI_SUBD_DO || type == COMEDI_SUBD_DIO;
        check(board.count == before + (isDigital && channels > 0 && before < kMaxDigital ? 1 : 0),
              "a subdevice kept or left out wrongly");
        if (board.count > before) {
            check(board.subdevice[before].index == i, "a subdevice kept under another number");
            check(board.subdevice[before].channels == static_cast<uint32_t>(channels), "channels changed");
            digital += static_cast<uint32_t>(channels);
        }
    }
    check(digitalLines(board) == digital, "digital lines miscounted");

    Place place[kPortBits];
    defaultLayout(board, place);
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const Place &bit : place) {
        if (!bit.present)
            continue;
        check(bit.subdevice < board.count, "a bit on a subdevice the board lacks");
        check(bit.channel < board.subdevice[bit.subdevice].channels, "a bit on a channel the board lacks");
        check(seen.insert({bit.subdevice, bit.channel}).second, "a channel on two bits");
    }
    const uint64_t inputs = linesOf(board, Kind::Input);
    const uint64_t outputs = linesOf(board, Kind::Output);
    if (inputs > 0 && outputs > 0) {
        check(filled(place, 0, 16) == (inputs < 16 ? inputs : 16), "inputs do not fill A and B");
        check(filled(place, 16, 32) == (outputs < 16 ? outputs : 16), "outputs do not fill C and D");
        for (uint32_t bit = 0; bit < kPortBits; ++bit) {
            if (place[bit].present)
                check(board.subdevice[place[bit].subdevice].kind == (bit < 16 ? Kind::Input : Kind::Output),
                      "an input on C or D, or an output on A or B");
        }
    } else {
        check(filled(place, 0, 32) == (digital < 32 ? digital : 32), "the lines do not fill A0 on");
        for (uint32_t bit = 0; bit < kPortBits; ++bit) {
            Place line{};
            if (place[bit].present)
                check(lineAt(board, bit, &line) && line.subdevice == place[bit].subdevice &&
                          line.channel == place[bit].channel,
                      "bit n is not the n-th digital line");
        }
    }

    // A map's lines: each one the board has, none past them.
    while (!in.done()) {
        const uint64_t line = in.take<uint64_t>() % (digital + 2);
        Place found{};
        const bool there = lineAt(board, line, &found);
        check(there == (line < digital), "a line found past the board's, or missed within");
        if (there)
            check(found.subdevice < board.count && found.channel < board.subdevice[found.subdevice].channels,
                  "a line on a channel the board lacks");
    }
    return 0;
}
