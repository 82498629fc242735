// The lines a port map names, on a system's chips: see resolve.h.
#include "resolve.h"

#include <stdio.h>
#include <string.h>

#include "gpio_status.h"
#include "status.h"

namespace gpio::chardev
{

// Turns one map interface into chip indexes and line offsets, in three passes over its 32 bits:
// entries that name a chip, entries that name a line, then a search for two bits on one line. The
// passes share the Resolved table and a Faults collector that keeps the fault standing earliest in
// the text, so the answer doesn't depend on which pass met it. A line name that cannot be read is
// the exception and ends the work at once. The caller gets the whole table or, after a failure, a
// zeroed one.
const Words kChipWords = {"chip", "GPIO", "gpiochipN", ""};

namespace
{

const Words &wordsOf(const System &system)
{
    return system.words != nullptr ? *system.words : kChipWords;
}

const char *reasonOf(const ChipInfo &chip)
{
    return chip.reason != nullptr ? chip.reason : statusText(chip.status);
}

// The first chip that could not be read and may hold what was not found,
// or system.count.
uint32_t firstUnreadable(const System &system)
{
    uint32_t i = 0;
    // A chip with a reason is passed over although its status is a fault. The result may equal
    // system.count, so compare it before using it as an index.
    while (i < system.count && (system.chip[i].status == GPIO_OK || system.chip[i].reason != nullptr))
        ++i;
    return i;
}

// Why nothing was found: a chip that could not be read may hold it (its
// status, then), or chips past those listed, which the message tells.
// what is "chip" or "line", then how it was looked for.
uint32_t notFound(const System &system, const MapEntry &entry, const char *what, const char *how,
                  MapError *error)
{
    const Words &words = wordsOf(system);
    char unseen[64] = "";
    if (system.unseen > 0)
        snprintf(unseen, sizeof unseen, " (%u %ss past the lowest %u are not looked at)", system.unseen,
                 words.chip, kMaxChips);
    const char *noName = entry.byLineName ? words.noName : "";
    const uint32_t unreadable = firstUnreadable(system);
    // Every chip that counts was read, so the name is truly absent and the map is at fault.
    if (unreadable == system.count)
        return mapFault(error, entry.target, "no %s %s %s '%s'%s%s", words.kind, what, how, entry.name,
                        noName, unseen);
    const ChipInfo &chip = system.chip[unreadable];
    // The GPIO_ERR_BAD_MAP that mapFault answers is dropped here: the name may be on the unread
    // chip, so the caller gets that chip's status.
    mapFault(error, entry.target, "no %s %s '%s' on the %ss that could be read; %s could not: %s%s%s", what,
             how, entry.name, words.chip, chip.name, reasonOf(chip), noName, unseen);
    return chip.status;
}

// Chips are named by device name first; a label counts only if no chip
// has that device name.
uint32_t findChip(const System &system, const MapEntry &entry, uint32_t *index, MapError *error)
{
    for (uint32_t i = 0; i < system.count; ++i) {
        const ChipInfo &chip = system.chip[i];
        if (strcmp(chip.name, entry.name) != 0)
            continue;
        // A match by device name ends the search even if the chip is unreadable; going on to the
        // labels could pick a different chip.
        if (chip.status != GPIO_OK) {
            mapFault(error, entry.target, "%s could not be read: %s", chip.name, reasonOf(chip));
            return chip.status;
        }
        *index = i;
        return GPIO_OK;
    }
    uint32_t found = 0;
    for (uint32_t i = 0; i < system.count; ++i) {
        const ChipInfo &chip = system.chip[i];
        if (chip.status != GPIO_OK || strcmp(chip.label, entry.name) != 0)
            continue;
        // Tests the count before this match: the first match passes and sets *index, the second
        // finds *index still at the first, so the message can name both chips.
        if (found++ > 0)
            return mapFault(error, entry.target, "two %ss are labelled '%s' (%s and %s): name one as %s",
                            wordsOf(system).chip, entry.name, system.chip[*index].name, chip.name,
                            wordsOf(system).numbered);
        *index = i;
    }
    if (found > 0)
        return GPIO_OK;
    return notFound(system, entry, wordsOf(system).chip, "is named or labelled", error);
}

bool before(Where a, Where b)
{
    // A strict order: neither of two equal places is before the other, and Where{0, 0} comes
    // before any place in the text.
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The fault earliest in the text is the one reported.
struct Faults {
    bool any;
    uint32_t status;
    MapError first;

    void add(uint32_t status, const MapError &fault)
    {
        // Being strict, this keeps the fault added first when two stand at the same place.
        if (!any || before(fault.at, first.at)) {
            any = true;
            this->status = status;
            // Copies the whole message, because callers pass a local that ends with their loop
            // step.
            first = fault;
        }
    }
};

// Finds the lines named by their own names, with one pass over every line
// of every chip.
uint32_t findNamedLines(const MapInterface &interface, const System &system, Resolved *resolved,
                        Faults *faults, MapError *error)
{
    uint32_t named = 0;
    uint32_t matches[kMapBits] = {};
    Target other[kMapBits] = {};
    for (const MapEntry &entry : interface.bit)
        named += entry.mapped && entry.byLineName ? 1 : 0;
    // With no entry by line name, lineName is never called, which spares one question for each
    // line.
    if (named == 0)
        return GPIO_OK;
    for (uint32_t chip = 0; chip < system.count; ++chip) {
        // A name that may be on a skipped chip is not lost: notFound answers with that chip's
        // status if no other chip has it.
        if (system.chip[chip].status != GPIO_OK)
            continue;
        for (uint32_t offset = 0; offset < system.chip[chip].lines; ++offset) {
            char name[kNameSize] = {};
            const uint32_t status = system.lineName(system.context, chip, offset, name);
            if (status != GPIO_OK) {
                mapFault(error, Where{0, 0}, "cannot read the line names of %s", system.chip[chip].name);
                // A partial scan could prove a name neither absent nor unique, so the search stops
                // and writes *error directly, past the faults collected so far.
                return status;
            }
            // strcmp below needs a terminator, and the reader may have filled all 32 bytes.
            name[kNameSize - 1] = '\0';
            // No break after a match: two bits may name the same line, and both must resolve for
            // resolveInterface to report it.
            for (uint32_t bit = 0; bit < kMapBits; ++bit) {
                const MapEntry &entry = interface.bit[bit];
                if (!entry.mapped || !entry.byLineName || strcmp(entry.name, name) != 0)
                    continue;
                // The count rises before the else branch looks at it: match one finds 0 and fills
                // resolved, match two sees 2 and fills other, match three only makes the count 3.
                if (matches[bit]++ == 0)
                    resolved->bit[bit] = Target{true, chip, offset};
                else if (matches[bit] == 2)
                    other[bit] = Target{true, chip, offset};
            }
        }
    }
    for (uint32_t bit = 0; bit < kMapBits; ++bit) {
        const MapEntry &entry = interface.bit[bit];
        if (!entry.mapped || !entry.byLineName)
            continue;
        MapError fault;
        if (matches[bit] == 0) {
            // add takes fault by reference, so it reads the message that notFound has written by
            // then, though both are arguments of one call.
            faults->add(notFound(system, entry, "line", "is named", &fault), fault);
        } else if (matches[bit] > 1) {
            const Target &one = resolved->bit[bit];
            faults->add(mapFault(&fault, entry.target,
                                 "two lines are named '%s' (%s %u and %s %u): name a chip and "
                                 "its line instead",
                                 entry.name, system.chip[one.chip].name, one.offset,
                                 system.chip[other[bit].chip].name, other[bit].offset),
                        fault);
            // Cleared after the message has used it, so that two bits with the same ambiguous name
            // are not also reported as sharing a line.
            resolved->bit[bit] = Target{};
        }
    }
    return GPIO_OK;
}

} // namespace

uint32_t resolveInterface(const MapInterface &interface, const System &system, Resolved *resolved,
                          MapError *error)
{
    memset(resolved, 0, sizeof *resolved);
    memset(error, 0, sizeof *error);
    Faults faults{};
    for (uint32_t bit = 0; bit < kMapBits; ++bit) {
        const MapEntry &entry = interface.bit[bit];
        if (!entry.mapped || entry.byLineName)
            continue;
        MapError fault;
        uint32_t chip = 0;
        const uint32_t status = findChip(system, entry, &chip, &fault);
        if (status != GPIO_OK) {
            // Goes on to the next bit, since a later bit can be written earlier in the text.
            faults.add(status, fault);
            continue;
        }
        const ChipInfo &info = system.chip[chip];
        // Kept apart from the range check, whose message prints lines - 1: for 0 lines that would
        // wrap to 4294967295.
        if (info.lines == 0) {
            faults.add(mapFault(&fault, entry.target, "%s (%s) has no lines", info.name, info.label), fault);
            continue;
        }
        // A chip with 8 lines takes offsets 0 to 7, so 8 is refused.
        if (entry.offset >= info.lines) {
            faults.add(mapFault(&fault, entry.target, "%s (%s) has %u lines, 0 to %u: no line %u", info.name,
                                info.label, info.lines, info.lines - 1, entry.offset),
                       fault);
            continue;
        }
        resolved->bit[bit] = Target{true, chip, entry.offset};
    }
    const uint32_t status = findNamedLines(interface, system, resolved, &faults, error);
    if (status != GPIO_OK) {
        memset(resolved, 0, sizeof *resolved);
        return status;
    }
    // One line, one bit: the kernel takes a line once in a request.
    for (uint32_t bit = 0; bit < kMapBits; ++bit) {
        const Target &target = resolved->bit[bit];
        for (uint32_t earlier = 0; target.mapped && earlier < kMapBits; ++earlier) {
            const Target &other = resolved->bit[earlier];
            const MapEntry &entry = interface.bit[bit];
            const MapEntry &first = interface.bit[earlier];
            if (earlier == bit || !other.mapped || other.chip != target.chip ||
                other.offset != target.offset || !before(first.key, entry.key))
                continue;
            char label[3];
            bitName(earlier, label);
            MapError fault;
            faults.add(mapFault(&fault, entry.target, "%s line %u is %s already, at line %u",
                                system.chip[target.chip].name, target.offset, label, first.key.line),
                       fault);
        }
    }
    if (!faults.any)
        return GPIO_OK;
    *error = faults.first;
    // Bits that did resolve are wiped too, so no caller can act on half an interface.
    memset(resolved, 0, sizeof *resolved);
    return faults.status;
}

} // namespace gpio::chardev
