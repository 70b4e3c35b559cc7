/*
 * Gives the output tests real Linux conditions through system calls: mounts, links, other users,
 * locks and creation masks. Operations the process may be refused return the reason as text, with
 * an empty string for success, while identity_of and HeldFile record a test failure instead.
 * StateFolder changes the XDG variables that run_files_of reads back, so journal and lock paths
 * have to be asked for while that object lives.
 */
#include "tests/output/platform.h"

#include "output/run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelpa::test {

bool runs_on_windows() {
    return false;
}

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

// Takes two steps because Linux ignores the read-only flag on the call that makes a bind mount;
// only the remount applies it.
std::string mount_read_only(const std::string& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot bind-mount: ") + std::strerror(errno);
    }
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // The reason is kept before unmount(), which may overwrite errno.
        const std::string why = std::string("cannot remount read-only: ") + std::strerror(errno);
        unmount(folder);
        return why;
    }
    return {};
}

// MNT_DETACH takes the mount out of the tree at once, even while a file in it is still open.
void unmount(const std::string& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
}

SymbolicLink::SymbolicLink(const std::string& target, const std::string& link) : link_(link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        why_not_ = std::string("cannot make a symbolic link: ") + std::strerror(errno);
        // An empty link_ tells the destructor there is nothing to remove; otherwise a file that
        // already stood at that path, the cause of EEXIST, would be deleted.
        link_.clear();
    }
}

SymbolicLink::~SymbolicLink() {
    if (!link_.empty()) {
        ::unlink(link_.c_str());
    }
}

bool is_symbolic_link(const std::string& path) {
    // lstat looks at the link itself, where stat would report on its target.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void mark_file(const std::string& path) {
    ::chmod(path.c_str(), 0604);
}

bool is_marked(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0604;
}

const SystemErrors& system_errors() {
    // The values follow the order of the members in SystemErrors.
    static const SystemErrors errors{ENOENT, ENOENT, EISDIR, EISDIR, EACCES, EBUSY, ENOSPC, EROFS};
    return errors;
}

// Forks a child that gives up root, runs `work` and sends its string back through a pipe. `result`
// is replaced once the fork succeeds, and may hold partial text when a failure is returned.
std::string run_as_nobody(const std::string& temporary_folder,
                          const std::function<std::string()>& work, std::string& result) {
    if (::geteuid() != 0) {
        return "only root can run a test as another user";
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return std::string("cannot fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(channel[0]);
        ::setenv("TMPDIR", temporary_folder.c_str(), 1);
        // The order matters: after setuid the process would no longer be allowed to change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0) {
            ::_exit(2);
        }
        const std::string said = work();
        const bool sent =
            ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    result.clear();
    char buffer[4096];
    // Read to the end before waiting: a child whose text overfills the pipe would block in write
    // and never exit. The end comes only because the parent has closed its own writing side.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The status is reported raw, so _exit(2) shows as 512 (2 * 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child running as nobody failed, status " + std::to_string(status);
    }
    return {};
}

std::string unix_path(const std::string& path) {
    return path;
}

std::string run_unix_shell(const std::string& command) {
    // Also a raw wait status: a command that exits with 1 is reported as 256.
    const int status = std::system(command.c_str());
    return status == 0 ? std::string{} : "'" + command + "' ended with " + std::to_string(status);
}

unsigned owner_of(const std::string& path) {
    struct stat st {};
    // A failed stat gives the largest unsigned value, which cannot be mistaken for root's 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : ~0u;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

unsigned set_creation_mask(unsigned mask) {
    return ::umask(static_cast<mode_t>(mask));
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Read line by line, apart from the C library's lookup.
std::string home_in_password_file() {
    std::ifstream file{"/etc/passwd"};
    const std::string uid = std::to_string(::getuid());
    for (std::string line; std::getline(file, line);) {
        // name:password:uid:gid:comment:home:shell
        std::vector<std::string> fields;
        std::stringstream parts{line};
        for (std::string field; std::getline(parts, field, ':');) {
            fields.push_back(field);
        }
        // In "u:x:1000:1000::/home/u:/bin/sh" the empty comment still counts as a field, so the
        // home stays at index 5. An empty shell adds no field, hence six are enough.
        if (fields.size() >= 6 && fields[2] == uid) {
            return fields[5];
        }
    }
    return {};
}

// The journals' folder and the locks' runtime folder are the same here.
StateFolder::StateFolder(const std::string& folder) {
    std::filesystem::create_directory(folder);
    // Copied into strings before the variables change, as setenv may invalidate getenv's pointer.
    // A variable that was unset stays nullopt and is removed again by the destructor.
    if (const char* previous = std::getenv("XDG_STATE_HOME")) {
        previous_ = previous;
    }
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
        previous_runtime_ = previous;
    }
    set_environment_variable("XDG_STATE_HOME", folder);
    set_environment_variable("XDG_RUNTIME_DIR", folder);
}

StateFolder::~StateFolder() {
    set_environment_variable("XDG_STATE_HOME", previous_);
    set_environment_variable("XDG_RUNTIME_DIR", previous_runtime_);
}

std::vector<std::string> run_files_of(const std::string& output) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path folder = std::filesystem::path(state ? state : "") / "kelpa";
    const FileIdentity identity = identity_of(output);
    // The journal has to come first, since journal_for() takes the front.
    return {(folder / journal_file_name(identity)).string(),
            (folder / lock_file_name(identity)).string()};
}

std::optional<std::string> unreadable_file() {
    // Opening this file succeeds, but a read from its start fails because no memory is mapped at
    // address 0.
    return "/proc/self/mem";
}

FileIdentity identity_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

HeldFile::HeldFile(const std::string& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // LOCK_NB turns a lock held elsewhere into a test failure instead of an endless wait. The lock
    // lasts as long as this open file, so release() only has to close it.
    EXPECT_EQ(::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB), 0) << path;
}

void HeldFile::release() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(std::exchange(handle_, -1)));
    }
}

} // namespace kelpa::test
