// pe.h - what dll-convention reads from a Windows DLL: its machine, its
// sections and its exports, from the file's headers alone. Every offset and
// size a header gives is checked against the file before it is used.
#ifndef GPIO_DLL_PE_H
#define GPIO_DLL_PE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace gpio::dll
{

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMachineX8664 = 0x8664;

// An open file of a known size, read at any offset, never past its end.
class File
{
  public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    enum Opened { kOpened, kCannotRead, kNotRegular };
    // errno tells why when kCannotRead.
    Opened open(const char *path);
    uint64_t size() const { return size_; }
    // False, and nothing read, unless all `count` bytes are in the file.
    bool read(uint64_t offset, void *to, size_t count);
    // A read within the file failed (an I/O error, the file shrank).
    bool failed() const { return failed_; }

  private:
    FILE *file_ = nullptr;
    uint64_t size_ = 0;
    bool failed_ = false;
};

struct Section {
    uint32_t address; // its RVA
    uint32_t rawSize;
    uint32_t rawOffset;
    uint32_t characteristics;
};

struct Export {
    std::string name;
    uint32_t address; // its RVA, unless forwarded
    bool forwarded;   // to another DLL, so no code here
};

struct Dll {
    uint16_t machine = 0;
    std::vector<Section> sections;
    std::vector<Export> exports; // in the order of the name table
};

enum class Verdict {
    kDll,
    kNotPe,        // not a Windows DLL at all
    kProgram,      // a PE file, but an exe
    kCutShort,     // its headers or sections end past the end of the file
    kDamaged,      // its exports point outside what the file holds
    kNamesOverlap, // its export names, all together, would not fit in it
    kReadFailed,   // the file could be opened but not read
};

// Reads the headers, the section table and, for i386 and x86-64, the
// exports. A DLL of another machine comes back with its machine alone.
Verdict readDll(File &file, Dll *dll);

// Where the bytes of [address, address + count) of the loaded image are in
// the file, if they all are there; `available` tells how many follow
// address in its section's bytes.
bool fileOffset(const Dll &dll, uint32_t address, uint64_t count, uint64_t *offset,
                uint64_t *available = nullptr, const Section **section = nullptr);

} // namespace gpio::dll

#endif // GPIO_DLL_PE_H
