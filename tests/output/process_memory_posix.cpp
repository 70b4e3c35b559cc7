/*
 * Restarts the kernel's peak of resident memory on request, then reads it from /proc.
 */
#include "tests/output/process_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kelpa::test {

long peak_memory_kib(bool reset) {
    if (reset) {
        std::ofstream clear("/proc/self/clear_refs");
        // Flushed within the condition, as a buffered write would hide a refusal.
        if (!(clear << "5" << std::flush)) {
            return 0;
        }
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // "VmHWM: 5120 kB" gives 5120.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

} // namespace kelpa::test
