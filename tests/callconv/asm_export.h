// asm_export.h - for a gpio.dll written in assembly: the directive that
// exports one of its functions under its plain name, as a .def file would.
#ifndef ASM_EXPORT_H
#define ASM_EXPORT_H

#define GPIO_ASM_EXPORT(name)                                                                                \
    ".section .drectve\n"                                                                                    \
    ".ascii \" -export:" #name "\"\n"                                                                        \
    ".text\n"

#endif // ASM_EXPORT_H
