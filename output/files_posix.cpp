#include "output/files.h"

#include "output/file_descriptor_posix.h"
#include "output/folder_of_posix.h"
#include "output/journal.h"
#include "output/journal_record.h"
#include "output/leftovers.h"
#include "output/output_lock.h"
#include "output/rewrite_in_place.h"

#include <acl/libacl.h>
#include <algorithm>
#include <attr/libattr.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelpa {

namespace {

[[noreturn]] void fail(GenerationStep step, const std::string& path, int error = errno) {
    throw GenerationFailure{step, path, static_cast<std::uint32_t>(error)};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive lock, waiting as long as it takes; signals are held off meanwhile.
void lock_exclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void sleep_milliseconds(int milliseconds) {
    const timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Letters and digits that nobody can guess.
std::string random_part() {
    unsigned char bytes[random_part_length];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness at hand: the clock and the process still make a name nobody holds,
        // and the file is created exclusively anyway.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(::getpid()) << 32) ^
                            static_cast<std::uint64_t>(now.tv_sec);
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    return random_part_from(bytes);
}

// Syncs a folder, so that a name given or taken in it lasts.
void sync_folder(const std::string& folder) {
    const FileDescriptor fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd) {
        ::fsync(fd.get());
    }
}

// Whether `folder` lets no name in it be removed or replaced (append-only or immutable).
bool keeps_every_name(const std::string& folder) {
    const FileDescriptor fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int flags = 0;
    return fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// A file of this run that no other process can come upon while it is being written: unnamed
// (O_TMPFILE) where the filesystem allows, otherwise made exclusively under an unpredictable
// name. Either way it is held with flock for as long as this object lives, so that a later
// run tells it from a leftover, and any name it has goes when this object goes unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }
    // Removes the file's name, if it has one and it is not kept; says whether it did.
    bool remove() {
        return !path_.empty() && ::unlink(std::exchange(path_, std::string{}).c_str()) == 0;
    }
    // The permissions the file is created with: 0666 lets the umask or the folder's default
    // ACL decide, as for any new file; the default 0600 keeps everyone else out.
    mode_t mode = 0600;

    // False, with errno set, when no file could be made in `folder`. A folder whose names
    // may be added but never removed or replaced (append-only or immutable) takes none: a
    // name given there could never go.
    bool create(const std::string& folder, const char* prefix) {
        folder_ = folder;
        prefix_ = prefix;
        if (keeps_every_name(folder)) {
            errno = EPERM;
            return false;
        }
        FileDescriptor fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)};
        if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;
        }
        if (fd) {
            lock_exclusively(fd.get());
            fd_ = std::move(fd);
            return true;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = folder + "/" + prefix + random_part();
            FileDescriptor named{
                ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
            if (!named) {
                if (errno == EEXIST) {
                    continue;
                }
                return false;
            }
            lock_exclusively(named.get());
            // A later run that took it for a leftover between its making and the lock has
            // removed it: make another.
            struct stat st {};
            if (::fstat(named.get(), &st) == 0 && st.st_nlink == 0) {
                continue;
            }
            path_ = std::move(name);
            fd_ = std::move(named);
            return true;
        }
        errno = EEXIST;
        return false;
    }
    int fd() const { return fd_.get(); }
    FileDescriptor& handle() { return fd_; }
    // The file's name; empty while it has none.
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    // Gives an unnamed file a name of its own in its folder (held, like the file).
    bool name_it() {
        if (!path_.empty()) {
            return true;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = folder_ + "/" + prefix_ + random_part();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                path_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }
    // Gives the file the name `name` in its folder, failing if that name is taken.
    bool name_exactly(const std::string& name) {
        if (path_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                return false;
            }
        } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) !=
                   0) {
            return false;
        }
        path_ = name;
        return true;
    }
    // The name stays when this object goes.
    void keep() { path_.clear(); }

private:
    std::string folder_;
    std::string prefix_;
    std::string path_;
    FileDescriptor fd_;
};

// Whether a file could be a temporary file of a run of this user: a regular file of the
// user's own with no other name.
bool is_own_lone_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Removes the files in `folder` that carry a temporary name of ours, are the running user's
// own and that no running instance holds: a run that was killed, or whose machine stopped,
// left them. Another user's file, or one with another name, is never touched.
void remove_leftovers(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.c_str()), ::closedir};
    if (!dir) {
        return;
    }
    const int at = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat named {};
        if (!is_leftover_name(entry->d_name) ||
            ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_own_lone_file(named)) {
            continue;
        }
        const FileDescriptor fd{
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !is_own_lone_file(held) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named)) {
            ::unlinkat(at, entry->d_name, 0);
        }
    }
}

// TERM, HUP and INT are held off while this object lives: a run asked to end stops at the
// next safe point, removes its temporary files and only then ends as the signal asks, when
// this object goes. A signal the process ignores stays ignored.
class HeldSignals {
public:
    HeldSignals() {
        sigemptyset(&held_);
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            sigaddset(&held_, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    // Whether one of them has come (and was not already held off before).
    bool asked_to_end() const {
        sigset_t pending;
        if (::sigpending(&pending) != 0) {
            return false;
        }
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            if (sigismember(&pending, signal) == 1 && sigismember(&before_, signal) != 1) {
                return true;
            }
        }
        return false;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
};

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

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

// Writes all of `bytes` at `offset`.
bool write_at(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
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

} // namespace

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

struct TemplateFile::State {
    FileDescriptor fd;
    std::string path;
};

TemplateFile::TemplateFile(const std::string& path, const std::string& output_path)
    : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = FileDescriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat mine {};
    if (!state_->fd || ::fstat(state_->fd.get(), &mine) != 0) {
        fail(GenerationStep::open_template, path);
    }
    if (S_ISDIR(mine.st_mode)) {
        fail(GenerationStep::open_template, path, EISDIR);
    }
    // stat() follows links, so a link to the template counts as the template.
    struct stat theirs {};
    if (::stat(output_path.c_str(), &theirs) == 0 && same_file(mine, theirs)) {
        // The template is held open: the output is busy, as Windows says of such a file.
        fail(GenerationStep::same_file, output_path, EBUSY);
    }
}

TemplateFile::~TemplateFile() = default;

std::size_t TemplateFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(state_->fd.get(), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            fail(GenerationStep::read_template, state_->path);
        }
    }
}

namespace {

// Whether `path` is a folder of the running user's own, following links as the user would.
bool is_own_folder(const char* path) {
    struct stat st {};
    return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// The home folder of the user the program runs as: $HOME when that folder is the user's own,
// else the one the password database gives for the user's id when that one is. Root with
// another user's $HOME (as `sudo -E` leaves it) gets root's home, not that user's.
std::optional<std::string> own_home() {
    if (const char* home = std::getenv("HOME"); is_own_folder(home)) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && is_own_folder(found->pw_dir)) {
        return found->pw_dir;
    }
    return std::nullopt;
}

// Makes `folder` (readable by the user alone) unless it is there, and says whether it is now
// a folder of the running user's own, not reached through a link; errno says why not. A new
// folder's name is made to last before anything goes into it: a journal in a folder that a
// power loss takes back would be lost with it.
bool make_own_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        sync_folder(folder_of(folder));
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    errno = EPERM;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The running user's own folder for the program's state (journals and locks): the user's
// state folder, or, when there is none to use, a folder of the user's own in the system's
// temporary folder. Folders are made only inside a folder of the user's own (or, for the
// last one, in the temporary folder), and the result belongs to the user and no one else may
// write it.
struct StateFolder {
    std::string path;
    bool temporary = false; // the fallback in the system's temporary folder
};

StateFolder own_state_folder() {
    const std::optional<std::string> home = own_home();
    const std::vector<std::string> places =
        journal_folders(std::getenv("XDG_STATE_HOME"), home ? home->c_str() : nullptr,
                        system_temporary_folder(), ::geteuid());
    int why = EPERM;
    for (const std::string& folder : places) {
        const bool in_home = home && folder.starts_with(*home + "/");
        std::string made = in_home ? *home : folder_of(folder);
        bool own = in_home || folder == places.back() || is_own_folder(made.c_str());
        while (own && made.size() < folder.size()) {
            made = folder.substr(0, folder.find('/', made.size() + 1));
            own = make_own_folder(made);
            why = own ? why : errno;
        }
        struct stat st {};
        if (own && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 022) == 0) {
            return {folder, folder == places.back()};
        }
    }
    fail(GenerationStep::state_folder, places.back(), why);
}

// The file's identity, which names its journal and its lock.
FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A file read by position through its descriptor; a failure names `step` and `path`.
class DescriptorReader : public PositionedReader {
public:
    DescriptorReader(int fd, std::string path, GenerationStep step)
        : fd_(fd), path_(std::move(path)), step_(step) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                fail(step_, path_);
            }
        }
    }

private:
    int fd_;
    std::string path_;
    GenerationStep step_;
};

// Part of an open file, from `offset` to its end: the old text sits after a journal's record.
struct FilePart {
    int fd;
    std::uint64_t offset = 0;
};

// Makes the file part `to` hold exactly the bytes of `from`, writing over it from its start,
// and flushes it to the disk. A failure names the file that failed and the step.
void copy_over(FilePart from, const std::string& from_name, FilePart to,
               const std::string& to_name) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    const auto buffer = std::make_unique<char[]>(piece);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t got =
            ::pread(from.fd, buffer.get(), piece, static_cast<off_t>(from.offset + offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(GenerationStep::read_copy, from_name);
        }
        if (got == 0) {
            break;
        }
        if (!write_at(to.fd, {buffer.get(), static_cast<std::size_t>(got)}, to.offset + offset)) {
            fail(GenerationStep::write, to_name);
        }
        offset += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(to.fd, static_cast<off_t>(to.offset + offset)) != 0) {
        fail(GenerationStep::write, to_name);
    }
    if (::fsync(to.fd) != 0) {
        fail(GenerationStep::flush, to_name);
    }
}

// The kept copy of an output's old bytes during a rewrite in place: unnamed while it is being
// written, then, once complete and preceded by its record, named after its output's identity
// in the user's state folder. It goes when this object goes, once the output is whole, unless
// kept. Readable by the user alone.
class Journal {
public:
    Journal(const std::string& folder, const FileIdentity& output, std::uint64_t old_length,
            int text_fd, std::uint64_t new_length)
        : folder_(folder), name_(journal_file_name(output)), output_(output),
          old_length_(old_length), text_fd_(text_fd), new_length_(new_length),
          record_size_(journal_record_size(old_length, new_length)) {
        remove_leftovers(folder);
        if (!file_.create(folder, temporary_prefix.data()) || ::fchmod(file_.fd(), 0600) != 0) {
            fail(GenerationStep::keep_old, path());
        }
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        // A journal that a power loss brought back would put the old bytes back over the
        // finished rewrite: its removal is made to last.
        if (file_.remove()) {
            sync_folder(folder_);
        }
    }
    // Where the old bytes go: after the record.
    FilePart body() const { return {file_.fd(), record_size_}; }
    std::string path() const { return file_.path().empty() ? folder_ + "/" + name_ : file_.path(); }
    // The copy is complete: its record goes before it, and it takes its name, which is made
    // to last.
    void complete() {
        struct stat st {};
        if (::fstat(file_.fd(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) != record_size_ + old_length_) {
            // The output changed length while it was copied: no record could describe it.
            fail(GenerationStep::keep_old, path(), EAGAIN);
        }
        DescriptorReader journal{file_.fd(), path(), GenerationStep::keep_old};
        struct OldText : PositionedReader {
            DescriptorReader& journal;
            std::uint64_t offset;
            OldText(DescriptorReader& j, std::uint64_t o) : journal(j), offset(o) {}
            std::size_t read_at(std::uint64_t at, char* buffer, std::size_t size) override {
                return journal.read_at(offset + at, buffer, size);
            }
        } old_text{journal, record_size_};
        DescriptorReader new_text{text_fd_, path(), GenerationStep::read_copy};
        const std::string record =
            serialise(make_journal_record(output_, old_text, old_length_, new_text, new_length_));
        if (record.size() != record_size_ || !write_at(file_.fd(), record, 0) ||
            ::fsync(file_.fd()) != 0) {
            fail(GenerationStep::keep_old, path());
        }
        const std::string journal_path = folder_ + "/" + name_;
        if (!file_.name_exactly(journal_path)) {
            fail(GenerationStep::keep_old, journal_path);
        }
        sync_folder(folder_);
    }
    void keep() { file_.keep(); }

private:
    std::string folder_;
    std::string name_;
    FileIdentity output_;
    std::uint64_t old_length_;
    int text_fd_;
    std::uint64_t new_length_;
    std::uint64_t record_size_;
    TemporaryFile file_;
};

// Runs of this user on one output exclude each other through a lock file named after the
// output's identity in the user's own state folder, which no other user can open: another
// user who may read the output cannot hold a run up. A second run waits a little for the
// first. The lock file goes with the lock.
class OutputLock {
public:
    OutputLock(const StateFolder& folder, const FileIdentity& output, const std::string& target)
        : folder_(folder), path_(folder.path + "/" + lock_file_name(output)) {
        for (;;) {
            fd_ = FileDescriptor{::open(
                path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
            // Another run of the user's took the temporary state folder away with its last
            // lock: make it again.
            if (!fd_ && errno == ENOENT && folder.temporary && make_own_folder(folder.path)) {
                continue;
            }
            if (!fd_) {
                fail(GenerationStep::state_folder, path_);
            }
            const bool locked = lock_within_wait(
                [this] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }, sleep_milliseconds);
            if (!locked) {
                fail(GenerationStep::output_in_use, target, EWOULDBLOCK);
            }
            // The run before removed the name of the file it held: lock the one named now.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
                same_file(held, named)) {
                return;
            }
        }
    }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    // The name goes while the lock is still held, so a waiting run never locks a file that
    // has lost its name without seeing it.
    // In the system's temporary folder, the state folder goes with its last lock.
    ~OutputLock() {
        ::unlink(path_.c_str());
        if (folder_.temporary) {
            ::rmdir(folder_.path.c_str());
        }
    }

private:
    StateFolder folder_;
    std::string path_;
    FileDescriptor fd_;
};

// A journal that no run applies any more: it stays, under a name of its own, and is named on
// standard error, so that the user can still take the old text from it.
void set_aside(const std::string& folder, const std::string& journal, const FileIdentity& output) {
    const std::string kept = folder + "/" + set_aside_file_name(output, random_part());
    if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
        fail(GenerationStep::roll_back, journal);
    }
    sync_folder(folder);
    std::fprintf(stderr, "kelpa: a journal that no longer belongs to its output is set aside: %s\n",
                 kept.c_str());
}

// Puts back an output whose rewrite in place was cut short, from the journal its run left,
// before anything else happens to it. Only a journal this user alone can have made is read,
// and it goes back only onto an output that holds exactly a mixture of the texts it records;
// one that no longer belongs to the output is set aside. A journal that cannot be put back
// stays and is named.
void roll_back_interrupted_rewrite(const std::string& folder, const std::string& target,
                                   const FileIdentity& output) {
    const std::string journal = folder + "/" + journal_file_name(output);
    struct stat named {};
    if (::lstat(journal.c_str(), &named) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail(GenerationStep::roll_back, journal);
    }
    // Not a link, a pipe, a device or a folder; the user's, with no other name, private.
    const auto trusted = [](const struct stat& st) {
        return is_own_lone_file(st) && (st.st_mode & 07777) == 0600;
    };
    if (!trusted(named)) {
        fail(GenerationStep::untrusted_journal, journal, EPERM);
    }
    const FileDescriptor fd{
        ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0) {
        fail(GenerationStep::roll_back, journal);
    }
    if (!trusted(held) || !same_file(held, named)) {
        fail(GenerationStep::untrusted_journal, journal, EPERM);
    }
    const FileDescriptor written{::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    struct stat now {};
    if (!written || ::fstat(written.get(), &now) != 0) {
        fail(GenerationStep::roll_back, journal);
    }
    DescriptorReader journal_reader{fd.get(), journal, GenerationStep::roll_back};
    DescriptorReader output_reader{written.get(), target, GenerationStep::roll_back};
    const std::optional<JournalRecord> record =
        read_journal(journal_reader, static_cast<std::uint64_t>(held.st_size));
    if (!record || record->output != output || identity_of(now) != output ||
        !holds_mixture(*record, output_reader, static_cast<std::uint64_t>(now.st_size))) {
        set_aside(folder, journal, output);
        return;
    }
    try {
        copy_over({fd.get(), journal_record_size(record->old_length, record->new_length)}, journal,
                  {written.get()}, target);
    } catch (const GenerationFailure& failure) {
        fail(GenerationStep::roll_back, journal, static_cast<int>(failure.system_error));
    }
    // A journal that stayed would put these old bytes back once more, over a later text.
    if (::unlink(journal.c_str()) != 0) {
        fail(GenerationStep::roll_back, journal);
    }
    sync_folder(folder);
}

} // namespace

struct OutputFile::State {
    HeldSignals signals; // first made, last gone: the files below are gone before a signal acts
    std::string target;  // the output, or the file its link points to
    FileDescriptor held; // the existing output, open for its identity and protections
    StateFolder state_folder;                 // the user's own, for journals and locks
    std::optional<OutputLock> lock;           // held for the whole generation
    std::optional<GenerationFailure> refused; // why the output cannot be claimed
    bool found = false;                       // a regular file has the output's name
    bool exists = false;                      // ... and may be written
    struct stat old {};                       // the output as it was
    TemporaryFile text;                       // the new text
    bool beside = false; // the new text is in the output's folder and can take its place
    bool in_place = false;
    std::uint64_t written = 0;
    std::uint64_t flushing = 0; // bytes the disk has been asked to write so far

    // The file that the new text goes into, as the user knows it.
    const std::string& text_name() const {
        if (beside) {
            return target;
        }
        return text.path().empty() ? text.folder() : text.path();
    }
    // A signal asking the program to end stops the generation here, before the output
    // changes.
    void stop_if_asked_to_end() const {
        if (signals.asked_to_end()) {
            fail(GenerationStep::write, text_name(), EINTR);
        }
    }
};

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    try {
        if (path.empty()) {
            fail(GenerationStep::replace, path, ENOENT);
        }
        s.target = resolve_links(path);
        const bool found = ::stat(s.target.c_str(), &s.old) == 0;
        // Only a regular file is replaced (a device or a pipe is not even opened).
        if (found && S_ISDIR(s.old.st_mode)) {
            fail(GenerationStep::replace, s.target, EISDIR);
        }
        if (found && !S_ISREG(s.old.st_mode)) {
            fail(GenerationStep::replace, s.target, EINVAL);
        }
        s.found = found;
    } catch (const GenerationFailure& failure) {
        // No output to claim: prepare() says why, after the template's own failures.
        s.refused = failure;
        return;
    }
    if (!s.found) {
        return;
    }
    // Opened without waiting: a pipe put in its place meanwhile must not hold the run up.
    s.held = FileDescriptor{::open(s.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!s.held) {
        s.held = FileDescriptor{::open(s.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
    }
    struct stat held {};
    if (!s.held || ::fstat(s.held.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
        return; // prepare() says why it cannot be written
    }
    s.state_folder = own_state_folder();
    const FileIdentity identity = identity_of(held);
    s.lock.emplace(s.state_folder, identity, s.target);
    roll_back_interrupted_rewrite(s.state_folder.path, s.target, identity);
}

void OutputFile::prepare() {
    State& s = *state_;
    if (s.refused) {
        throw *s.refused;
    }
    if (s.found && ::stat(s.target.c_str(), &s.old) == 0) {
        // Only one we may write to (as root, too: a file without any write permission counts
        // as read-only, like Windows' attribute).
        if ((s.old.st_mode & 0222) == 0) {
            fail(GenerationStep::replace, s.target, EACCES);
        }
        if (::access(s.target.c_str(), W_OK) != 0) {
            fail(GenerationStep::replace, s.target);
        }
        if (!kernel_lets_shell_write(s.target, s.old)) {
            fail(GenerationStep::replace, s.target, EACCES);
        }
        s.exists = true;
        // A new file would leave the output's other names with the old text.
        s.in_place = s.old.st_nlink > 1;
    }
    const std::string folder = folder_of(s.target);
    remove_leftovers(folder);
    const auto may_write = [](const std::string& file) {
        return static_cast<bool>(FileDescriptor{::open(file.c_str(), O_WRONLY | O_CLOEXEC)});
    };
    // A new output is made as any new file is: the umask or the folder's default ACL decide.
    s.text.mode = s.exists ? 0600 : 0666;
    s.beside = create_text_file(
        s.text, s.target, s.exists, folder, temporary_prefix.data(), system_temporary_folder(),
        [] { return errno; }, may_write);
    s.in_place = s.in_place || !s.beside;
}

OutputFile::~OutputFile() = default;

const std::string& OutputFile::name() const {
    return state_->target;
}

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    s.stop_if_asked_to_end();
    if (!write_at(s.text.fd(), bytes, s.written)) {
        fail(GenerationStep::write, s.text_name());
    }
    s.written += bytes.size();
    // Start the disk on what is written so far, so that the final flush finds little left:
    // filling and writing overlap without a thread.
    constexpr std::uint64_t flush_step = std::uint64_t{8} << 20;
    if (s.written - s.flushing >= flush_step) {
        ::sync_file_range(s.text.fd(), static_cast<off_t>(s.flushing),
                          static_cast<off_t>(s.written - s.flushing), SYNC_FILE_RANGE_WRITE);
        s.flushing = s.written;
    }
}

namespace {

// Gives the new text the old output's owner (where the system lets us), permissions, ACL
// and every extended attribute we may set. False when something could not be kept: the
// output is then rewritten in place, which keeps all of it.
bool carry_protections(OutputFile::State& s) {
    const int fd = s.text.fd();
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
    const std::string name = s.text_name();
    return ::perm_copy_fd(s.target.c_str(), from, name.c_str(), fd, nullptr) == 0 &&
           ::attr_copy_fd(s.target.c_str(), from, name.c_str(), fd, nullptr, nullptr) == 0;
}

void replace_in_one_step(OutputFile::State& s) {
    const int fd = s.text.fd();
    if (::fsync(fd) != 0) {
        fail(GenerationStep::flush, s.target);
    }
    // The new text is complete: only now does it get a name, for the instant before it takes
    // the output's.
    if (!s.text.name_it()) {
        fail(GenerationStep::replace, s.target);
    }
    if (::rename(s.text.path().c_str(), s.target.c_str()) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    s.text.keep();
    if (!s.text.handle().close()) {
        fail(GenerationStep::flush, s.target);
    }
    // Make the new name durable too; the replacement itself has already happened.
    sync_folder(folder_of(s.target));
}

// The protections that writing a file makes the kernel drop: the set-user-ID and
// set-group-ID bits and a file capability (security.capability).
struct DroppedOnWrite {
    mode_t mode = 0;
    std::string capability;

    explicit DroppedOnWrite(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            mode = st.st_mode & 07777;
        }
        const ssize_t size = ::fgetxattr(fd, "security.capability", nullptr, 0);
        if (size > 0) {
            capability.resize(static_cast<std::size_t>(size));
            const ssize_t got =
                ::fgetxattr(fd, "security.capability", capability.data(), capability.size());
            capability.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    // Gives them back where the kernel lets this user: the owner (or root) may set the mode
    // bits (set-group-ID only as a member of the file's group), and root alone a capability.
    void restore(int fd) const {
        struct stat st {};
        if ((mode & 06000) != 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode) {
            ::fchmod(fd, mode);
        }
        if (!capability.empty()) {
            ::fsetxattr(fd, "security.capability", capability.data(), capability.size(), 0);
        }
    }
};

void rewrite_in_place(OutputFile::State& s) {
    const FileDescriptor output{::open(s.target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!output || ::fstat(output.get(), &st) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    const DroppedOnWrite dropped{output.get()};
    if (s.state_folder.path.empty()) {
        s.state_folder = own_state_folder();
    }
    {
        Journal journal{s.state_folder.path, identity_of(st),
                        static_cast<std::uint64_t>(st.st_size), s.text.fd(), s.written};
        rewrite_with_way_back(FilePart{output.get()}, s.target, FilePart{s.text.fd()},
                              s.text_name(), journal.body(), journal, copy_over);
    }
    dropped.restore(output.get());
}

} // namespace

void OutputFile::commit() {
    State& s = *state_;
    s.stop_if_asked_to_end();
    if (!s.in_place && s.exists && !carry_protections(s)) {
        s.in_place = true;
    }
    if (s.in_place) {
        rewrite_in_place(s);
    } else {
        replace_in_one_step(s);
    }
}

} // namespace kelpa
