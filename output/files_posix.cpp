#include "output/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kelpa {

namespace {

// Whole blocks at this alignment, in memory and in the file, may bypass the page cache.
constexpr std::size_t direct_alignment = 4096;

bool is_aligned(std::string_view bytes, std::uint64_t offset) {
    return reinterpret_cast<std::uintptr_t>(bytes.data()) % direct_alignment == 0 &&
           bytes.size() % direct_alignment == 0 && offset % direct_alignment == 0;
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

void close_fd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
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

} // namespace

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

TemplateFile::TemplateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
        handle_ = fd;
    } else {
        close_fd(fd);
    }
}

TemplateFile::~TemplateFile() {
    close_fd(fd_of(handle_));
}

std::ptrdiff_t TemplateFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_of(handle_), buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

std::uint64_t TemplateFile::size() const {
    struct stat st {};
    return ::fstat(fd_of(handle_), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool TemplateFile::is_same_file(const std::string& path) const {
    struct stat mine {};
    struct stat theirs {};
    if (::fstat(fd_of(handle_), &mine) != 0) {
        return true; // cannot tell: treat as the same, which fails safely
    }
    // stat() follows links, so a link to the template counts as the template.
    return ::stat(path.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

OutputFile::OutputFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    target_ = resolve_links(path);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        // Only a regular file is replaced, and only one we may write to (as root, too: a
        // file without any write permission counts as read-only, like Windows' attribute).
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
            ::access(target_.c_str(), W_OK) != 0) {
            return;
        }
        target_exists_ = true;
        target_mode_ = st.st_mode & 07777;
        target_owner_ = st.st_uid;
        target_group_ = st.st_gid;
    }
    static std::atomic<unsigned> counter{0};
    const std::string stem = folder_of(target_) + "/.kelpa-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + std::to_string(counter++) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            temporary_ = std::move(name);
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    close_queue();
    if (is_open()) {
        close_fd(fd_of(handle_));
        handle_ = TemplateFile::invalid_handle;
        ::unlink(temporary_.c_str());
    }
}

// Claimed space also lets direct writes run in the background: a write that makes the file
// longer waits for the disk on some file systems (ext4). A failure here changes nothing: the
// writes then grow the file themselves and report a full disk, and commit() cuts the file
// to what was written.
void OutputFile::expect_size(std::uint64_t size) {
    if (is_open() && size > 0) {
        static_cast<void>(::fallocate(fd_of(handle_), 0, 0, static_cast<off_t>(size)));
    }
}

// Whole blocks from an aligned buffer at an aligned offset go straight to the disk
// (O_DIRECT): a large output then costs no copy into the page cache and leaves fsync little
// to do. Anything else, and file systems that refuse it, go through the cache.
bool OutputFile::use_direct(bool on) {
    if (on == direct_) {
        return true;
    }
    const int fd = fd_of(handle_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == -1) {
        direct_refused_ = true;
        return false;
    }
    direct_ = on;
    return true;
}

bool OutputFile::write(std::string_view bytes) {
    if (!is_open()) {
        return false;
    }
    const int fd = fd_of(handle_);
    while (!bytes.empty()) {
        const bool direct = is_aligned(bytes, written_) && !direct_refused_;
        if (!use_direct(direct) && !use_direct(false)) {
            return false;
        }
        // At our own offset: writes from the queue do not move the file position.
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(written_));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EINVAL && direct_) {
                direct_refused_ = true; // try the same bytes again through the cache
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A direct write goes to the kernel's queue (Linux native AIO) and the filling goes on while
// the disk takes it: no thread, and at most one write in flight. Where there is no queue or
// the block is not aligned, the write is a plain one.
bool OutputFile::start_write(std::string_view bytes) {
    if (!finish_write()) {
        return false;
    }
    if (queue_ == 0 && !direct_refused_) {
        aio_context_t queue = 0;
        if (::syscall(SYS_io_setup, 1, &queue) == 0) {
            queue_ = queue;
        }
    }
    if (queue_ == 0 || direct_refused_ || !is_aligned(bytes, written_) || !use_direct(true)) {
        return write(bytes);
    }
    iocb request{};
    request.aio_fildes = static_cast<std::uint32_t>(fd_of(handle_));
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_buf = reinterpret_cast<std::uintptr_t>(bytes.data());
    request.aio_nbytes = bytes.size();
    request.aio_offset = static_cast<std::int64_t>(written_);
    iocb* requests[] = {&request};
    if (::syscall(SYS_io_submit, queue_, 1, requests) != 1) {
        return write(bytes);
    }
    in_flight_ = bytes;
    return true;
}

bool OutputFile::finish_write() {
    if (in_flight_.empty()) {
        return is_open();
    }
    io_event done{};
    long got = 0;
    do {
        got = ::syscall(SYS_io_getevents, queue_, 1, 1, &done, nullptr);
    } while (got < 0 && errno == EINTR);
    std::string_view rest = std::exchange(in_flight_, {});
    if (got != 1) {
        return false;
    }
    if (done.res == -EINVAL) {
        direct_refused_ = true; // the same bytes again, through the cache
        return write(rest);
    }
    if (done.res < 0) {
        return false;
    }
    written_ += static_cast<std::uint64_t>(done.res);
    rest.remove_prefix(static_cast<std::size_t>(done.res));
    return write(rest); // what a short write left; a plain write reports why it stops
}

// Waits for a write in flight and gives the queue back.
void OutputFile::close_queue() {
    finish_write();
    if (queue_ != 0) {
        ::syscall(SYS_io_destroy, queue_);
        queue_ = 0;
    }
}

bool OutputFile::commit() {
    if (!finish_write()) {
        discard();
        return false;
    }
    close_queue();
    if (!is_open()) {
        return false;
    }
    const int fd = fd_of(handle_);
    // Claimed space that the text did not fill goes (a failed claim may have left some too).
    if (::ftruncate(fd, static_cast<off_t>(written_)) != 0) {
        discard();
        return false;
    }
    if (target_exists_) {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        // Only root can give a file away; anyone else keeps their own ownership.
        if ((::fchown(fd, target_owner_, target_group_) != 0 && errno != EPERM) ||
            ::fchmod(fd, target_mode_) != 0) {
            discard();
            return false;
        }
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        handle_ = TemplateFile::invalid_handle;
        ::unlink(temporary_.c_str());
        return false;
    }
    handle_ = TemplateFile::invalid_handle;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        return false;
    }
    // Make the new name durable too; the replacement itself has already happened.
    const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace kelpa
