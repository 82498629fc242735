// gpio_call_either: see either_convention.h. It is cdecl itself, so the
// compiler calls it like any C function.
//
//   uint32_t gpio_call_either(void (*function)(), uintptr_t first,
//                             uintptr_t second, uintptr_t third);
//
// EBP holds the stack pointer across the call: a cdecl function leaves its
// arguments on the stack, a stdcall one removes them, and "mov %ebp, %esp"
// undoes either. The stack is 16-byte aligned at the call, as GCC's code
// in the DLL may assume.
static_assert(sizeof(void *) == 4, "32-bit x86 only");

asm(R"(
    .text
    .globl _gpio_call_either
    .def _gpio_call_either; .scl 2; .type 32; .endef
    .p2align 4
_gpio_call_either:
    pushl %ebp
    movl %esp, %ebp
    andl $-16, %esp
    subl $4, %esp
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret
)");
