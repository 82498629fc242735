// dll-convention - says which gpio-exerciser.exe a Windows gpio.dll needs,
// from the file alone, without loading or running it (docs/windows.md):
//
//   machine: i386 (32-bit): needs the 32-bit gpio-exerciser.exe (win32)
//   names: plain (GPIO_Output): the exe of the zip imports them
//   GPIO_BitReset  cdecl    ret: leaves its arguments to the caller
//   ...
//   GPIO_Output  missing
//
// The machine decides the exe: Windows loads a DLL only into a process of
// its own machine. On i386 the names decide whether the zip's exe can bind
// them or one built with GPIO_DLL_NAMES must, and each export's calling
// convention is read from its code: walked from its entry to its first
// ret, "ret N" is stdcall, a plain ret cdecl. x86-64 has one convention.
// Each of the eight functions that the DLL lacks is named last.
//
// Exit status: 0 the DLL has all eight under one naming, 1 it lacks one,
// mixes namings or is of another machine, 2 a wrong command line, a file
// that is no whole DLL, or output that could not be written.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpio_entries.h"
#include "pe.h"
#include "x86.h"

namespace gpio::dll
{
namespace
{

const char kProgram[] = "dll-convention";
// How far from its entry an export's ret is looked for.
constexpr uint32_t kCodeReach = 65536;
// IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kCodeSection = 0x20 | 0x20000000;

void usage(FILE *to)
{
    fprintf(to,
            "Usage: %s [OPTION]... DLL\n"
            "Say which gpio-exerciser.exe a Windows gpio.dll needs: its machine, the names\n"
            "it exports the eight functions under, each export's calling convention on\n"
            "i386, and each of the eight functions it lacks. Nothing in it is run.\n"
            "\n"
            "Options:\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n"
            "  --             what follows is the DLL, even if it starts with '-'\n"
            "\n"
            "Exit status: 0 the DLL has all eight functions under one naming, 1 it lacks\n"
            "one, mixes namings or is of another machine than i386 and x86-64, 2 a wrong\n"
            "command line, a file that is no whole DLL, or output that could not be\n"
            "written.\n",
            kProgram);
}

int wrongUsage(const char *what, const char *argument)
{
    fprintf(stderr, "%s: %s '%s'\nTry '%s --help'.\n", kProgram, what, argument, kProgram);
    return 2;
}

// A name from the command line or from a file, with what would move the
// cursor or colour a terminal shown as '?'.
std::string shown(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = '?';
    }
    return out;
}

// The line of one i386 export: what its first ret says.
std::string conventionOf(File &file, const Dll &dll, const Export &entry, const std::set<uint32_t> &starts)
{
    if (entry.forwarded)
        return "unknown  forwarded to another DLL";
    uint64_t offset = 0;
    uint64_t available = 0;
    const Section *section = nullptr;
    if (!fileOffset(dll, entry.address, 1, &offset, &available, &section))
        return "unknown  no ret found";
    if ((section->characteristics & kCodeSection) == 0)
        return "unknown  not in the DLL's code";
    // The walk stops at the next export, so no byte past it is needed; an
    // instruction that starts within reach may end past it.
    uint64_t wanted = uint64_t{kCodeReach} + 15;
    auto next = starts.upper_bound(entry.address);
    if (next != starts.end() && uint64_t{*next} - entry.address + 15 < wanted)
        wanted = uint64_t{*next} - entry.address + 15;
    std::vector<uint8_t> code(static_cast<size_t>(available < wanted ? available : wanted));
    if (!file.read(offset, code.data(), code.size()))
        return "unknown  no ret found";
    size_t at = 0;
    while (at < code.size() && at < kCodeReach) {
        if (at != 0 && starts.count(static_cast<uint32_t>(entry.address + at)) != 0)
            return "unknown  no ret before the next export";
        Instruction instruction = decodeI386(code.data() + at, code.size() - at);
        switch (instruction.kind) {
        case Instruction::kRet:
            return "cdecl    ret: leaves its arguments to the caller";
        case Instruction::kRetPop: {
            char line[80];
            snprintf(line, sizeof line, "stdcall  ret $0x%x: removes %u bytes of arguments", instruction.pops,
                     instruction.pops);
            return line;
        }
        case Instruction::kUnreadable: {
            char line[80];
            snprintf(line, sizeof line, "unknown  an instruction it cannot read at +0x%x",
                     static_cast<unsigned>(at));
            return line;
        }
        case Instruction::kCutShort:
            return "unknown  no ret found";
        case Instruction::kOther:
            at += instruction.length;
            break;
        }
    }
    return "unknown  no ret found";
}

enum Naming { kPlain, kDecorated, kDecoratedMs, kNamings };

// The name under which a DLL of that naming exports one of the eight.
std::string exportName(const entries::Named &entry, Naming naming)
{
    std::string name = entry.name;
    if (naming == kPlain)
        return name;
    name += "@" + std::to_string(entry.stdcallBytes);
    return naming == kDecoratedMs ? "_" + name : name;
}

// The eight names sorted, as the exe's import table lists them.
std::vector<const entries::Named *> sortedEntries()
{
    std::vector<const entries::Named *> sorted;
    for (const entries::Named &entry : entries::kEntries)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const entries::Named *a, const entries::Named *b) { return strcmp(a->name, b->name) < 0; });
    return sorted;
}

// The report on standard output; the exit status.
int report(File &file, const Dll &dll)
{
    if (dll.machine != kMachineI386 && dll.machine != kMachineX8664) {
        printf("machine: 0x%04x: neither i386 nor x86-64, so no gpio-exerciser.exe can load it\n",
               dll.machine);
        return 1;
    }
    std::set<std::string> exported;
    for (const Export &entry : dll.exports)
        exported.insert(entry.name);
    std::vector<const entries::Named *> eight = sortedEntries();
    // Which naming each of the eight is found under; x86-64 names are never
    // decorated.
    std::vector<std::string> missing;
    bool used[kNamings] = {};
    for (const entries::Named *entry : eight) {
        bool found = false;
        for (int naming = kPlain; naming < kNamings && !found; ++naming) {
            if (naming != kPlain && dll.machine != kMachineI386)
                break;
            if (exported.count(exportName(*entry, static_cast<Naming>(naming))) != 0) {
                found = true;
                used[naming] = true;
            }
        }
        if (!found)
            missing.emplace_back(entry->name);
    }
    int namings = static_cast<int>(used[kPlain]) + static_cast<int>(used[kDecorated]) +
                  static_cast<int>(used[kDecoratedMs]);

    if (dll.machine == kMachineX8664) {
        printf("machine: x86-64 (64-bit): needs the 64-bit gpio-exerciser.exe (win64)\n"
               "convention: x86-64 has one, so only the names matter\n");
        for (const entries::Named *entry : eight) {
            bool lacks = std::find(missing.begin(), missing.end(), entry->name) != missing.end();
            printf("%s  %s\n", entry->name, lacks ? "missing" : "exported");
        }
        return missing.empty() ? 0 : 1;
    }

    printf("machine: i386 (32-bit): needs the 32-bit gpio-exerciser.exe (win32)\n");
    if (namings == 0)
        printf("names: none of the eight\n");
    else if (namings > 1) {
        std::string which;
        const char *const words[kNamings] = {"plain", "decorated", "decorated-ms"};
        for (int naming = kPlain; naming < kNamings; ++naming) {
            if (used[naming])
                which += (which.empty() ? "" : ", ") + std::string(words[naming]);
        }
        printf("names: mixed (%s): no one exe imports them all\n", which.c_str());
    } else if (used[kPlain])
        printf("names: plain (GPIO_Output): the exe of the zip imports them\n");
    else
        printf(
            "names: decorated (%sGPIO_Output@12): needs an exe built with GPIO_DLL_NAMES=%s, not the zip's\n",
            used[kDecoratedMs] ? "_" : "", used[kDecoratedMs] ? "decorated-ms" : "decorated");
    std::set<uint32_t> starts;
    for (const Export &entry : dll.exports) {
        if (!entry.forwarded)
            starts.insert(entry.address);
    }
    // Exports that share an address share its verdict: each address's code
    // is read once, however many names a file gives it.
    std::map<uint32_t, std::string> verdicts;
    for (const Export &entry : dll.exports) {
        if (entry.forwarded) {
            printf("%s  %s\n", shown(entry.name).c_str(), conventionOf(file, dll, entry, starts).c_str());
            continue;
        }
        auto known = verdicts.find(entry.address);
        if (known == verdicts.end())
            known = verdicts.emplace(entry.address, conventionOf(file, dll, entry, starts)).first;
        printf("%s  %s\n", shown(entry.name).c_str(), known->second.c_str());
    }
    for (const std::string &name : missing)
        printf("%s  missing\n", name.c_str());
    return missing.empty() && namings == 1 ? 0 : 1;
}

// The result, unless the output could not all be written (a full disk, a
// closed pipe): a report cut short is no verdict.
int flushed(int result)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write the output: %s\n", kProgram, strerror(errno));
        return 2;
    }
    return result;
}

int check(const char *path)
{
    std::string name = shown(path);
    File file;
    switch (file.open(path)) {
    case File::kOpened:
        break;
    case File::kCannotRead:
        fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, name.c_str(), strerror(errno));
        return 2;
    case File::kNotRegular:
        fprintf(stderr, "%s: %s is not a regular file\n", kProgram, name.c_str());
        return 2;
    }
    Dll dll;
    const char *refused = nullptr;
    errno = 0;
    switch (readDll(file, &dll)) {
    case Verdict::kDll:
        break;
    case Verdict::kNotPe:
        refused = "is not a Windows DLL";
        break;
    case Verdict::kProgram:
        refused = "is a program, not a DLL";
        break;
    case Verdict::kCutShort:
        refused = "is cut short, not a whole Windows DLL";
        break;
    case Verdict::kDamaged:
        refused = "is damaged: its exports point outside the file";
        break;
    case Verdict::kNamesOverlap:
        refused = "is damaged: its export names overlap, as no real DLL's do";
        break;
    case Verdict::kReadFailed:
        // A read that came back short without an error: the file shrank.
        fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, name.c_str(),
                errno != 0 ? strerror(errno) : "it changed while it was read");
        return 2;
    }
    if (refused != nullptr) {
        fprintf(stderr, "%s: %s %s\n", kProgram, name.c_str(), refused);
        return 2;
    }
    const int result = report(file, dll);
    // The exports' code is read as the report goes: a read that failed
    // there makes the report no verdict.
    if (file.failed()) {
        fflush(stdout);
        fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, name.c_str(),
                errno != 0 ? strerror(errno) : "it changed while it was read");
        return 2;
    }
    return flushed(result);
}

int run(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader that has gone is output that could not be written: told,
    // not the program ended by the signal without a word.
    signal(SIGPIPE, SIG_IGN);
#endif
    const char *path = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (options && strcmp(word, "--") == 0) {
            options = false;
            continue;
        }
        if (options && (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)) {
            usage(stdout);
            return flushed(0);
        }
        if (options && strcmp(word, "--version") == 0) {
            printf("%s %s\n", kProgram, GPIO_VERSION);
            return flushed(0);
        }
        if (options && word[0] == '-' && word[1] != '\0')
            return wrongUsage("unknown option", shown(word).c_str());
        if (path != nullptr)
            return wrongUsage("one DLL at a time, one too many:", shown(word).c_str());
        path = word;
    }
    if (path == nullptr) {
        usage(stderr);
        return 2;
    }
    return check(path);
}

} // namespace
} // namespace gpio::dll

int main(int argc, char **argv)
{
    return gpio::dll::run(argc, argv);
}
