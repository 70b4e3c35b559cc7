#include "tests/output/platform.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpa::test {

// Our reader returns the whole value between the quotes.
std::size_t quoted_longest_value_length() {
    return 2047;
}

std::string mount_small_filesystem(const std::string& folder) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
    return {};
}

std::string mount_read_only(const std::string& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot bind-mount: ") + std::strerror(errno);
    }
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const std::string why = std::string("cannot remount read-only: ") + std::strerror(errno);
        unmount(folder);
        return why;
    }
    return {};
}

void unmount(const std::string& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
}

std::string make_symbolic_link(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        return std::string("cannot make a symbolic link: ") + std::strerror(errno);
    }
    return {};
}

void mark_file(const std::string& path) {
    ::chmod(path.c_str(), 0604);
}

bool is_marked(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0604;
}

} // namespace kelpa::test
