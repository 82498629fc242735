// Fuzzes the device-free parts of the FTDI libgpio (ftdi/plan.h) with any
// arguments: the write plans with any latch, the parsing of any bulk read,
// the order of any two locations, the chip table with any IDs.
//
// Each input is a sequence of ops; a byte past the end reads as 0.
//   op % 4   0 a write: engine byte, latch (levels, outputs, known), mask,
//              levels; then a second write from the first's result
//            1 a reply: packet-size byte (0 means 512), length byte, then
//              that many bytes
//            2 two locations: bus, depth, 7 path bytes each
//            3 a chip: vendor, product and release words
// A finding prints the rule that broke and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plan.h"
#include "reader.h"

namespace gpio::ftdi
{
namespace
{

[[noreturn]] void broke(const char *rule)
{
    std::fprintf(stderr, "ftdi_fuzz: %s\n", rule);
    std::abort();
}

void check(bool ok, const char *rule)
{
    if (!ok)
        broke(rule);
}

Latch takeLatch(Reader &in)
{
    Latch latch{};
    latch.levels = in.byte();
    latch.outputs = in.byte();
    latch.known = (in.byte() & 1U) != 0;
    return latch;
}

void checkWrite(const Latch &before, uint8_t mask, uint8_t levels, Engine engine, Latch *after)
{
    const WritePlan plan = planWrite(before, mask, levels, engine);
    check((plan.after.levels & mask) == (levels & mask), "a write drives its levels on its lines");
    check((plan.after.levels & ~mask) == (before.levels & ~mask), "a write keeps the latch of other lines");
    check(plan.after.outputs == (before.outputs | mask), "a write makes its lines outputs, and only them");
    check(plan.after.known, "after a write the latch is known");
    if (engine == Engine::kMpsse) {
        check(plan.sendLevels && !plan.sendDirection, "an MPSSE write is one command");
        uint8_t command[kSetSize];
        mpsseSet((mask & 1U) != 0, plan.after, command);
        check(command[1] == plan.after.levels && command[2] == plan.after.outputs,
              "the command carries both bytes");
    } else {
        check(plan.sendDirection == (plan.after.outputs != before.outputs),
              "the direction goes only when it changes");
        check(plan.sendLevels || plan.sendDirection, "a write sends something");
        check(plan.sendLevels || (before.known && before.levels == plan.after.levels),
              "levels are left out only where the chip holds them already");
    }
    *after = plan.after;
}

void fuzzReply(Reader &in)
{
    const size_t packet = in.byte();
    const size_t length = in.byte();
    std::vector<uint8_t> data(length);
    for (uint8_t &b : data)
        b = in.byte();
    uint8_t value = 0xEE;
    const size_t size = packet == 0 ? 512 : packet;
    const Reply reply = parseReply(data.data(), data.size(), size, &value);
    // What the chip said, counted here the plain way.
    size_t payload = 0;
    bool torn = size <= kStatusBytes;
    uint8_t first = 0;
    for (size_t start = 0; start < length && !torn; start += size) {
        const size_t end = start + size < length ? start + size : length;
        torn = end - start < kStatusBytes;
        for (size_t i = start + kStatusBytes; i < end && !torn; ++i, ++payload) {
            if (payload == 0)
                first = data[i];
        }
    }
    if (torn) {
        check(reply == Reply::kBad, "a torn packet is bad");
    } else if (payload == 0) {
        check(reply == Reply::kEmpty, "status bytes alone mean no answer yet");
    } else if (payload == 1) {
        check(reply == Reply::kValue && value == first, "one byte is the answer");
    } else {
        check(reply == Reply::kBad, "more than one byte is bad");
    }
    if (reply != Reply::kValue)
        check(value == 0xEE, "no value is written unless there is one");
}

Location takeLocation(Reader &in)
{
    Location location{};
    location.bus = in.byte();
    location.depth = static_cast<uint8_t>(in.byte() % (kMaxDepth + 1));
    for (uint8_t &port : location.path)
        port = in.byte();
    // Past the depth there is no port: the library never fills one in.
    for (size_t i = location.depth; i < kMaxDepth; ++i)
        location.path[i] = 0;
    return location;
}

void fuzzOrder(Reader &in)
{
    const Location a = takeLocation(in);
    const Location b = takeLocation(in);
    check(!comesBefore(a, a), "nothing comes before itself");
    check(!(comesBefore(a, b) && comesBefore(b, a)), "two locations are in one order only");
    const bool same = a.bus == b.bus && a.depth == b.depth && std::memcmp(a.path, b.path, kMaxDepth) == 0;
    check(same || comesBefore(a, b) || comesBefore(b, a), "two places are never equal in the order");
}

void fuzzChip(Reader &in)
{
    const auto vendor = in.take<uint16_t>();
    const auto product = in.take<uint16_t>();
    const auto release = in.take<uint16_t>();
    const ChipModel *chip = findChip(vendor, product, release);
    if (chip == nullptr)
        return;
    check(vendor == kVendor && chip->product == product && chip->release == release,
          "the chip found is the one asked for");
    for (char port = 'A'; port <= 'D'; ++port) {
        const PortPins &pins = portPins(*chip, port);
        check(!pins.present || pins.channel < chip->channels, "a port's channel is on the chip");
        check(!pins.high || chip->engine == Engine::kMpsse, "only the MPSSE drives a high byte");
    }
}

void fuzzOps(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    for (int ops = 0; !in.done() && ops < 256; ++ops) {
        switch (in.byte() % 4) {
        case 0: {
            const Engine engine = (in.byte() & 1U) != 0 ? Engine::kMpsse : Engine::kBitBang;
            const Latch before = takeLatch(in);
            const uint8_t mask = in.byte();
            const uint8_t levels = in.byte();
            Latch after{};
            checkWrite(before, mask, levels, engine, &after);
            // Read in order: a function's arguments are evaluated in no
            // set order, and an input must decode alike on every compiler.
            const uint8_t nextMask = in.byte();
            const uint8_t nextLevels = in.byte();
            Latch again{};
            checkWrite(after, nextMask, nextLevels, engine, &again);
            break;
        }
        case 1:
            fuzzReply(in);
            break;
        case 2:
            fuzzOrder(in);
            break;
        default:
            fuzzChip(in);
            break;
        }
    }
}

} // namespace
} // namespace gpio::ftdi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gpio::ftdi::fuzzOps(data, size);
    return 0;
}
