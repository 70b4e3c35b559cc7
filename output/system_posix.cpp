// The POSIX answers to system.h.
#include "output/system.h"

#include "output/run_files.h"
#include "settings/home_posix.h"

#include <acl/libacl.h>
#include <algorithm>
#include <attr/libattr.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace kelpa {

std::string failure_path(const std::filesystem::path& path) {
    return path.native();
}

namespace sys {

namespace {

int fd_of(const File& file) {
    return static_cast<int>(file.native());
}

File open_file(const fs::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    return fd >= 0 ? File{fd} : File{};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that could be a temporary file of a run of this user: a regular file of the user's
// own with no other name.
bool is_own_lone_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Takes an exclusive lock, waiting as long as it takes; signals are held off meanwhile.
void lock_exclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// A kernel setting's first digit; an unknown one counts as 1 (on), which refuses safely.
char kernel_setting(const char* path) {
    char setting = '1';
    if (const File file = open_file(path, O_RDONLY);
        !file || ::read(fd_of(file), &setting, 1) != 1) {
        setting = '1';
    }
    return setting;
}

// Whether, in a sticky folder that others may write (`group_too`: or its group), a file of
// `owner` is someone else's: neither this user's nor the folder's owner's.
bool foreign_in_shared_folder(const fs::path& path, uid_t owner, bool group_too) {
    struct stat folder {};
    if (::stat(folder_of(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) {
        return false;
    }
    const bool shared =
        (folder.st_mode & S_IWOTH) != 0 || (group_too && (folder.st_mode & S_IWGRP));
    return shared && owner != ::geteuid() && owner != folder.st_uid;
}

// Follows symbolic links in the last part of `given`, also to a target that does not exist
// yet, so that the new file replaces the link's target and the link stays. A link is followed
// only where the kernel would follow it for this user (fs.protected_symlinks: in a sticky
// folder that anyone may write, only the link's owner or the folder's owner's link), and more
// than 40 links are refused, as the kernel refuses them; the links stay as they are.
fs::path resolve_links(const fs::path& given) {
    fs::path path = given;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        if (hops == 40) {
            fail(GenerationStep::replace, given.native(), ELOOP);
        }
        if (kernel_setting("/proc/sys/fs/protected_symlinks") != '0' &&
            foreign_in_shared_folder(path, st.st_uid, false)) {
            fail(GenerationStep::replace, path.native(), EACCES);
        }
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = folder_of(path) / target;
    }
}

// Whether `folder` lets no name in it be removed or replaced (append-only or immutable).
bool keeps_every_name(const fs::path& folder) {
    const File file = open_file(folder, O_RDONLY | O_DIRECTORY);
    int flags = 0;
    return file && ::ioctl(fd_of(file), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Whether an unnamed file can be given a name later: that goes through /proc/self/fd, which a
// container or a chroot may lack.
bool can_name_unnamed_files() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// Gives the unnamed file `fd` the name `name`.
bool link_unnamed(int fd, const fs::path& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether `path` is a folder of the running user's own, following links as the user would.
bool is_own_folder(const fs::path& path) {
    struct stat st {};
    return path.is_absolute() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// The home folder of the user the program runs as: $HOME when that folder is the user's own,
// else the password database's for the user's id when that one is. Root with another user's
// $HOME (as `sudo -E` leaves it) gets root's home, not that user's.
std::optional<fs::path> own_home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && is_own_folder(home)) {
        return home;
    }
    const std::optional<std::string> found = password_database_home(::geteuid());
    return found && is_own_folder(*found) ? std::optional<fs::path>{*found} : std::nullopt;
}

// Makes `folder` (the user's alone) unless it is there, and says whether it is now a folder
// of the running user's own, not reached through a link; errno says why not. A new folder's
// name is made to last before anything goes into it: a journal in a folder that a power loss
// takes back would be lost with it.
bool make_own_folder(const fs::path& folder) {
    struct stat st {};
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            sync_folder(folder_of(folder));
        } else if (errno != EEXIST) {
            return false;
        }
        // Gone again at once: another run removed it as empty.
        if (::lstat(folder.c_str(), &st) == 0) {
            errno = EPERM;
            return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
        }
    }
    return false;
}

void sleep_milliseconds(int milliseconds) {
    const timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

constexpr int end_signals[] = {SIGTERM, SIGHUP, SIGINT};

} // namespace

std::uint32_t last_error() {
    return static_cast<std::uint32_t>(errno);
}

std::uint32_t code_of(Cause cause) {
    switch (cause) {
    case Cause::missing:
        return ENOENT;
    case Cause::denied:
        return EACCES;
    case Cause::changed:
        return EAGAIN;
    case Cause::already_exists:
        return EEXIST;
    case Cause::not_regular:
        return EINVAL;
    case Cause::interrupted:
        return EINTR;
    }
    return EINVAL;
}

std::optional<std::size_t> File::read_at(std::uint64_t offset, char* buffer,
                                         std::size_t size) const {
    for (;;) {
        const ssize_t got = ::pread(fd_of(*this), buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool File::write_at(std::uint64_t offset, std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n =
            ::pwrite(fd_of(*this), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool File::set_size(std::uint64_t size) const {
    return ::ftruncate(fd_of(*this), static_cast<off_t>(size)) == 0;
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) const {
    ::sync_file_range(fd_of(*this), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

bool File::sync() const {
    return ::fsync(fd_of(*this)) == 0;
}

std::optional<std::uint64_t> File::size() const {
    struct stat st {};
    return ::fstat(fd_of(*this), &st) == 0 ? std::optional{static_cast<std::uint64_t>(st.st_size)}
                                           : std::nullopt;
}

std::optional<FileIdentity> File::identity() const {
    struct stat st {};
    if (::fstat(fd_of(*this), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

bool File::close() {
    return !*this || ::close(static_cast<int>(std::exchange(native_, invalid))) == 0;
}

// TERM, HUP and INT are blocked while the object lives; a signal the process ignores stays
// ignored, and one that was already held off before is not this run's to act on.
EndRequests::EndRequests() {
    sigset_t held{};
    sigset_t before{};
    sigemptyset(&held);
    for (const int signal : end_signals) {
        sigaddset(&held, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    for (const int signal : end_signals) {
        if (sigismember(&before, signal) == 1) {
            before_.push_back(signal);
        }
    }
    size_limit_before_ = std::signal(SIGXFSZ, SIG_IGN);
}

EndRequests::~EndRequests() {
    if (size_limit_before_ != SIG_ERR) {
        std::signal(SIGXFSZ, size_limit_before_);
    }
    sigset_t released{};
    sigemptyset(&released);
    for (const int signal : end_signals) {
        if (std::ranges::find(before_, signal) == before_.end()) {
            sigaddset(&released, signal);
        }
    }
    ::pthread_sigmask(SIG_UNBLOCK, &released, nullptr);
}

bool EndRequests::asked() const {
    sigset_t pending{};
    if (::sigpending(&pending) != 0) {
        return false;
    }
    return std::ranges::any_of(end_signals, [&](int signal) {
        return sigismember(&pending, signal) == 1 &&
               std::ranges::find(before_, signal) == before_.end();
    });
}

FoundOutput find_output(const fs::path& given) {
    if (given.empty()) {
        fail(GenerationStep::replace, given.native(), ENOENT);
    }
    FoundOutput output{resolve_links(given), {}, false};
    output.name = output.path.native();
    struct stat st {};
    output.exists = ::stat(output.path.c_str(), &st) == 0;
    // Only a regular file is replaced (a device or a pipe is not even opened).
    if (output.exists && !S_ISREG(st.st_mode)) {
        fail(GenerationStep::replace, output.name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return output;
}

fs::path temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

namespace {

// The first usable place of `places`. Outside the home, the folders that are missing are made
// only in a folder of the user's own (the last place, in the temporary folder, is checked once
// made); the result belongs to the user and no one else may write it.
StateFolder first_own_folder(const std::vector<std::string>& places) {
    const std::optional<fs::path> home = own_home();
    int why = EPERM;
    for (const std::string& folder : places) {
        const bool in_home = home && folder.starts_with(home->native() + "/");
        // Another run of the user's may take an empty folder in the temporary folder away
        // meanwhile: a place that vanishes is tried again.
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string made = in_home ? home->native() : folder_of(folder).native();
            struct stat st {};
            while (!in_home && made.size() > 1 && ::stat(made.c_str(), &st) != 0) {
                made = folder_of(made).native();
            }
            bool own = in_home || folder == places.back() || is_own_folder(made);
            while (own && made.size() < folder.size()) {
                made = folder.substr(0, folder.find('/', made.size() + 1));
                own = make_own_folder(made);
                why = own ? why : errno;
            }
            if (own && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 022) == 0) {
                return {folder, true, folder == places.back()};
            }
            if (!own || errno != ENOENT) {
                break;
            }
        }
    }
    fail(GenerationStep::state_folder, places.back(), static_cast<std::uint32_t>(why));
}

} // namespace

StateFolder state_folder() {
    const std::optional<fs::path> home = own_home();
    return first_own_folder(journal_folders(std::getenv("XDG_STATE_HOME"),
                                            home ? home->c_str() : nullptr, temporary_folder(),
                                            ::geteuid()));
}

void remove_empty_folder(const fs::path& folder) {
    ::rmdir(folder.c_str());
}

// Opened without waiting: a pipe put in the output's place meanwhile must not hold the run up.
OutputLock::OutputLock(const FoundOutput& output) {
    output_ = open_file(output.path, O_RDONLY | O_NONBLOCK);
    if (!output_) {
        output_ = open_file(output.path, O_WRONLY | O_NONBLOCK);
    }
    struct stat held {};
    if (output_ && (::fstat(fd_of(output_), &held) != 0 || !S_ISREG(held.st_mode))) {
        output_ = File{};
    }
}

// Runs of this user on one output exclude each other through a lock file named after the
// output's identity in the user's own runtime folder, which no other user can open: another
// user who may read the output cannot hold a run up.
void OutputLock::take(const FoundOutput& output) {
    const StateFolder folder = first_own_folder(
        lock_folders(std::getenv("XDG_RUNTIME_DIR"), temporary_folder(), ::geteuid()));
    folder_ = folder;
    lock_path_ = folder.path / lock_file_name(*identity());
    for (;;) {
        lock_ = open_file(lock_path_, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
        // Another run of the user's took the temporary state folder away with its last lock.
        if (!lock_ && errno == ENOENT && folder.temporary && make_own_folder(folder.path)) {
            continue;
        }
        if (!lock_) {
            fail(GenerationStep::make_lock, lock_path_.native());
        }
        const int fd = fd_of(lock_);
        if (!lock_within_wait([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; },
                              sleep_milliseconds)) {
            lock_ = File{};
            lock_path_.clear();
            fail(GenerationStep::output_in_use, output.name, EWOULDBLOCK);
        }
        // The run before removed the name of the file it held: lock the one named now.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(lock_path_.c_str(), &named) == 0 &&
            same_file(held, named)) {
            // Locks of killed runs on files that are gone or replaced since.
            remove_leftovers(folder.path, is_lock_name, std::nullopt);
            return;
        }
    }
}

// The lock file's name goes while the lock is still held, so a waiting run never locks a file
// that has lost its name without seeing it. In the system's temporary folder, the state folder
// goes with its last lock.
OutputLock::~OutputLock() {
    if (lock_) {
        ::unlink(lock_path_.c_str());
        if (folder_.temporary) {
            ::rmdir(folder_.path.c_str());
        }
    }
}

std::optional<FileIdentity> OutputLock::identity() const {
    return output_ ? output_.identity() : std::nullopt;
}

// Only an output we may write to (as root, too: a file without any write permission counts as
// read-only, like Windows' attribute), and one that a shell may open to write: with
// fs.protected_regular on, another user's file in a sticky folder that others may write (at 2,
// also its group) is refused, unless the folder's owner owns it.
Writable check_writable(const FoundOutput& output, const OutputLock* lock) {
    struct stat st {};
    const bool held = lock != nullptr && lock->output();
    if (!output.exists ||
        (held ? ::fstat(fd_of(lock->output()), &st) : ::stat(output.path.c_str(), &st)) != 0) {
        return {};
    }
    if ((st.st_mode & 0222) == 0) {
        fail(GenerationStep::replace, output.name, EACCES);
    }
    if (::access(output.path.c_str(), W_OK) != 0) {
        fail(GenerationStep::replace, output.name);
    }
    const char setting = kernel_setting("/proc/sys/fs/protected_regular");
    if (setting != '0' && foreign_in_shared_folder(output.path, st.st_uid, setting == '2')) {
        fail(GenerationStep::replace, output.name, EACCES);
    }
    return {true, st.st_nlink > 1};
}

bool may_write(const fs::path& output) {
    return static_cast<bool>(open_file(output, O_WRONLY | O_NONBLOCK));
}

// Unnamed (O_TMPFILE) where the file system allows, otherwise made exclusively under a
// temporary name. Either way it is held with flock, so that a later run tells it from a
// leftover. A folder whose names may be added but never removed or replaced takes none: a name
// given there could never go.
bool TemporaryFile::create(const fs::path& folder, Access access, const fs::path&) {
    remove();
    folder_ = folder;
    // A new output is made as any new file is: the umask or the folder's default ACL decide.
    const mode_t mode = access == Access::as_new_file ? 0666 : 0600;
    if (keeps_every_name(folder)) {
        errno = EPERM;
        return false;
    }
    File made = can_name_unnamed_files() ? open_file(folder, O_TMPFILE | O_RDWR, mode) : File{};
    if (!made && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return false;
    }
    if (made) {
        lock_exclusively(fd_of(made));
    }
    for (int attempt = 0; !made && attempt < 100; ++attempt) {
        const fs::path name = folder / temporary_name();
        made = open_file(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (!made && errno != EEXIST) {
            return false;
        }
        struct stat st {};
        if (made) {
            lock_exclusively(fd_of(made));
            // A later run that took it for a leftover before the lock has removed it.
            if (::fstat(fd_of(made), &st) == 0 && st.st_nlink == 0) {
                made = File{};
                continue;
            }
            path_ = name;
        }
    }
    if (!made) {
        errno = EEXIST;
        return false;
    }
    // The umask may have taken more than the others' rights: a private file is the user's.
    struct stat st {};
    if (access == Access::private_file &&
        (::fstat(fd_of(made), &st) != 0 ||
         ((st.st_mode & 07777) != 0600 && ::fchmod(fd_of(made), 0600) != 0))) {
        return false;
    }
    file_ = std::move(made);
    return true;
}

bool TemporaryFile::name_it() {
    for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
        const fs::path name = folder_ / temporary_name();
        if (link_unnamed(fd_of(file_), name)) {
            path_ = name;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return !path_.empty();
}

bool TemporaryFile::name_exactly(const fs::path& name) {
    if (path_.empty()
            ? !link_unnamed(fd_of(file_), name)
            : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
    }
    path_ = name;
    return true;
}

// The name goes first, while the file is still held.
bool TemporaryFile::remove() {
    const bool removed = !path_.empty() && ::unlink(std::exchange(path_, fs::path{}).c_str()) == 0;
    file_.close();
    return removed;
}

// The old output's owner (where the system lets us: only root may give a file away),
// permissions, ACL and every extended attribute we may set. What the system or its file
// system refuses (a chmod on vfat, say) is not a failure: the output is rewritten in place.
bool carry_protections(const FoundOutput& output, const OutputLock& lock, TemporaryFile& text) {
    struct stat old {};
    const int from = fd_of(lock.output());
    const int fd = fd_of(text.file());
    if (!lock.output() || ::fstat(from, &old) != 0) {
        return false;
    }
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    const std::string name = failure_path(text.path().empty() ? text.folder() : text.path());
    return ::fchmod(fd, old.st_mode & 07777) == 0 &&
           ::perm_copy_fd(output.name.c_str(), from, name.c_str(), fd, nullptr) == 0 &&
           ::attr_copy_fd(output.name.c_str(), from, name.c_str(), fd, nullptr, nullptr) == 0;
}

// The temporary file gets a name only now that it is complete, for the instant before it takes
// the output's. A file system reports a late write error at any close: closing a copy of the
// descriptor hears it before the rename, while the file itself stays held.
void replace(const FoundOutput& output, TemporaryFile& text) {
    if (!text.name_it()) {
        fail(GenerationStep::replace, output.name);
    }
    if (File copy{::dup(fd_of(text.file()))}; !copy || !copy.close()) {
        fail(GenerationStep::flush, output.name);
    }
    if (::rename(text.path().c_str(), output.path.c_str()) != 0) {
        fail(GenerationStep::replace, output.name);
    }
    text.keep();
    // Make the new name durable too; the replacement itself has already happened.
    sync_folder(folder_of(output.path));
}

File open_for_rewrite(const fs::path& output) {
    return open_file(output, O_RDWR | O_NONBLOCK);
}

DroppedOnWrite::DroppedOnWrite(const File& file) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) == 0) {
        mode_ = st.st_mode & 07777;
    }
    const ssize_t size = ::fgetxattr(fd_of(file), "security.capability", nullptr, 0);
    if (size > 0) {
        capability_.resize(static_cast<std::size_t>(size));
        const ssize_t got =
            ::fgetxattr(fd_of(file), "security.capability", capability_.data(), capability_.size());
        capability_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
}

// Where the kernel lets this user: the owner (or root) may set the mode bits (set-group-ID
// only as a member of the file's group), and root alone a capability.
void DroppedOnWrite::restore(const File& file) const {
    struct stat st {};
    if ((mode_ & 06000) != 0 && ::fstat(fd_of(file), &st) == 0 && (st.st_mode & 07777) != mode_) {
        ::fchmod(fd_of(file), static_cast<mode_t>(mode_));
    }
    if (!capability_.empty()) {
        ::fsetxattr(fd_of(file), "security.capability", capability_.data(), capability_.size(), 0);
    }
}

// Opened without waiting for a writer: a pipe is refused at once, like a device, whose text
// might never end. stat() follows links, so a link to the template counts as the template.
File open_template(const fs::path& path, const std::string& name, const fs::path& output) {
    File file = open_file(path, O_RDONLY | O_NONBLOCK);
    struct stat mine {};
    if (!file || ::fstat(fd_of(file), &mine) != 0) {
        fail(GenerationStep::open_template, name);
    }
    if (S_ISDIR(mine.st_mode)) {
        fail(GenerationStep::open_template, name, EISDIR);
    }
    if (!S_ISREG(mine.st_mode)) {
        fail_not_a_file(GenerationStep::open_template, name);
    }
    struct stat theirs {};
    if (::stat(output.c_str(), &theirs) == 0 && same_file(mine, theirs)) {
        // The template is held open: the output is busy, as Windows says of such a file.
        fail(GenerationStep::same_file, output.native(), EBUSY);
    }
    return file;
}

// Not a link, a pipe, a device or a folder; the user's, with no other name, private.
std::optional<File> open_journal(const StateFolder&, const fs::path& path, const std::string&) {
    const auto trusted = [](const struct stat& st) {
        return is_own_lone_file(st) && (st.st_mode & 07777) == 0600;
    };
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(GenerationStep::roll_back, path.native());
    }
    if (!trusted(named)) {
        fail(GenerationStep::untrusted_journal, path.native(), EPERM);
    }
    File file = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat held {};
    if (!file || ::fstat(fd_of(file), &held) != 0) {
        fail(GenerationStep::roll_back, path.native());
    }
    if (!trusted(held) || !same_file(held, named)) {
        fail(GenerationStep::untrusted_journal, path.native(), EPERM);
    }
    return file;
}

bool rename_aside(File&, const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool remove_file(File&, const fs::path& path) {
    return ::unlink(path.c_str()) == 0;
}

void sync_folder(const fs::path& folder) {
    if (const File file = open_file(folder, O_RDONLY | O_DIRECTORY)) {
        file.sync();
    }
}

// Another user's file, or one with another name, is never touched: each candidate is checked
// by its name and again through the descriptor that locks it, and goes only while it is still
// that file.
void remove_leftovers(const fs::path& folder, bool (*is_ours)(std::string_view),
                      const std::optional<FileIdentity>& except) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.c_str()), ::closedir};
    if (!dir) {
        return;
    }
    const int at = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat named {};
        if (!is_ours(entry->d_name) ||
            ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_own_lone_file(named)) {
            continue;
        }
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const File file = fd >= 0 ? File{fd} : File{};
        struct stat held {};
        if (!file || ::fstat(fd, &held) != 0 || !is_own_lone_file(held) ||
            file.identity() == except || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named)) {
            ::unlinkat(at, entry->d_name, 0);
        }
    }
}

namespace {

// `path` with the part of it that exists resolved through its links, and how many of its last
// names are missing; nothing when that part cannot be resolved (no access, a file in the way,
// a link loop) or a missing name is "..", which `mkdir -p` would make and then leave.
std::optional<std::pair<fs::path, std::size_t>> resolved_with_missing(const fs::path& path) {
    std::vector<fs::path> names;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            names.push_back(part);
        }
    }
    for (std::size_t count = names.size();; --count) {
        fs::path prefix = path.is_absolute() ? "/" : ".";
        for (std::size_t i = 0; i < count; ++i) {
            prefix /= names[i];
        }
        const std::unique_ptr<char, decltype(&std::free)> real{::realpath(prefix.c_str(), nullptr),
                                                               std::free};
        if (real) {
            fs::path whole = real.get();
            for (std::size_t i = count; i < names.size(); ++i) {
                if (names[i] == "..") {
                    return std::nullopt;
                }
                whole /= names[i];
            }
            return std::pair{whole, names.size() - count};
        }
        if (errno != ENOENT || count == 0) {
            return std::nullopt;
        }
    }
}

bool is_within(const fs::path& path, const fs::path& folder) {
    return path == folder || path.native().starts_with(folder.native() + "/");
}

void remove_folders(std::vector<fs::path>& folders) {
    while (!folders.empty()) {
        ::rmdir(folders.back().c_str()); // one that meanwhile holds something stays
        folders.pop_back();
    }
}

} // namespace

OutputFolders::OutputFolders(const fs::path& output) {
    const auto folder = resolved_with_missing(folder_of(output));
    const std::optional<std::string> home = home_folder();
    const auto own_home = home ? resolved_with_missing(*home) : std::nullopt;
    // Only inside a home that exists; a home of "/" would take in every folder.
    if (!folder || folder->second == 0 || !own_home || own_home->second != 0 ||
        own_home->first == "/") {
        return;
    }
    std::vector<fs::path> missing(folder->second); // parents first
    fs::path existing = folder->first;
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        *path = existing;
        existing = existing.parent_path();
    }
    if (!is_within(existing, own_home->first)) {
        return;
    }
    const std::optional<std::string> config = config_folder();
    const auto config_resolved = config ? resolved_with_missing(*config) : std::nullopt;
    for (const fs::path& path : missing) {
        const bool private_folder = config_resolved && is_within(path, config_resolved->first);
        if (::mkdir(path.c_str(), private_folder ? 0700 : 0777) == 0) {
            made_.push_back(path);
        } else if (errno != EEXIST) { // one made meanwhile by another program is used as it is
            const GenerationFailure failure{GenerationStep::make_folder, path.native(),
                                            static_cast<std::uint32_t>(errno)};
            remove_folders(made_);
            throw failure;
        }
    }
}

OutputFolders::~OutputFolders() {
    remove_folders(made_);
}

} // namespace sys

} // namespace kelpa
