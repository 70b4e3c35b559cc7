#include "tests/output/platform.h"

#include <windows.h>

namespace kelpa::test {

bool runs_on_windows() {
    return true;
}

// The Windows build calls the real profile API; Wine's copy of a quoted value that fills the
// whole buffer drops one character more than the quotes (Windows itself presumably does not).
std::size_t quoted_longest_value_length() {
    return 2046;
}

std::string mount_small_filesystem(const std::string&) {
    return "a small volume cannot be made from inside a Windows program";
}

std::string mount_read_only(const std::string&) {
    return "Windows ignores a folder's read-only attribute, and a program cannot mount one";
}

void unmount(const std::string&) {}

std::string make_symbolic_link(const std::string& target, const std::string& link) {
    if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
        return "cannot make a symbolic link, error " + std::to_string(GetLastError());
    }
    // Wine 8 reports success without making anything.
    if (GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return "the system reported a symbolic link but made none";
    }
    return {};
}

void mark_file(const std::string& path) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

bool is_marked(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

const SystemErrors& system_errors() {
    static const SystemErrors errors{
        ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
        ERROR_ACCESS_DENIED,  ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,     ERROR_WRITE_PROTECT};
    return errors;
}

std::string run_as_nobody(const std::string&, const std::function<std::string()>&, std::string&) {
    return "Wine runs every program as the one user who started it";
}

unsigned owner_of(const std::string&) {
    return 0;
}

} // namespace kelpa::test
