// A cdecl gpio.dll that checks the stack each of its eight functions is
// called on. GCC's i386 code assumes the stack is 16-byte aligned at every
// call, and may keep 16-byte data on it, so on entry, with the return address
// pushed, ESP % 16 is 12. Each function answers 0 when it is, and
// 100 + ESP % 16 when it is not; the exerciser shows the answers.
//
// One interface; the open gives handle 1, and each read gives 0x2b. The
// functions are written in assembly, so that what is read is the stack
// pointer at entry itself, whatever the compiler does with a frame.

#include "asm_export.h"

#define GPIO_ENTRY(name, body)                                                                               \
    ".globl _" #name "\n"                                                                                    \
    "_" #name ":\n" body "    jmp stack_status\n" GPIO_ASM_EXPORT(name)

// Jumped to, not called: ESP is still the one at the function's entry.
asm(".text\n"
    "stack_status:\n"
    "    movl %esp, %eax\n"
    "    andl $15, %eax\n"
    "    cmpl $12, %eax\n"
    "    jne 1f\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    "1:  addl $100, %eax\n"
    "    ret\n");
asm(GPIO_ENTRY(GPIO_ScanInterface, "    movl 4(%esp), %ecx\n    movl $1, (%ecx)\n"));
asm(GPIO_ENTRY(GPIO_OpenInterface, "    movl 8(%esp), %ecx\n    movl $1, (%ecx)\n"));
asm(GPIO_ENTRY(GPIO_Output, ""));
asm(GPIO_ENTRY(GPIO_BitSet, ""));
asm(GPIO_ENTRY(GPIO_BitReset, ""));
asm(GPIO_ENTRY(GPIO_Input, "    movl 12(%esp), %ecx\n    movb $0x2b, (%ecx)\n"));
asm(GPIO_ENTRY(GPIO_BitTest, ""));
asm(GPIO_ENTRY(GPIO_CloseInterface, ""));
