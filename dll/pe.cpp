// pe.cpp - see pe.h. Offsets are those of the PE format: "MZ" at 0, at
// 0x3c the offset of "PE\0\0", the COFF header after it, then the optional
// header and the section table. All arithmetic on what the file says is
// done in 64 bits, where no 32-bit field can overflow it.
#include "pe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <limits>

namespace gpio::dll
{

File::~File()
{
    if (file_ != nullptr)
        fclose(file_);
}

File::Opened File::open(const char *path)
{
#ifdef _WIN32
    // No FIFOs to wait on here; a device or a folder fails fstat's test.
    file_ = fopen(path, "rb");
    if (file_ == nullptr)
        return kCannotRead;
    struct _stati64 status {
    };
    if (_fstati64(_fileno(file_), &status) != 0)
        return kCannotRead;
    if ((status.st_mode & _S_IFMT) != _S_IFREG)
        return kNotRegular;
#else
    // Without O_NONBLOCK a FIFO would wait here for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return kCannotRead;
    struct stat status {
    };
    if (fstat(fd, &status) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return kCannotRead;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return kNotRegular;
    }
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
        close(fd);
        return kCannotRead;
    }
#endif
    size_ = status.st_size < 0 ? 0 : static_cast<uint64_t>(status.st_size);
    return kOpened;
}

bool File::read(uint64_t offset, void *to, size_t count)
{
    if (offset > size_ || count > size_ - offset)
        return false;
#ifdef _WIN32
    if (offset > static_cast<uint64_t>(std::numeric_limits<__int64>::max()) ||
        _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) != 0) {
#else
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
#endif
        failed_ = true;
        return false;
    }
    if (fread(to, 1, count, file_) != count) {
        failed_ = true;
        return false;
    }
    return true;
}

namespace
{

// The PE format's own limit; the loader refuses a file that claims more.
constexpr uint32_t kMaxSections = 96;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kPe32 = 0x10b;
constexpr uint16_t kPe32Plus = 0x20b;
constexpr size_t kSectionSize = 40;
constexpr size_t kExportDirectorySize = 40;

uint32_t little(const uint8_t *bytes, size_t count)
{
    uint32_t value = 0;
    while (count-- > 0)
        value = value << 8 | bytes[count];
    return value;
}

bool number(File &file, uint64_t offset, size_t count, uint32_t *value)
{
    uint8_t bytes[4] = {};
    if (count > sizeof bytes || !file.read(offset, bytes, count))
        return false;
    *value = little(bytes, count);
    return true;
}

// A number of the loaded image, from the section bytes that hold it.
bool imageNumber(File &file, const Dll &dll, uint64_t address, size_t count, uint32_t *value)
{
    uint64_t offset = 0;
    return address <= UINT32_MAX && fileOffset(dll, static_cast<uint32_t>(address), count, &offset) &&
           number(file, offset, count, value);
}

// A name of the export table: its bytes up to the NUL, which must come
// before the end of its section's bytes and within `budget` bytes (else
// *overBudget).
bool imageName(File &file, const Dll &dll, uint32_t address, uint64_t budget, std::string *name,
               bool *overBudget)
{
    uint64_t offset = 0;
    uint64_t available = 0;
    if (!fileOffset(dll, address, 1, &offset, &available))
        return false;
    if (available > budget) {
        available = budget;
        *overBudget = true;
    }
    name->clear();
    char chunk[256];
    while (available > 0) {
        size_t count = available < sizeof chunk ? static_cast<size_t>(available) : sizeof chunk;
        if (!file.read(offset, chunk, count))
            return false;
        for (size_t i = 0; i < count; ++i) {
            if (chunk[i] == '\0')
                return true;
            name->push_back(chunk[i]);
        }
        offset += count;
        available -= count;
    }
    return false;
}

Verdict readExports(File &file, Dll *dll, uint32_t directory, uint32_t directorySize)
{
    uint32_t functions = 0;
    uint32_t names = 0;
    uint32_t functionTable = 0;
    uint32_t nameTable = 0;
    uint32_t ordinalTable = 0;
    uint64_t at = 0;
    if (!fileOffset(*dll, directory, kExportDirectorySize, &at) || !number(file, at + 20, 4, &functions) ||
        !number(file, at + 24, 4, &names) || !number(file, at + 28, 4, &functionTable) ||
        !number(file, at + 32, 4, &nameTable) || !number(file, at + 36, 4, &ordinalTable))
        return Verdict::kDamaged;
    // Whole tables in the file first: a count the file cannot hold is a
    // lie, not a reason to read on for billions of entries.
    uint64_t offset = 0;
    if (names > 0 && (!fileOffset(*dll, nameTable, uint64_t{names} * 4, &offset) ||
                      !fileOffset(*dll, ordinalTable, uint64_t{names} * 2, &offset)))
        return Verdict::kDamaged;
    // Each name is stored once in a real DLL, so all of them together fit
    // in the file: table entries that all point at one long name are a
    // file made to take the reader's memory and time, not a DLL.
    uint64_t nameBudget = file.size();
    for (uint32_t i = 0; i < names; ++i) {
        Export entry{};
        uint32_t nameAddress = 0;
        uint32_t index = 0;
        bool overBudget = false;
        if (!imageNumber(file, *dll, uint64_t{nameTable} + uint64_t{i} * 4, 4, &nameAddress) ||
            !imageNumber(file, *dll, uint64_t{ordinalTable} + uint64_t{i} * 2, 2, &index) ||
            index >= functions ||
            !imageNumber(file, *dll, uint64_t{functionTable} + uint64_t{index} * 4, 4, &entry.address) ||
            !imageName(file, *dll, nameAddress, nameBudget, &entry.name, &overBudget))
            return file.failed() ? Verdict::kReadFailed
                   : overBudget  ? Verdict::kNamesOverlap
                                 : Verdict::kDamaged;
        nameBudget -= entry.name.size() + 1;
        // An address inside the export directory is the text of a forward
        // ("OTHER.Function"), not code.
        entry.forwarded = entry.address >= directory && entry.address - directory < directorySize;
        dll->exports.push_back(std::move(entry));
    }
    return Verdict::kDll;
}

} // namespace

bool fileOffset(const Dll &dll, uint32_t address, uint64_t count, uint64_t *offset, uint64_t *available,
                const Section **section)
{
    for (const Section &candidate : dll.sections) {
        if (address < candidate.address)
            continue;
        uint64_t into = uint64_t{address} - candidate.address;
        if (into >= candidate.rawSize || count > candidate.rawSize - into)
            continue;
        *offset = uint64_t{candidate.rawOffset} + into;
        if (available != nullptr)
            *available = candidate.rawSize - into;
        if (section != nullptr)
            *section = &candidate;
        return true;
    }
    return false;
}

Verdict readDll(File &file, Dll *dll)
{
    uint32_t magic = 0;
    uint32_t pe = 0;
    uint32_t signature = 0;
    if (!number(file, 0, 2, &magic) || magic != 0x5a4d || !number(file, 0x3c, 4, &pe) ||
        !number(file, pe, 4, &signature) || signature != 0x4550)
        return file.failed() ? Verdict::kReadFailed : Verdict::kNotPe;
    uint64_t coff = uint64_t{pe} + 4;
    uint32_t machine = 0;
    uint32_t sections = 0;
    uint32_t optionalSize = 0;
    uint32_t characteristics = 0;
    if (!number(file, coff, 2, &machine) || !number(file, coff + 2, 2, &sections) ||
        !number(file, coff + 16, 2, &optionalSize) || !number(file, coff + 18, 2, &characteristics))
        return file.failed() ? Verdict::kReadFailed : Verdict::kCutShort;
    if ((characteristics & kFileDll) == 0)
        return Verdict::kProgram;
    if (sections > kMaxSections)
        return Verdict::kNotPe;
    dll->machine = static_cast<uint16_t>(machine);

    // Each section's bytes must all be there: a file cut short (a download
    // that stopped, say) is no whole DLL, whatever its headers say.
    uint64_t optional = coff + 20;
    uint64_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sections; ++i) {
        uint8_t entry[kSectionSize];
        if (!file.read(table + uint64_t{i} * kSectionSize, entry, sizeof entry))
            return file.failed() ? Verdict::kReadFailed : Verdict::kCutShort;
        Section section{little(entry + 12, 4), little(entry + 16, 4), little(entry + 20, 4),
                        little(entry + 36, 4)};
        if (uint64_t{section.rawOffset} + section.rawSize > file.size())
            return Verdict::kCutShort;
        dll->sections.push_back(section);
    }
    if (table > file.size()) // the optional header itself, with no section after it
        return Verdict::kCutShort;
    if (machine != kMachineI386 && machine != kMachineX8664)
        return Verdict::kDll;

    // The export directory is the first of the data directories, which
    // follow the fixed fields: 96 bytes of them in PE32, 112 in PE32+.
    uint32_t format = 0;
    if (optionalSize < 2 || !number(file, optional, 2, &format))
        return Verdict::kNotPe;
    bool wide = machine == kMachineX8664;
    if (format != (wide ? kPe32Plus : kPe32))
        return Verdict::kNotPe;
    uint32_t fixed = wide ? 112 : 96;
    uint32_t directories = 0;
    if (optionalSize < fixed || !number(file, optional + fixed - 4, 4, &directories))
        return Verdict::kNotPe;
    if (directories == 0 || optionalSize < fixed + 8)
        return Verdict::kDll;
    uint32_t exports = 0;
    uint32_t exportsSize = 0;
    if (!number(file, optional + fixed, 4, &exports) || !number(file, optional + fixed + 4, 4, &exportsSize))
        return file.failed() ? Verdict::kReadFailed : Verdict::kCutShort;
    if (exports == 0)
        return Verdict::kDll;
    return readExports(file, dll, exports, exportsSize);
}

} // namespace gpio::dll
