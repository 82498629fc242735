// The i386 instruction reader (dll/x86.h) on one instruction of each shape
// that sets a length: ModRM with SIB and displacements in 32- and 16-bit
// addressing, immediates that follow the operand size, the 0f, 0f 38 and
// 0f 3a maps, VEX, x87, and the returns that end a walk. The lengths are
// the architecture's; a wrong one would send the walk into the middle of
// an instruction and read a ret that is not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "x86.h"

namespace gpio::dll
{
namespace
{

// One row of the table: an encoding and what decodeI386 must answer for it. Both tests read the
// same rows, so a row added for the first test is also cut at each length by the second, unless
// its kind is kCutShort or kUnreadable.
struct Case {
    const char *what;
    // A row whose instruction is whole must hold at least length bytes here, because the cut test
    // copies that many minus one from the start; with fewer, its iterator would run past the end
    // of the vector.
    std::vector<uint8_t> bytes;
    // kOther covers what is read whole but is no 32-bit near return, so 66 c3 is kOther although
    // its opcode is that of ret.
    Instruction::Kind kind;
    // Counts prefixes as well as opcode, operand bytes and immediate. 81 ec with a four-byte
    // immediate is 6; with 66 in front the prefix adds one byte and the immediate loses two,
    // giving 5. It is 0 where no instruction could be read.
    size_t length;
    // The immediate of a ret that has one, low byte first: c2 04 01 gives 0x104, where a reader of
    // one byte would give 4. It is 0 for the other kinds.
    unsigned pops;
};

// Many rows come in pairs that differ in one deciding field. f6 c1 has 0 in the ModRM reg field
// and is a test with an immediate, while f6 d9 has 3 there and is a neg without one. After c4, the
// top two bits of the next byte decide: e3 has both set and starts a VEX prefix, 45 does not and
// is the ModRM of les. The last row has fifteen prefixes and a nop, 16 bytes in all, one over the
// architecture's limit.
const Case kCases[] = {
    {"push ebp", {0x55}, Instruction::kOther, 1, 0},
    {"mov ebp, esp", {0x89, 0xe5}, Instruction::kOther, 2, 0},
    {"mov eax, [ebp+8]", {0x8b, 0x45, 0x08}, Instruction::kOther, 3, 0},
    {"mov eax, [esp]: SIB", {0x8b, 0x04, 0x24}, Instruction::kOther, 3, 0},
    {"mov eax, [esp+4]: SIB, disp8", {0x8b, 0x44, 0x24, 0x04}, Instruction::kOther, 4, 0},
    {"mov eax, [esp+0x100]: SIB, disp32",
     {0x8b, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00},
     Instruction::kOther,
     7,
     0},
    {"mov eax, [abs]: mod 0, rm 5", {0x8b, 0x05, 0x78, 0x56, 0x34, 0x12}, Instruction::kOther, 6, 0},
    {"mov eax, [abs+ecx*4]: SIB base 5",
     {0x8b, 0x04, 0x8d, 0x78, 0x56, 0x34, 0x12},
     Instruction::kOther,
     7,
     0},
    {"mov eax, [ebp+eax*4+16]: SIB base 5, mod 1", {0x8b, 0x44, 0x85, 0x10}, Instruction::kOther, 4, 0},
    {"lea esi, [esi+0]: padding", {0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00}, Instruction::kOther, 7, 0},
    {"mov ax, [esi+2]", {0x66, 0x8b, 0x46, 0x02}, Instruction::kOther, 4, 0},
    {"addr16 mov eax, [bp+2]", {0x67, 0x8b, 0x46, 0x02}, Instruction::kOther, 4, 0},
    {"addr16 mov eax, [abs16]", {0x67, 0x8b, 0x06, 0x34, 0x12}, Instruction::kOther, 5, 0},
    {"sub esp, 0x100", {0x81, 0xec, 0x00, 0x01, 0x00, 0x00}, Instruction::kOther, 6, 0},
    {"sub sp, 0x100", {0x66, 0x81, 0xec, 0x00, 0x01}, Instruction::kOther, 5, 0},
    {"sub esp, 0x1c", {0x83, 0xec, 0x1c}, Instruction::kOther, 3, 0},
    {"mov dword [esp+4], 1", {0xc7, 0x44, 0x24, 0x04, 0x01, 0x00, 0x00, 0x00}, Instruction::kOther, 8, 0},
    {"mov dword [abs], 1", {0xc7, 0x05, 0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0}, Instruction::kOther, 10, 0},
    {"test cl, 1", {0xf6, 0xc1, 0x01}, Instruction::kOther, 3, 0},
    {"neg cl", {0xf6, 0xd9}, Instruction::kOther, 2, 0},
    {"test ecx, 1", {0xf7, 0xc1, 0x01, 0x00, 0x00, 0x00}, Instruction::kOther, 6, 0},
    {"neg eax", {0xf7, 0xd8}, Instruction::kOther, 2, 0},
    {"push 0x12345678", {0x68, 0x78, 0x56, 0x34, 0x12}, Instruction::kOther, 5, 0},
    {"mov ecx, 0x12345678", {0xb9, 0x78, 0x56, 0x34, 0x12}, Instruction::kOther, 5, 0},
    {"call rel32", {0xe8, 0x00, 0x00, 0x00, 0x00}, Instruction::kOther, 5, 0},
    {"call rel16", {0x66, 0xe8, 0x00, 0x00}, Instruction::kOther, 4, 0},
    {"jmp rel8", {0xeb, 0xfe}, Instruction::kOther, 2, 0},
    {"je rel32", {0x0f, 0x84, 0x00, 0x00, 0x00, 0x00}, Instruction::kOther, 6, 0},
    {"call far ptr16:32", {0x9a, 0, 0, 0, 0, 0x08, 0x00}, Instruction::kOther, 7, 0},
    {"mov eax, [moffs32]", {0xa1, 0x78, 0x56, 0x34, 0x12}, Instruction::kOther, 5, 0},
    {"addr16 mov eax, [moffs16]", {0x67, 0xa1, 0x34, 0x12}, Instruction::kOther, 4, 0},
    {"enter 16, 0", {0xc8, 0x10, 0x00, 0x00}, Instruction::kOther, 4, 0},
    {"movzx eax, byte [ebp+8]", {0x0f, 0xb6, 0x45, 0x08}, Instruction::kOther, 4, 0},
    {"imul eax, ecx", {0x0f, 0xaf, 0xc1}, Instruction::kOther, 3, 0},
    {"nop dword [eax+eax]", {0x0f, 0x1f, 0x44, 0x00, 0x00}, Instruction::kOther, 5, 0},
    {"nop word [eax+eax+0]",
     {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
     Instruction::kOther,
     9,
     0},
    {"endbr32", {0xf3, 0x0f, 0x1e, 0xfb}, Instruction::kOther, 4, 0},
    {"bt eax, 3", {0x0f, 0xba, 0xe0, 0x03}, Instruction::kOther, 4, 0},
    {"pshufb mm0, mm1: 0f 38", {0x0f, 0x38, 0x00, 0xc1}, Instruction::kOther, 4, 0},
    {"palignr xmm0, xmm1, 8: 0f 3a", {0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08}, Instruction::kOther, 6, 0},
    {"vzeroupper", {0xc5, 0xf8, 0x77}, Instruction::kOther, 3, 0},
    {"vmovss xmm0, [ebp+8]", {0xc5, 0xfa, 0x10, 0x45, 0x08}, Instruction::kOther, 5, 0},
    {"vpalignr: VEX map 0f 3a", {0xc4, 0xe3, 0x79, 0x0f, 0xc1, 0x08}, Instruction::kOther, 6, 0},
    {"les eax, [ebp+8]: no VEX", {0xc4, 0x45, 0x08}, Instruction::kOther, 3, 0},
    {"fldz", {0xd9, 0xee}, Instruction::kOther, 2, 0},
    {"fld qword [ebp+8]", {0xdd, 0x45, 0x08}, Instruction::kOther, 3, 0},
    {"rep movsd", {0xf3, 0xa5}, Instruction::kOther, 2, 0},
    {"retw: not a ret of 32-bit code", {0x66, 0xc3}, Instruction::kOther, 2, 0},
    {"ret", {0xc3}, Instruction::kRet, 1, 0},
    {"repz ret", {0xf3, 0xc3}, Instruction::kRet, 2, 0},
    {"ret 12", {0xc2, 0x0c, 0x00}, Instruction::kRetPop, 3, 12},
    {"ret 0x104: both bytes", {0xc2, 0x04, 0x01}, Instruction::kRetPop, 3, 0x104},
    {"mov eax, [ebp+8] cut short", {0x8b, 0x45}, Instruction::kCutShort, 0, 0},
    {"call cut short", {0xe8, 0x00, 0x00}, Instruction::kCutShort, 0, 0},
    {"ret 12 cut short", {0xc2, 0x0c}, Instruction::kCutShort, 0, 0},
    {"a prefix alone", {0x66}, Instruction::kCutShort, 0, 0},
    {"0f 04: undefined", {0x0f, 0x04}, Instruction::kUnreadable, 0, 0},
    {"EVEX", {0x62, 0xf1, 0x7c, 0x48, 0x10, 0xc1}, Instruction::kUnreadable, 0, 0},
    {"XOP", {0x8f, 0xe8, 0x78, 0xc0, 0xc1, 0x01}, Instruction::kUnreadable, 0, 0},
    {"longer than 15 bytes",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90},
     Instruction::kUnreadable,
     0,
     0},
};

TEST(DecodeI386, LengthsAndReturns)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // Bytes after the instruction must not change what it is.
        std::vector<uint8_t> padded = c.bytes;
        // A cut row must stay bare, as padding would complete it: 8b 45 followed by c3 reads as a
        // whole three-byte mov with c3 as its displacement. Unreadable rows are padded too, so
        // that their answer cannot come from running out of bytes.
        if (c.kind != Instruction::kCutShort)
            padded.insert(padded.end(), {0xc3, 0xcc, 0xcc, 0xcc});
        // The size given is that of the padded buffer, so the length must come from the
        // instruction itself: ret is handed over as five bytes and must still answer 1.
        Instruction got = decodeI386(padded.data(), padded.size());
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.pops, c.pops);
    }
}

// Every cut of a whole instruction is told as cut short, never read past.
TEST(DecodeI386, EveryCutIsCutShort)
{
    for (const Case &c : kCases) {
        // These rows have length 0, so there is no shorter cut of them to try.
        if (c.kind == Instruction::kCutShort || c.kind == Instruction::kUnreadable)
            continue;
        // Starts at no bytes at all and stops one short of the whole: c2 0c 00 is tried with 0, 1
        // and 2 bytes. At 0 the vector is empty and its data() may be null, so the reader has to
        // look at the size before the pointer.
        for (size_t size = 0; size < c.length; ++size) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            // A copy of just size bytes, so that a read beyond them leaves the vector instead of
            // finding the instruction's real next byte.
            std::vector<uint8_t> cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size));
            // A prefix must not be taken for an instruction: f3 c3 cut to f3 is cut short, not a
            // return.
            EXPECT_EQ(decodeI386(cut.data(), cut.size()).kind, Instruction::kCutShort);
        }
    }
}

} // namespace
} // namespace gpio::dll
