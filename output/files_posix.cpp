#include "output/files.h"
#include "output/rewrite_in_place.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelpa {

namespace {

[[noreturn]] void fail(GenerationStep step, const std::string& path, int error = errno) {
    throw GenerationFailure{step, path, static_cast<std::uint32_t>(error)};
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, reporting what close() reports (a late write error, for one).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// A file made exclusively under an unpredictable name, readable by its owner alone, and
// removed when this object goes unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(TemporaryFile&&) = default;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept {
        std::swap(path_, other.path_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    // False, with errno set, when no file could be made in `folder`.
    bool create(const std::string& folder, const char* prefix) {
        std::string name = folder + "/" + prefix + "XXXXXX";
        Fd fd{::mkostemp(name.data(), O_CLOEXEC)};
        if (!fd) {
            return false;
        }
        path_ = std::move(name);
        fd_ = std::move(fd);
        return true;
    }
    int fd() const { return fd_.get(); }
    Fd& handle() { return fd_; }
    const std::string& path() const { return path_; }
    // The file stays when this object goes.
    void keep() { path_.clear(); }

private:
    std::string path_;
    Fd fd_;
};

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Follows symbolic links in the last part of `path`, also to a target that does not exist
// yet, so that the new file replaces the link's target and the link stays.
std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : folder_of(path) + "/" + target;
    }
    return path;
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
            fail(GenerationStep::replace, from_name);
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
    Fd fd;
    std::string path;
};

TemplateFile::TemplateFile(const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = Fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (!state_->fd || ::fstat(state_->fd.get(), &st) != 0) {
        fail(GenerationStep::open_template, path);
    }
    if (S_ISDIR(st.st_mode)) {
        fail(GenerationStep::open_template, path, EISDIR);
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

void TemplateFile::check_other_than(const std::string& path) const {
    struct stat mine {};
    struct stat theirs {};
    // stat() follows links, so a link to the template counts as the template. When the
    // template cannot be told apart, it counts as the same: that fails safely.
    const bool known = ::fstat(state_->fd.get(), &mine) == 0;
    if (!known || (::stat(path.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
                   mine.st_ino == theirs.st_ino)) {
        // The template is held open: the output is busy, as Windows says of such a file.
        fail(GenerationStep::same_file, path, EBUSY);
    }
}

struct OutputFile::State {
    std::string target; // the output, or the file its link points to
    bool exists = false;
    struct stat old {};  // the output as it was
    TemporaryFile text;  // the new text
    bool beside = false; // the new text is in the output's folder and can take its place
    bool in_place = false;
    std::uint64_t written = 0;
    std::uint64_t flushing = 0; // bytes the disk has been asked to write so far

    // The file that the new text goes into, as the user knows it.
    const std::string& text_name() const { return beside ? target : text.path(); }
};

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (path.empty()) {
        fail(GenerationStep::replace, path, ENOENT);
    }
    s.target = resolve_links(path);
    if (::stat(s.target.c_str(), &s.old) == 0) {
        // Only a regular file is replaced, and only one we may write to (as root, too: a
        // file without any write permission counts as read-only, like Windows' attribute).
        if (S_ISDIR(s.old.st_mode)) {
            fail(GenerationStep::replace, s.target, EISDIR);
        }
        if (!S_ISREG(s.old.st_mode)) {
            fail(GenerationStep::replace, s.target, EINVAL);
        }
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
    const auto may_write = [](const std::string& file) {
        return static_cast<bool>(Fd{::open(file.c_str(), O_WRONLY | O_CLOEXEC)});
    };
    s.beside = create_text_file(
        s.text, s.target, s.exists, folder_of(s.target), ".kelpa-", system_temporary_folder(),
        [] { return errno; }, may_write);
    s.in_place = s.in_place || !s.beside;
}

OutputFile::~OutputFile() = default;

const std::string& OutputFile::name() const {
    return state_->target;
}

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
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

void replace_in_one_step(OutputFile::State& s) {
    const int fd = s.text.fd();
    mode_t mode = s.old.st_mode & 07777;
    if (!s.exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    if (::fsync(fd) != 0 || !s.text.handle().close()) {
        fail(GenerationStep::flush, s.target);
    }
    if (::rename(s.text.path().c_str(), s.target.c_str()) != 0) {
        fail(GenerationStep::replace, s.target);
    }
    s.text.keep();
    // Make the new name durable too; the replacement itself has already happened.
    const Fd folder{::open(folder_of(s.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder) {
        ::fsync(folder.get());
    }
}

void rewrite_in_place(OutputFile::State& s) {
    const Fd output{::open(s.target.c_str(), O_RDWR | O_CLOEXEC)};
    if (!output) {
        fail(GenerationStep::replace, s.target);
    }
    TemporaryFile backup;
    if (!backup.create(system_temporary_folder(), "kelpa-")) {
        fail(GenerationStep::create_temporary, system_temporary_folder());
    }
    rewrite_with_way_back(output.get(), s.target, s.text.fd(), s.text.path(), backup.fd(), backup,
                          copy_over);
}

} // namespace

void OutputFile::commit() {
    State& s = *state_;
    // Only root may give a file away: anyone else keeps the output's owner by rewriting it.
    if (!s.in_place && s.exists && (s.old.st_uid != ::geteuid() || s.old.st_gid != ::getegid()) &&
        ::fchown(s.text.fd(), s.old.st_uid, s.old.st_gid) != 0) {
        if (errno != EPERM) {
            fail(GenerationStep::replace, s.target);
        }
        s.in_place = true;
    }
    if (s.in_place) {
        rewrite_in_place(s);
    } else {
        replace_in_one_step(s);
    }
}

} // namespace kelpa
