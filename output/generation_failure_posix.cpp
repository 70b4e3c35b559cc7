/*
 * Gives the POSIX side of failure reporting: paths and system messages pass through as they are,
 * and describe()'s line goes to standard error, so the box's cause stays empty.
 */
#include "output/generation_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelpa {

std::string failure_path(const std::filesystem::path& path) {
    return path.native();
}

std::string system_message(std::uint32_t code) {
    return std::strerror(static_cast<int>(code));
}

std::uint32_t out_of_memory_error() {
    return ENOMEM;
}

void report_on_console(const GenerationFailure& failure) {
    std::fprintf(stderr, "kelpa: %s\n", describe(failure).c_str());
}

std::string cause_in_file_error_box(const GenerationFailure&) {
    return {};
}

} // namespace kelpa
