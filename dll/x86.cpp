// x86.cpp - see x86.h. The opcode maps of 32-bit mode: the one-byte map,
// 0f, 0f 38 and 0f 3a, x87, 3DNow! and VEX. What an instruction is made of
// after its opcode is all that matters here: a ModRM byte with its SIB and
// displacement, and an immediate of some size.
#include "x86.h"

namespace gpio::dll
{
namespace
{

// The architecture's limit: longer is #UD, however it is spelled.
constexpr size_t kMaxLength = 15;

enum Operands {
    kNone,
    kModrm,
    kModrmIb, // also 3DNow!'s suffix byte
    kModrmIz,
    kIb,
    kIw,
    kIz,
    kIwIb,    // enter
    kFar,     // a far pointer: iz and a 16-bit selector
    kMoffs,   // an address of the address size
    kGroup3b, // f6: test takes an ib, the others nothing
    kGroup3z, // f7: test takes an iz
    kPrefix,
    kEscape, // 0f
    kLesVex, // c4: les, or a 3-byte VEX prefix
    kLdsVex, // c5: lds, or a 2-byte VEX prefix
    kBound,  // 62: bound, or EVEX
    kPop,    // 8f: pop r/m, or XOP
    kBad
};

Operands oneByte(uint8_t op)
{
    if (op < 0x40) {
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            return kModrm;
        case 4:
            return kIb;
        case 5:
            return kIz;
        default:
            if (op == 0x0f)
                return kEscape;
            if (op == 0x26 || op == 0x2e || op == 0x36 || op == 0x3e)
                return kPrefix;
            return kNone;
        }
    }
    if (op <= 0x61 || (op >= 0x6c && op <= 0x6f) || (op >= 0x90 && op <= 0x99) || (op >= 0x9b && op <= 0x9f))
        return kNone;
    if ((op >= 0x70 && op <= 0x7f) || (op >= 0xb0 && op <= 0xb7) || (op >= 0xe0 && op <= 0xe7))
        return kIb;
    if (op >= 0xb8 && op <= 0xbf)
        return kIz;
    if ((op >= 0x84 && op <= 0x8e) || (op >= 0xd0 && op <= 0xd3) || (op >= 0xd8 && op <= 0xdf))
        return kModrm;
    if ((op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf) || (op >= 0xf8 && op <= 0xfd))
        return kNone;
    switch (op) {
    case 0x62:
        return kBound;
    case 0x63:
    case 0xfe:
    case 0xff:
        return kModrm;
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xf0:
    case 0xf2:
    case 0xf3:
        return kPrefix;
    case 0x68:
    case 0xa9:
    case 0xe8:
    case 0xe9:
        return kIz;
    case 0x69:
    case 0x81:
    case 0xc7:
        return kModrmIz;
    case 0x6a:
    case 0xa8:
    case 0xcd:
    case 0xd4:
    case 0xd5:
    case 0xeb:
        return kIb;
    case 0x6b:
    case 0x80:
    case 0x82:
    case 0x83:
    case 0xc0:
    case 0xc1:
    case 0xc6:
        return kModrmIb;
    case 0x8f:
        return kPop;
    case 0x9a:
    case 0xea:
        return kFar;
    case 0xa0:
    case 0xa1:
    case 0xa2:
    case 0xa3:
        return kMoffs;
    case 0xc2:
    case 0xca:
        return kIw;
    case 0xc4:
        return kLesVex;
    case 0xc5:
        return kLdsVex;
    case 0xc8:
        return kIwIb;
    case 0xf6:
        return kGroup3b;
    case 0xf7:
        return kGroup3z;
    default: // c3 c9 cb cc ce cf d6 d7 ec-ef f1 f4 f5
        return kNone;
    }
}

// The map after 0f; 0f 38 and 0f 3a are told apart by the caller.
Operands twoByte(uint8_t op)
{
    if ((op >= 0x10 && op <= 0x23) || (op >= 0x28 && op <= 0x2f) || (op >= 0x40 && op <= 0x6f) ||
        (op >= 0x90 && op <= 0x9f) || (op >= 0xb0 && op <= 0xb9) || (op >= 0xbb && op <= 0xc1) || op >= 0xd0)
        return kModrm;
    if ((op >= 0x30 && op <= 0x37) || (op >= 0xc8 && op <= 0xcf))
        return kNone;
    if (op >= 0x80 && op <= 0x8f)
        return kIz;
    switch (op) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x0d:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x78:
    case 0x79:
    case 0x7c:
    case 0x7d:
    case 0x7e:
    case 0x7f:
    case 0xa3:
    case 0xa5:
    case 0xab:
    case 0xad:
    case 0xae:
    case 0xaf:
    case 0xc3:
    case 0xc7:
        return kModrm;
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0b:
    case 0x0e:
    case 0x77:
    case 0xa0:
    case 0xa1:
    case 0xa2:
    case 0xa8:
    case 0xa9:
    case 0xaa:
        return kNone;
    case 0x0f:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0xa4:
    case 0xac:
    case 0xba:
    case 0xc2:
    case 0xc4:
    case 0xc5:
    case 0xc6:
        return kModrmIb;
    default: // 04 0a 0c 24-27 38-3f (38 and 3a by the caller) 7a 7b a6 a7
        return kBad;
    }
}

// Reads forward through the bytes given, never past them.
class Cursor
{
  public:
    Cursor(const uint8_t *code, size_t size) : code_(code), size_(size) {}

    // The byte `ahead` bytes on, or -1 past the end.
    int peek(size_t ahead = 0) const { return ahead < size_ - at_ ? code_[at_ + ahead] : -1; }
    bool skip(size_t count)
    {
        if (count > size_ - at_) {
            at_ = size_;
            cutShort_ = true;
            return false;
        }
        at_ += count;
        return true;
    }
    int take()
    {
        int byte = peek();
        if (byte < 0)
            cutShort_ = true;
        else
            ++at_;
        return byte;
    }
    size_t at() const { return at_; }
    bool cutShort() const { return cutShort_; }

  private:
    const uint8_t *code_;
    size_t size_;
    size_t at_ = 0;
    bool cutShort_ = false;
};

// Skips a ModRM byte and what it brings: a SIB byte, a displacement.
// Returns the ModRM byte, or -1 if the bytes ran out.
int skipModrm(Cursor &in, bool address16)
{
    int modrm = in.take();
    if (modrm < 0)
        return -1;
    int mod = modrm >> 6;
    int rm = modrm & 7;
    if (mod == 3)
        return modrm;
    size_t displacement = 0;
    if (address16) {
        if (mod == 1)
            displacement = 1;
        else if (mod == 2 || rm == 6)
            displacement = 2;
    } else {
        if (rm == 4) {
            int sib = in.take();
            if (sib < 0)
                return -1;
            if (mod == 0 && (sib & 7) == 5)
                displacement = 4;
        }
        if (mod == 1)
            displacement = 1;
        else if (mod == 2 || (mod == 0 && rm == 5))
            displacement = 4;
    }
    return in.skip(displacement) ? modrm : -1;
}

Instruction finish(const Cursor &in, Instruction::Kind kind, unsigned pops = 0)
{
    if (in.cutShort())
        return {Instruction::kCutShort, 0, 0};
    if (kind == Instruction::kUnreadable || in.at() > kMaxLength)
        return {Instruction::kUnreadable, 0, 0};
    return {kind, in.at(), pops};
}

// After a VEX prefix: the opcode of its map, a ModRM and maybe an ib.
Instruction vex(Cursor &in, int map, bool address16)
{
    int op = in.take();
    if (op < 0 || map < 1 || map > 3)
        return finish(in, map < 1 || map > 3 ? Instruction::kUnreadable : Instruction::kOther);
    if (map == 1 && op == 0x77) // vzeroupper, vzeroall
        return finish(in, Instruction::kOther);
    skipModrm(in, address16);
    bool ib =
        map == 3 || (map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xc2 || (op >= 0xc4 && op <= 0xc6)));
    if (ib)
        in.skip(1);
    return finish(in, Instruction::kOther);
}

} // namespace

Instruction decodeI386(const uint8_t *code, size_t size)
{
    Cursor in(code, size);
    bool operand16 = false;
    bool address16 = false;
    int op = in.take();
    while (op >= 0 && oneByte(static_cast<uint8_t>(op)) == kPrefix) {
        if (in.at() >= kMaxLength)
            return {Instruction::kUnreadable, 0, 0};
        if (op == 0x66)
            operand16 = true;
        else if (op == 0x67)
            address16 = true;
        op = in.take();
    }
    if (op < 0)
        return finish(in, Instruction::kOther);
    const size_t iz = operand16 ? 2 : 4;
    Operands operands = oneByte(static_cast<uint8_t>(op));
    switch (operands) {
    case kEscape: {
        int second = in.take();
        if (second == 0x38) {
            in.take();
            skipModrm(in, address16);
            return finish(in, Instruction::kOther);
        }
        if (second == 0x3a) {
            in.take();
            skipModrm(in, address16);
            in.skip(1);
            return finish(in, Instruction::kOther);
        }
        if (second < 0)
            return finish(in, Instruction::kOther);
        operands = twoByte(static_cast<uint8_t>(second));
        break;
    }
    case kLesVex:
    case kLdsVex: {
        // In 32-bit mode a register operand (mod 3) is no les or lds: the
        // byte after is the VEX prefix's.
        int next = in.peek();
        if (next >= 0 && (next & 0xc0) == 0xc0) {
            in.take();
            int map = 1;
            if (operands == kLesVex) {
                map = next & 0x1f;
                in.take(); // W vvvv L pp
            }
            return vex(in, map, address16);
        }
        operands = kModrm;
        break;
    }
    case kBound: {
        int next = in.peek();
        if (next >= 0 && (next & 0xc0) == 0xc0) // EVEX: not read here
            return finish(in, Instruction::kUnreadable);
        operands = kModrm;
        break;
    }
    case kPop: {
        int next = in.peek();
        if (next >= 0 && (next & 0x38) != 0) // XOP, or undefined
            return finish(in, Instruction::kUnreadable);
        operands = kModrm;
        break;
    }
    default:
        if (op == 0xc3 && !operand16)
            return finish(in, Instruction::kRet);
        if (op == 0xc2 && !operand16) {
            int low = in.peek();
            int high = in.peek(1);
            in.skip(2);
            return finish(in, Instruction::kRetPop,
                          low < 0 || high < 0 ? 0 : static_cast<unsigned>(low | high << 8));
        }
        break;
    }

    int modrm = 0;
    switch (operands) {
    case kNone:
        break;
    case kModrm:
        skipModrm(in, address16);
        break;
    case kModrmIb:
        skipModrm(in, address16);
        in.skip(1);
        break;
    case kModrmIz:
        skipModrm(in, address16);
        in.skip(iz);
        break;
    case kIb:
        in.skip(1);
        break;
    case kIw:
        in.skip(2);
        break;
    case kIz:
        in.skip(iz);
        break;
    case kIwIb:
        in.skip(3);
        break;
    case kFar:
        in.skip(iz + 2);
        break;
    case kMoffs:
        in.skip(address16 ? 2 : 4);
        break;
    case kGroup3b:
    case kGroup3z:
        modrm = skipModrm(in, address16);
        if (modrm >= 0 && ((modrm >> 3) & 7) < 2) // test r/m, imm
            in.skip(operands == kGroup3b ? 1 : iz);
        break;
    default:
        return finish(in, Instruction::kUnreadable);
    }
    return finish(in, Instruction::kOther);
}

} // namespace gpio::dll
