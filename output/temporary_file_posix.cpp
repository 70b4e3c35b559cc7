// The POSIX temporary file and the new text kept in one, with the cleanup of those that earlier
// runs left.
#include "output/files_posix.h"

#include "output/folder_of_posix.h"
#include "output/rewrite_in_place.h"

#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

namespace kelpa {

namespace {

// Takes an exclusive lock, waiting as long as it takes; signals are held off meanwhile.
void lock_exclusively(int fd) {
    // Only an interrupted wait is taken up again. Any other error ends the loop too, and nothing
    // tells the caller which of the two happened.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Whether `folder` lets no name in it be removed or replaced (append-only or immutable).
bool keeps_every_name(const std::string& folder) {
    // A folder that cannot be opened, or a file system without such flags, counts as one that lets
    // names go, so the answer is false and the caller's own attempt decides.
    const FileDescriptor fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int flags = 0;
    return fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

} // namespace

std::string random_part() {
    unsigned char bytes[random_part_length];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness at hand: the clock and the process still make a name nobody holds,
        // and the file is created exclusively anyway.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Nanoseconds stay below 2^30, so the process id in the upper half does not overlap them,
        // and two processes started at the same instant still differ.
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(::getpid()) << 32) ^
                            static_cast<std::uint64_t>(now.tv_sec);
        for (unsigned char& byte : bytes) {
            // One step of a linear congruential generator for each byte. The top byte is the one
            // taken because the low bits of such a generator repeat after very few steps.
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    return random_part_from(bytes);
}

// A new or changed name lives in the folder, not in the file, so flushing the file alone would not
// bring the name through a crash. Failure is not reported.
void sync_folder(const std::string& folder) {
    const FileDescriptor fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd) {
        ::fsync(fd.get());
    }
}

// Writes at an explicit offset and leaves the descriptor's own position alone. A short write goes
// on where it stopped: of 10 bytes for offset 100, a call that takes 4 leaves 6 for offset 104.
bool write_at(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure as well, since a call that takes nothing would keep the loop
        // turning forever.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

bool TemporaryFile::remove() {
    // The path is emptied before the unlink, so a second call does nothing and cannot hit a file
    // that has taken the name since. A file without a name gives false.
    return !path_.empty() && ::unlink(std::exchange(path_, std::string{}).c_str()) == 0;
}

bool TemporaryFile::create(const std::string& folder, const char* prefix) {
    folder_ = folder;
    prefix_ = prefix;
    // In an append-only folder a file could be made but never renamed or removed, so this is
    // settled before anything is created. NewText::create hands on errno as the reason, hence the
    // explicit value.
    if (keeps_every_name(folder)) {
        errno = EPERM;
        return false;
    }
    // O_TMPFILE makes a file without a name, which vanishes with its last descriptor even if the
    // process dies. O_EXCL is left out because it would forbid name_it and name_exactly to link
    // the file later.
    FileDescriptor fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)};
    // These three errors are how a file system or an older kernel says that it does not know
    // nameless files; then a named one is tried below. Other errors are final.
    if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
    if (fd) {
        // The lock marks the file as in use: remove_leftovers passes over what it cannot lock. It
        // belongs to the open file, so it still holds once the file gets a name.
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
    // The lock and fstat calls of the last attempt may have changed errno, so the reason is set
    // afresh.
    errno = EEXIST;
    return false;
}

bool TemporaryFile::name_it() {
    if (!path_.empty()) {
        return true;
    }
    // The /proc entry is a link to the open file. AT_SYMLINK_FOLLOW makes linkat name the file
    // behind it instead of the link itself.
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

// Never replaces an existing file: linkat refuses a name that is taken, and RENAME_NOREPLACE makes
// the rename do the same. Afterwards path_ holds the new name, so remove() would delete the file
// there.
bool TemporaryFile::name_exactly(const std::string& name) {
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

// A second hard link means that the file is also known under another name, so it is left alone. A
// symbolic link fails the first test when `st` was read without following it.
bool is_own_lone_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

void remove_leftovers(const std::string& folder, bool (*is_ours)(std::string_view)) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.c_str()), ::closedir};
    if (!dir) {
        return;
    }
    const int at = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat named {};
        // Tested by name first, so that devices, pipes and other people's files are not even
        // opened.
        if (!is_ours(entry->d_name) ||
            ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_own_lone_file(named)) {
            continue;
        }
        // The name may have changed hands since the test above: O_NOFOLLOW refuses a link put
        // there, and O_NONBLOCK keeps a pipe from stalling the open.
        const FileDescriptor fd{
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat held {};
        // The tests are repeated on the file actually opened. A lock that is not to be had at once
        // means a running program still uses it.
        if (!fd || ::fstat(fd.get(), &held) != 0 || !is_own_lone_file(held) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Unlinking goes by name, so the name must still lead to the file that was checked and
        // locked.
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named)) {
            ::unlinkat(at, entry->d_name, 0);
        }
    }
}

namespace file_system {

NewText::NewText() : state_(std::make_unique<State>()) {}

NewText::~NewText() = default;

bool NewText::create(ExistingOutput& output, bool exists) {
    State& s = *state_;
    // Only the address is kept, so `output` has to outlive this object.
    s.target = &output.path();
    const auto may_write = [](const std::string& file) {
        return static_cast<bool>(FileDescriptor{::open(file.c_str(), O_WRONLY | O_CLOEXEC)});
    };
    // A new output is made as any new file is: the umask or the folder's default ACL decide.
    s.file.mode = exists ? 0600 : 0666;
    s.beside = create_text_file(
        s.file, output.path(), exists, folder_of(output.path()), temporary_prefix.data(),
        system_temporary_folder(), [] { return errno; }, may_write);
    return s.beside;
}

// Text beside the output is reported under the output's name. Elsewhere the file's own path
// serves, or its folder while it has no name.
const std::string& NewText::shown_name() const {
    const State& s = *state_;
    if (s.beside) {
        return *s.target;
    }
    return s.file.path().empty() ? s.file.folder() : s.file.path();
}

void NewText::write(std::string_view bytes) {
    State& s = *state_;
    if (!write_at(s.file.fd(), bytes, s.written)) {
        fail(GenerationStep::write, shown_name());
    }
    s.written += bytes.size();
    // Start the disk on what is written so far, so that the final flush finds little left:
    // filling and writing overlap without a thread.
    constexpr std::uint64_t flush_step = std::uint64_t{8} << 20;
    // SYNC_FILE_RANGE_WRITE starts the writing without waiting for it, and promises nothing about
    // a crash. With pieces of 3 MiB, the third brings the backlog to 9 MiB and starts all 9; the
    // next start comes at 18 MiB.
    if (s.written - s.flushing >= flush_step) {
        ::sync_file_range(s.file.fd(), static_cast<off_t>(s.flushing),
                          static_cast<off_t>(s.written - s.flushing), SYNC_FILE_RANGE_WRITE);
        s.flushing = s.written;
    }
}

} // namespace file_system

} // namespace kelpa
