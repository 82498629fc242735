// either_convention.h - on 32-bit x86 Windows, calls into gpio.dll that are
// right whichever calling convention the DLL was built with. Included by the
// exerciser after gpio.h, and by the tracing library for its calls to the
// real one; elsewhere (GPIO_EITHER_CONVENTION undefined: the build's one
// switch, in convention/CMakeLists.txt) it changes nothing.
//
// A vendor's gpio.dll may be cdecl (the caller removes the arguments from
// the stack) or stdcall (the function removes them, with "ret N"), and its
// plain export names do not say which. Both push the arguments right to
// left, return the status in EAX and keep EBX, ESI, EDI and EBP. So every
// call goes through gpio_call_either (either_convention.cpp): it keeps the
// stack pointer in EBP, pushes three argument words, calls, and then takes
// the stack pointer back from EBP, whatever the function removed. A
// function with fewer arguments never reads the words it was not given.
//
// The calls keep their names: each GPIO_ function-like macro below passes
// the function imported from gpio.dll, bound at load time, to the thunk. A
// library defines those names itself, so it gets only gpio::convention::call.
#ifndef EITHER_CONVENTION_H
#define EITHER_CONVENTION_H

#ifdef GPIO_EITHER_CONVENTION

#include <cstdint>
#include <type_traits>

#include "gpio.h"

extern "C" uint32_t gpio_call_either(void (*function)(), uintptr_t first, uintptr_t second, uintptr_t third);

namespace gpio::convention
{

// Each argument takes one 32-bit stack word, as in a direct call.
template <typename T> uintptr_t word(T *pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

template <typename T> uintptr_t word(T value)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uintptr_t), "one stack word per argument");
    return static_cast<uintptr_t>(value);
}

template <typename T> struct Same {
    using type = T;
};

// The arguments are converted to the declared parameter types first, just
// as a direct call would convert them.
template <typename... Params>
uint32_t call(uint32_t(GPIO_CALL *function)(Params...), typename Same<Params>::type... args)
{
    static_assert(sizeof...(Params) >= 1 && sizeof...(Params) <= 3, "the thunk passes three words");
    const uintptr_t words[3] = {word(args)...};
    return gpio_call_either(reinterpret_cast<void (*)()>(function), words[0], words[1], words[2]);
}

} // namespace gpio::convention

#ifndef GPIO_BUILD_LIBRARY
#define GPIO_ScanInterface(...) gpio::convention::call(GPIO_ScanInterface, __VA_ARGS__)
#define GPIO_OpenInterface(...) gpio::convention::call(GPIO_OpenInterface, __VA_ARGS__)
#define GPIO_Output(...) gpio::convention::call(GPIO_Output, __VA_ARGS__)
#define GPIO_BitSet(...) gpio::convention::call(GPIO_BitSet, __VA_ARGS__)
#define GPIO_BitReset(...) gpio::convention::call(GPIO_BitReset, __VA_ARGS__)
#define GPIO_Input(...) gpio::convention::call(GPIO_Input, __VA_ARGS__)
#define GPIO_BitTest(...) gpio::convention::call(GPIO_BitTest, __VA_ARGS__)
#define GPIO_CloseInterface(...) gpio::convention::call(GPIO_CloseInterface, __VA_ARGS__)
#endif

#endif

#endif // EITHER_CONVENTION_H
