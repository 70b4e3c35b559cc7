#include "output/files.h"

#include "output/file_descriptor_posix.h"
#include "output/folder_of_posix.h"
#include "output/journal.h"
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
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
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

    // False, with errno set, when no file could be made in `folder`.
    bool create(const std::string& folder, const char* prefix) {
        folder_ = folder;
        prefix_ = prefix;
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

// Removes the files in `folder` that carry a temporary name of ours and that no running
// instance holds: a run that was killed, or whose machine stopped, left them.
void remove_leftovers(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.c_str()), ::closedir};
    if (!dir) {
        return;
    }
    const int at = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_leftover_name(entry->d_name)) {
            continue;
        }
        const FileDescriptor fd{
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat held {};
        struct stat named {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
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

// Follows symbolic links in the last part of `path`, also to a target that does not exist
// yet, so that the new file replaces the link's target and the link stays. More than 40
// links (a loop, for one) are refused, as the system refuses them, and left as they are.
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

// Makes the file `to` hold exactly the bytes of `from`, writing over it from the start, and
// flushes it to the disk. A failure names the file that failed and the step.
void copy_over(int from, const std::string& from_name, int to, const std::string& to_name) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    const auto buffer = std::make_unique<char[]>(piece);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.get(), piece, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(GenerationStep::read_copy, from_name);
        }
        if (got == 0) {
            break;
        }
        if (!write_at(to, {buffer.get(), static_cast<std::size_t>(got)}, offset)) {
            fail(GenerationStep::write, to_name);
        }
        offset += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(to, static_cast<off_t>(offset)) != 0) {
        fail(GenerationStep::write, to_name);
    }
    if (::fsync(to) != 0) {
        fail(GenerationStep::flush, to_name);
    }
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

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output's path in the one spelling that names it: its folder made absolute with every
// link resolved. Its journal is named after this.
std::string output_key(const std::string& target) {
    const std::unique_ptr<char, void (*)(void*)> folder{
        ::realpath(folder_of(target).c_str(), nullptr), std::free};
    if (!folder) {
        return target;
    }
    const std::string absolute = folder.get();
    return (absolute == "/" ? "" : absolute) + "/" + file_name_of(target);
}

std::vector<std::string> journal_places() {
    return journal_folders(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"),
                           system_temporary_folder());
}

// Makes `folder` and the folders above it as needed, new ones readable by the user alone,
// and says whether it is now a folder of this user's own.
bool make_own_folder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

// The kept copy of an output's old bytes during a rewrite in place: unnamed while it is being
// written, then, once complete, named after its output in the first journal folder that can
// be made. It goes when this object goes, once the output is whole, unless kept.
class Journal {
public:
    explicit Journal(const std::string& target)
        : name_(journal_file_name(output_key(target), file_name_of(target))) {
        const std::vector<std::string> places = journal_places();
        for (const std::string& folder : places) {
            if (make_own_folder(folder)) {
                remove_leftovers(folder);
                if (file_.create(folder, temporary_prefix.data())) {
                    folder_ = folder;
                    in_shared_folder_ = folder == places.back();
                    return;
                }
            }
        }
        fail(GenerationStep::keep_old, places.front() + "/" + name_);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        // In the system's temporary folder, the journals' folder goes with its last journal.
        if (file_.remove() && in_shared_folder_) {
            ::rmdir(folder_.c_str());
        }
    }
    int fd() const { return file_.fd(); }
    std::string path() const { return file_.path().empty() ? folder_ + "/" + name_ : file_.path(); }
    // The copy is complete: it takes its name, and the name is made to last.
    void complete() {
        if (::fsync(file_.fd()) != 0) {
            fail(GenerationStep::keep_old, path());
        }
        const std::string journal = folder_ + "/" + name_;
        if (!file_.name_exactly(journal)) {
            fail(GenerationStep::keep_old, journal);
        }
        sync_folder(folder_);
    }
    void keep() { file_.keep(); }

private:
    std::string name_;
    std::string folder_;
    bool in_shared_folder_ = false;
    TemporaryFile file_;
};

// Puts back an output whose rewrite in place was cut short, from the journal its run left,
// before anything else happens to it. A journal that cannot be put back stays and is named.
void roll_back_interrupted_rewrite(const std::string& target, bool exists) {
    const std::string name = journal_file_name(output_key(target), file_name_of(target));
    for (const std::string& folder : journal_places()) {
        const std::string journal = folder + "/" + name;
        const FileDescriptor fd{::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (!fd) {
            // A folder this user cannot enter holds no journal of theirs.
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
                continue;
            }
            fail(GenerationStep::roll_back, journal);
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            // Its run is still at work on another name of the same file.
            fail(GenerationStep::output_in_use, target, EWOULDBLOCK);
        }
        if (!exists) {
            fail(GenerationStep::roll_back, journal, ENOENT);
        }
        const FileDescriptor output{::open(target.c_str(), O_RDWR | O_CLOEXEC)};
        if (!output) {
            fail(GenerationStep::roll_back, journal);
        }
        try {
            copy_over(fd.get(), journal, output.get(), target);
        } catch (const GenerationFailure& failure) {
            fail(GenerationStep::roll_back, journal, static_cast<int>(failure.system_error));
        }
        // A journal that stayed would put these old bytes back once more, over a later text.
        if (::unlink(journal.c_str()) != 0) {
            fail(GenerationStep::roll_back, journal);
        }
        sync_folder(folder);
    }
}

// Opens the existing output and locks it, waiting a little for another run that holds it.
// A run that replaced it meanwhile leaves another file under the name: that one is locked.
FileDescriptor lock_output(const std::string& target) {
    for (;;) {
        FileDescriptor fd{::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        if (!fd) {
            fd = FileDescriptor{::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
        }
        if (!fd) {
            return fd; // the checks that follow say why it cannot be written
        }
        const bool locked = lock_within_wait(
            [&fd] { return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0; }, sleep_milliseconds);
        if (!locked) {
            fail(GenerationStep::output_in_use, target, EWOULDBLOCK);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0 || ::stat(target.c_str(), &named) != 0 ||
            same_file(held, named)) {
            return fd;
        }
    }
}

} // namespace

struct OutputFile::State {
    HeldSignals signals; // first made, last gone: the files below are gone before a signal acts
    std::string target;  // the output, or the file its link points to
    FileDescriptor lock; // the existing output, locked for the whole generation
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
    if (s.found) {
        s.lock = lock_output(s.target);
    }
    roll_back_interrupted_rewrite(s.target, s.found);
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
    const int from = s.lock.get();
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

void rewrite_in_place(OutputFile::State& s) {
    const FileDescriptor output{::open(s.target.c_str(), O_RDWR | O_CLOEXEC)};
    if (!output) {
        fail(GenerationStep::replace, s.target);
    }
    Journal journal{s.target};
    rewrite_with_way_back(output.get(), s.target, s.text.fd(), s.text_name(), journal.fd(), journal,
                          copy_over);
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
