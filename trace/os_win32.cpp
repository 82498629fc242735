// The tracing libgpio's system layer on Windows: see os.h.
#include "os.h"

#include "gpio_entries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

namespace gpio::trace::os
{

uint64_t now()
{
    LARGE_INTEGER tick;
    QueryPerformanceCounter(&tick);
    return static_cast<uint64_t>(tick.QuadPart);
}

uint64_t microsBetween(uint64_t from, uint64_t to)
{
    LARGE_INTEGER rate;
    QueryPerformanceFrequency(&rate);
    const uint64_t elapsed = to - from;
    const uint64_t perSecond = static_cast<uint64_t>(rate.QuadPart);
    return elapsed / perSecond * 1000000 + elapsed % perSecond * 1000000 / perSecond;
}

namespace
{

// A setting, or false when it is unset, empty or too long.
bool setting(const wchar_t *name, wchar_t *value, DWORD size)
{
    const DWORD n = GetEnvironmentVariableW(name, value, size);
    return n > 0 && n < size;
}

HMODULE self()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&self), &module);
    return module;
}

bool fileOf(HMODULE module, wchar_t *path)
{
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return n > 0 && n < MAX_PATH;
}

// What marks a tracing library, whichever build it is: a section of its
// own in the DLL's image, which exports nothing.
constexpr char kSection[IMAGE_SIZEOF_SHORT_NAME] = {'.', 'g', 'p', 'i', 'o', 't', 'r', '\0'};
__attribute__((section(".gpiotr"), used)) const char kTracerMark[16] = "gpio tracer";

// Whether a loaded DLL is a tracing library: this one, a copy of it, or
// another build.
bool isTracer(HMODULE module)
{
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::memcmp(section->Name, kSection, sizeof kSection) == 0 &&
            section->Misc.VirtualSize >= sizeof kTracerMark &&
            std::memcmp(base + section->VirtualAddress, kTracerMark, sizeof kTracerMark) == 0)
            return true;
    }
    return false;
}

} // namespace

void *loadReal(const char **name, const char **why, bool *tracer)
{
    // The name in UTF-8, which *name points to. Written by the one call, the
    // tracer's first, under its lock.
    static char shown[MAX_PATH * 3];
    static char error[32];
    *name = "";
    *why = "";
    *tracer = false;
    wchar_t path[MAX_PATH + 32];
    if (!setting(L"GPIO_TRACE_LIBRARY", path, MAX_PATH)) {
        if (!fileOf(self(), path))
            return nullptr;
        wchar_t *slash = wcsrchr(path, L'\\');
        wcscpy(slash != nullptr ? slash + 1 : path, L"gpio-real.dll");
    }
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, sizeof shown, nullptr, nullptr) > 0)
        *name = shown;
    // A full path: let the real DLL find its own DLLs beside it.
    const bool full = path[0] == L'\\' || (path[0] != 0 && path[1] == L':');
    HMODULE module = LoadLibraryExW(path, nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) {
        std::snprintf(error, sizeof error, "error %lu", GetLastError());
        *why = error;
        return nullptr;
    }
    // The name may lead back here (gpio.dll is this DLL's own name), or to
    // another tracing library.
    if (isTracer(module)) {
        *tracer = true;
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

// A DLL exports each function under its plain name (cdecl, or stdcall with
// the decoration removed), or as stdcall names it: GPIO_Output@12 as
// mingw-w64 does, _GPIO_Output@12 as Microsoft's tools do.
void *symbol(void *library, int entry)
{
    const auto module = static_cast<HMODULE>(library);
    const gpio::entries::Named &wanted = gpio::entries::named(entry);
    if (FARPROC plain = GetProcAddress(module, wanted.name))
        return reinterpret_cast<void *>(plain);
    char decorated[64];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", wanted.name, wanted.stdcallBytes);
    if (FARPROC mingw = GetProcAddress(module, decorated + 1))
        return reinterpret_cast<void *>(mingw);
    return reinterpret_cast<void *>(GetProcAddress(module, decorated));
}

namespace
{

// Disk files and character devices only, emptied (CREATE_ALWAYS). The
// handle is not inherited by child processes.
File create(const wchar_t *path, bool *regular)
{
    *regular = false;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoFile;
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
        CloseHandle(file);
        return kNoFile;
    }
    *regular = type == FILE_TYPE_DISK;
    return reinterpret_cast<File>(file);
}

} // namespace

Log openLog()
{
    Log log;
    wchar_t path[MAX_PATH];
    bool regular = false;
    if (setting(L"GPIO_TRACE_FILE", path, MAX_PATH))
        log.file = create(path, &regular);
    log.waveform = log.file != kNoFile && regular;
    return log;
}

// Opened with no sharing for writing: a second process gives its log up.
void share(File) {}

File openWaveform(int64_t *size)
{
    *size = 0;
    wchar_t path[MAX_PATH + 8];
    if (!setting(L"GPIO_TRACE_FILE", path, MAX_PATH))
        return kNoFile;
    wcscat(path, L".vcd");
    bool regular = false;
    const File file = create(path, &regular);
    if (file != kNoFile && !regular) {
        closeFile(file);
        return kNoFile;
    }
    return file;
}

bool writeAll(File file, const char *bytes, size_t size)
{
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(file), bytes, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

bool cutAt(File, int64_t)
{
    return true; // CREATE_ALWAYS has emptied it
}

void closeFile(File file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

void afterFork(void (*)()) {}

SavedError::SavedError() : number(errno), last(GetLastError()) {}

void SavedError::restore() const
{
    errno = number;
    SetLastError(last);
}

} // namespace gpio::trace::os
