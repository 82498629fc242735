// Writes an i386 DLL whose export name table has thousands of entries that
// all point at one long name: a file of some 30 KB whose names, read one by
// one, would come to megabytes. A real DLL stores each name once.
//
//   overlapping_names <file>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

void put(std::vector<uint8_t> &bytes, size_t at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: overlapping_names <file>\n");
        return 2;
    }
    constexpr uint32_t kNames = 4000;
    constexpr uint32_t kNameLength = 2000;
    constexpr uint32_t kRaw = 0x200;      // the section's bytes in the file
    constexpr uint32_t kAddress = 0x1000; // and in the image
    constexpr uint32_t kFunctions = kAddress + 40;
    constexpr uint32_t kNameTable = kFunctions + 4;
    constexpr uint32_t kOrdinals = kNameTable + 4 * kNames;
    constexpr uint32_t kName = kOrdinals + 2 * kNames;
    constexpr uint32_t kSize = kName + kNameLength + 1 - kAddress;
    std::vector<uint8_t> bytes(kRaw + kSize, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3c, 0x40, 4);
    std::memcpy(&bytes[0x40], "PE\0\0", 4);
    put(bytes, 0x44, 0x14c, 2);  // i386
    put(bytes, 0x46, 1, 2);      // one section
    put(bytes, 0x54, 104, 2);    // the fixed fields and one data directory
    put(bytes, 0x56, 0x2102, 2); // a DLL, 32-bit, executable
    put(bytes, 0x58, 0x10b, 2);  // PE32
    put(bytes, 0x58 + 92, 1, 4); // one data directory: the exports
    put(bytes, 0x58 + 96, kAddress, 4);
    put(bytes, 0x58 + 100, 40, 4);
    const size_t section = 0x58 + 104;
    std::memcpy(&bytes[section], ".edata", 6);
    put(bytes, section + 8, kSize, 4);
    put(bytes, section + 12, kAddress, 4);
    put(bytes, section + 16, kSize, 4);
    put(bytes, section + 20, kRaw, 4);
    put(bytes, section + 36, 0x40000040, 4);
    const size_t directory = kRaw;
    put(bytes, directory + 20, 1, 4);
    put(bytes, directory + 24, kNames, 4);
    put(bytes, directory + 28, kFunctions, 4);
    put(bytes, directory + 32, kNameTable, 4);
    put(bytes, directory + 36, kOrdinals, 4);
    for (uint32_t i = 0; i < kNames; ++i)
        put(bytes, kRaw + kNameTable - kAddress + 4 * i, kName, 4);
    std::memset(&bytes[kRaw + kName - kAddress], 'A', kNameLength);
    FILE *file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
