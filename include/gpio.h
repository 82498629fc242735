/*
 * gpio.h - the GPIO interface library as the exerciser sees it.
 *
 * Eight free functions with C linkage. Every one returns a 32-bit status;
 * anything else comes back through a pointer. Any library that exports
 * these eight names can stand in for another at load time.
 */
#ifndef GPIO_H
#define GPIO_H

#include <stdint.h>

/*
 * Only these entry points leave the library: exported when a library is
 * built (GPIO_BUILD_LIBRARY), imported by its callers on Windows. ELF
 * libraries build with hidden visibility, so the attribute marks the
 * exceptions. A Windows library whose .def file names its exports defines
 * GPIO_API as empty.
 */
#if defined(GPIO_API)
/* as the including code chose */
#elif defined(_WIN32)
#if defined(GPIO_BUILD_LIBRARY)
#define GPIO_API __declspec(dllexport)
#else
#define GPIO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define GPIO_API __attribute__((visibility("default")))
#else
#define GPIO_API
#endif

/*
 * How the arguments are passed and who removes them from the stack. Only
 * 32-bit x86 Windows has a choice: cdecl (the caller removes them), unless
 * the including code defines GPIO_STDCALL before this header, for a
 * gpio.dll whose functions remove their own arguments (stdcall), as
 * libraries meant for Visual Basic or Delphi do. Everywhere else it is
 * empty.
 */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#if defined(GPIO_STDCALL)
#define GPIO_CALL __stdcall
#else
#define GPIO_CALL __cdecl
#endif
#else
#define GPIO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open interface. Opaque and pointer-sized: a library may keep a key in
 * it rather than an address, so callers never look inside. */
typedef struct gpio_interface *GPIO_HANDLE;

GPIO_API uint32_t GPIO_CALL GPIO_ScanInterface(uint32_t *count);
GPIO_API uint32_t GPIO_CALL GPIO_OpenInterface(uint32_t index, GPIO_HANDLE *handle);
GPIO_API uint32_t GPIO_CALL GPIO_Output(GPIO_HANDLE handle, char port, uint8_t value);
GPIO_API uint32_t GPIO_CALL GPIO_BitSet(GPIO_HANDLE handle, char port, uint8_t bit);
GPIO_API uint32_t GPIO_CALL GPIO_BitReset(GPIO_HANDLE handle, char port, uint8_t bit);
GPIO_API uint32_t GPIO_CALL GPIO_Input(GPIO_HANDLE handle, char port, uint8_t *value);
GPIO_API uint32_t GPIO_CALL GPIO_BitTest(GPIO_HANDLE handle, char port, uint8_t bit);
GPIO_API uint32_t GPIO_CALL GPIO_CloseInterface(GPIO_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* GPIO_H */
