// Linked into the Windows crash driver: counts the file calls the program makes through its
// import table and ends the process right after the Nth, as a kill would (TerminateProcess: no
// handler, no clean-up). The hooks replace the program's own import entries at start.
//
// CRASH_AT=N     end the process with status 137 right after call N; 0 or unset: never
// CRASH_TRACE=F  append one line per counted call to F: its number and name
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

long crash_at = 0;
long calls = 0;
FILE* trace = nullptr;

void counted(const char* name) {
    ++calls;
    if (trace != nullptr) {
        std::fprintf(trace, "%ld %s\n", calls, name);
        std::fflush(trace);
    }
    if (calls == crash_at) {
        TerminateProcess(GetCurrentProcess(), 137);
    }
}

// Points the program's import of `name` at `replacement`; returns the call it held.
void* hook(const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    void* original = nullptr;
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* by_name =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) {
                continue;
            }
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
    return original;
}

// Each hooked call runs the system's own, then counts, keeping the system's error.
#define HOOK(result_type, name, parameters, arguments)                                             \
    result_type(WINAPI* real_##name) parameters = nullptr;                                         \
    result_type WINAPI counted_##name parameters {                                                 \
        const result_type result = real_##name arguments;                                          \
        const DWORD error = GetLastError();                                                        \
        counted(#name);                                                                            \
        SetLastError(error);                                                                       \
        return result;                                                                             \
    }

HOOK(HANDLE, CreateFileW,
     (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g),
     (a, b, c, d, e, f, g))
HOOK(BOOL, WriteFile, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))
HOOK(BOOL, FlushFileBuffers, (HANDLE a), (a))
HOOK(BOOL, SetEndOfFile, (HANDLE a), (a))
HOOK(BOOL, CloseHandle, (HANDLE a), (a))
HOOK(BOOL, MoveFileExW, (LPCWSTR a, LPCWSTR b, DWORD c), (a, b, c))
HOOK(BOOL, ReplaceFileW, (LPCWSTR a, LPCWSTR b, LPCWSTR c, DWORD d, LPVOID e, LPVOID f),
     (a, b, c, d, e, f))
HOOK(BOOL, DeleteFileW, (LPCWSTR a), (a))
HOOK(BOOL, SetFileAttributesW, (LPCWSTR a, DWORD b), (a, b))
HOOK(BOOL, SetFileInformationByHandle, (HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d),
     (a, b, c, d))
HOOK(BOOL, LockFileEx, (HANDLE a, DWORD b, DWORD c, DWORD d, DWORD e, LPOVERLAPPED f),
     (a, b, c, d, e, f))

template <typename Call> void install(const char* name, Call& real, Call replacement) {
    real = reinterpret_cast<Call>(hook(name, reinterpret_cast<void*>(replacement)));
    if (real == nullptr) {
        std::fprintf(stderr, "crash hooks: %s is not imported\n", name);
        std::exit(70);
    }
}

struct Hooks {
    Hooks() {
        const char* at = std::getenv("CRASH_AT");
        crash_at = at != nullptr ? std::atol(at) : 0;
        const char* trace_path = std::getenv("CRASH_TRACE");
        if (trace_path != nullptr && *trace_path != '\0') {
            trace = std::fopen(trace_path, "a");
        }
#define INSTALL(name) install(#name, real_##name, counted_##name)
        INSTALL(CreateFileW);
        INSTALL(WriteFile);
        INSTALL(FlushFileBuffers);
        INSTALL(SetEndOfFile);
        INSTALL(CloseHandle);
        INSTALL(MoveFileExW);
        INSTALL(ReplaceFileW);
        INSTALL(DeleteFileW);
        INSTALL(SetFileAttributesW);
        INSTALL(SetFileInformationByHandle);
        INSTALL(LockFileEx);
#undef INSTALL
    }
} hooks;

} // namespace
