// The POSIX output: found through its links, claimed, checked, and at the end replaced by the
// new text with its protections; and the signals held off meanwhile.
#include "output/files_posix.h"

#include "output/folder_of_posix.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelpa {

namespace {

// A kernel setting's first digit; an unknown one counts as 1 (on), which refuses safely.
char kernel_setting(const char* path) {
    char setting = '1';
    if (const FileDescriptor fd{::open(path, O_RDONLY | O_CLOEXEC)}) {
        if (::read(fd.get(), &setting, 1) != 1) {
            setting = '1';
        }
    }
    return setting;
}

// Whether, in a sticky folder that others may write (`group_too`: or its group), a file of
// `owner` is someone else's: neither this user's nor the folder's owner's.
bool foreign_in_shared_folder(const std::string& path, uid_t owner, bool group_too) {
    struct stat folder {};
    if (::stat(folder_of(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) {
        return false;
    }
    const bool shared =
        (folder.st_mode & S_IWOTH) != 0 || (group_too && (folder.st_mode & S_IWGRP));
    return shared && owner != ::geteuid() && owner != folder.st_uid;
}

// The kernel's rule on following a link (fs.protected_symlinks): where it is on, a link in
// a sticky folder that anyone may write is followed only by the link's owner, or when the
// folder's owner owns the link too.
bool kernel_follows(const std::string& link, const struct stat& link_status) {
    return kernel_setting("/proc/sys/fs/protected_symlinks") == '0' ||
           !foreign_in_shared_folder(link, link_status.st_uid, false);
}

// The kernel's rule on opening an existing file to write it as a shell does, with O_CREAT
// (fs.protected_regular): where it is on, another user's file in a sticky folder that others
// may write (at 2, also its group) is refused, unless the folder's owner owns it.
bool kernel_lets_shell_write(const std::string& path, const struct stat& file) {
    const char setting = kernel_setting("/proc/sys/fs/protected_regular");
    return setting == '0' || !foreign_in_shared_folder(path, file.st_uid, setting == '2');
}

// Follows symbolic links in the last part of `path`, also to a target that does not exist
// yet, so that the new file replaces the link's target and the link stays. A link is
// followed only where the kernel would follow it for this user (a refused one fails with
// EACCES, as the kernel fails), and more than 40 links (a loop, for one) are refused, as the
// kernel refuses them; either way the links are left as they are.
std::string resolve_links(const std::string& given) {
    std::string path = given;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        if (hops == 40) {
            fail(GenerationStep::replace, given, ELOOP);
        }
        if (!kernel_follows(path, st)) {
            fail(GenerationStep::replace, path, EACCES);
        }
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : folder_of(path) + "/" + target;
    }
}

constexpr int end_signals[] = {SIGTERM, SIGHUP, SIGINT};

} // namespace

namespace file_system {

// TERM, HUP and INT are blocked while the object lives; a signal the process ignores stays
// ignored.
struct EndRequests::State {
    sigset_t held{};
    sigset_t before{};
};

EndRequests::EndRequests() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->held);
    for (const int signal : end_signals) {
        sigaddset(&state_->held, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &state_->held, &state_->before);
}

EndRequests::~EndRequests() {
    ::pthread_sigmask(SIG_SETMASK, &state_->before, nullptr);
}

void EndRequests::stop_here_if_asked(const std::string& file) const {
    sigset_t pending;
    if (::sigpending(&pending) != 0) {
        return;
    }
    for (const int signal : end_signals) {
        // One that was already held off before is not this run's to act on.
        if (sigismember(&pending, signal) == 1 && sigismember(&state_->before, signal) != 1) {
            fail(GenerationStep::write, file, EINTR);
        }
    }
}

ExistingOutput::ExistingOutput() : state_(std::make_unique<State>()) {}

ExistingOutput::~ExistingOutput() = default;

const std::string& ExistingOutput::path() const {
    return state_->target;
}

void ExistingOutput::find(const std::filesystem::path& path) {
    State& s = *state_;
    if (path.empty()) {
        fail(GenerationStep::replace, failure_path(path), ENOENT);
    }
    s.target = resolve_links(path.native());
    const bool found = ::stat(s.target.c_str(), &s.old) == 0;
    // Only a regular file is replaced (a device or a pipe is not even opened).
    if (found && S_ISDIR(s.old.st_mode)) {
        fail(GenerationStep::replace, s.target, EISDIR);
    }
    if (found && !S_ISREG(s.old.st_mode)) {
        fail(GenerationStep::replace, s.target, EINVAL);
    }
    s.found = found;
}

std::optional<FileIdentity> ExistingOutput::claim() {
    State& s = *state_;
    if (!s.found) {
        return std::nullopt;
    }
    // Opened without waiting: a pipe put in its place meanwhile must not hold the run up.
    s.held = FileDescriptor{::open(s.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!s.held) {
        s.held = FileDescriptor{::open(s.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
    }
    struct stat held {};
    if (!s.held || ::fstat(s.held.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
        return std::nullopt;
    }
    s.state_folder = own_state_folder();
    const FileIdentity identity = identity_of(held);
    s.lock.emplace(s.state_folder, identity, s.target);
    return identity;
}

ExistingOutput::Writable ExistingOutput::check_writable() {
    State& s = *state_;
    if (!s.found || ::stat(s.target.c_str(), &s.old) != 0) {
        return {};
    }
    // Only one we may write to (as root, too: a file without any write permission counts as
    // read-only, like Windows' attribute).
    if ((s.old.st_mode & 0222) == 0) {
        fail(GenerationStep::replace, s.target, EACCES);
    }
    if (::access(s.target.c_str(), W_OK) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    if (!kernel_lets_shell_write(s.target, s.old)) {
        fail(GenerationStep::replace, s.target, EACCES);
    }
    return {true, s.old.st_nlink > 1};
}

void ExistingOutput::remove_leftovers_beside() {
    remove_leftovers(folder_of(state_->target));
}

// Gives the new text the old output's owner (where the system lets us), permissions, ACL and
// every extended attribute we may set.
bool carry_protections(ExistingOutput& existing, NewText& new_text) {
    const ExistingOutput::State& s = existing.state();
    const int fd = new_text.state().file.fd();
    // Only root may give a file away.
    if ((s.old.st_uid != ::geteuid() || s.old.st_gid != ::getegid()) &&
        ::fchown(fd, s.old.st_uid, s.old.st_gid) != 0) {
        if (errno != EPERM) {
            fail(GenerationStep::replace, s.target);
        }
        return false;
    }
    if (::fchmod(fd, s.old.st_mode & 07777) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    const int from = s.held.get();
    if (from < 0) {
        return false;
    }
    const std::string name = new_text.shown_name();
    return ::perm_copy_fd(s.target.c_str(), from, name.c_str(), fd, nullptr) == 0 &&
           ::attr_copy_fd(s.target.c_str(), from, name.c_str(), fd, nullptr, nullptr) == 0;
}

void replace_in_one_step(ExistingOutput& existing, NewText& new_text, bool) {
    const std::string& target = existing.path();
    TemporaryFile& text = new_text.state().file;
    if (::fsync(text.fd()) != 0) {
        fail(GenerationStep::flush, target);
    }
    // The new text is complete: only now does it get a name, for the instant before it takes
    // the output's.
    if (!text.name_it()) {
        fail(GenerationStep::replace, target);
    }
    if (::rename(text.path().c_str(), target.c_str()) != 0) {
        fail(GenerationStep::replace, target);
    }
    text.keep();
    if (!text.handle().close()) {
        fail(GenerationStep::flush, target);
    }
    // Make the new name durable too; the replacement itself has already happened.
    sync_folder(folder_of(target));
}

} // namespace file_system

} // namespace kelpa
