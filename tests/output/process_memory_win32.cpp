#include "tests/output/process_memory.h"

#include <windows.h>

#include <psapi.h>

namespace kelpa::test {

namespace {

// Windows keeps a process's peak working set for its whole life. Wine takes it from the Linux
// kernel's peak of the Unix process, which that kernel starts again on request.
bool restart_peak() {
    if (GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name") == nullptr) {
        return false;
    }
    const HANDLE file = CreateFileW(L"Z:\\proc\\self\\clear_refs", GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool done = WriteFile(file, "5", 1, &written, nullptr) && written == 1;
    CloseHandle(file);
    return done;
}

} // namespace

long peak_memory_kib(bool reset) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if ((reset && !restart_peak()) ||
        !GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

} // namespace kelpa::test
