// How the program ends, as its exit status: what scripts that start it (scripts/run) and the
// manual page read.
#pragma once

namespace kelpa {

enum class ExitStatus : int {
    // Start-up failed, or the window went away before the settings were written.
    nothing_written = 0,
    // The settings were written.
    written = 1,
    // The File Error box was shown: the template or the output failed.
    file_error = 2,
};

constexpr int exit_code(ExitStatus status) {
    return static_cast<int>(status);
}

} // namespace kelpa
