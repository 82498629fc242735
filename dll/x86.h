// x86.h - the length of one 32-bit x86 instruction, and whether it is a
// near return, read from its bytes alone: enough to walk a function's code
// from its entry to its first ret, as a linear disassembler would.
#ifndef GPIO_DLL_X86_H
#define GPIO_DLL_X86_H

#include <stddef.h>
#include <stdint.h>

namespace gpio::dll
{

struct Instruction {
    enum Kind {
        kOther,     // any instruction that is not a near return
        kRet,       // ret (c3), behind prefixes that change nothing
        kRetPop,    // ret imm16 (c2): removes `pops` bytes of arguments
        kCutShort,  // its bytes run past the end of those given
        kUnreadable // an opcode this reader does not know
    };
    Kind kind;
    size_t length; // 0 unless kOther, kRet or kRetPop
    unsigned pops;
};

// Decodes the instruction at code[0], of the `size` bytes given, in 32-bit
// protected mode. It never reads past code[size - 1].
Instruction decodeI386(const uint8_t *code, size_t size);

} // namespace gpio::dll

#endif // GPIO_DLL_X86_H
