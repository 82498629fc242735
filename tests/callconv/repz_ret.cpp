// A cdecl gpio.dll in the shape older GCC left some functions in: each of
// the eight exports returns with "repz ret" (f3 c3), the two-byte return
// once emitted where a jump lands on the ret. Right after each one comes code
// that is not exported and returns with "ret $8", which a reader that
// missed the first return would take for the export's own end.

#include "asm_export.h"

#define GPIO_REPZ_RET(name)                                                                                  \
    ".text\n"                                                                                                \
    ".globl _" #name "\n"                                                                                    \
    ".p2align 4\n"                                                                                           \
    "_" #name ":\n"                                                                                          \
    "    xorl %eax, %eax\n"                                                                                  \
    "    repz ret\n"                                                                                         \
    "    movl $1, %eax\n"                                                                                    \
    "    ret $8\n" GPIO_ASM_EXPORT(name)

asm(GPIO_REPZ_RET(GPIO_ScanInterface));
asm(GPIO_REPZ_RET(GPIO_OpenInterface));
asm(GPIO_REPZ_RET(GPIO_Output));
asm(GPIO_REPZ_RET(GPIO_BitSet));
asm(GPIO_REPZ_RET(GPIO_BitReset));
asm(GPIO_REPZ_RET(GPIO_Input));
asm(GPIO_REPZ_RET(GPIO_BitTest));
asm(GPIO_REPZ_RET(GPIO_CloseInterface));
