// The POSIX rollback journal: the rewrite in place that keeps one, and the roll-back from one
// that an interrupted run left.
#include "output/files_posix.h"

#include "output/rewrite_in_place.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelpa {

std::size_t DescriptorReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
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

namespace {

// The kept copy of an output's old bytes during a rewrite in place: unnamed while it is being
// written, then, once complete and preceded by its record, named after its output's identity
// in the user's state folder. It goes when this object goes, once the output is whole, unless
// kept. Readable by the user alone.
class Journal {
public:
    Journal(const std::string& folder, const FileIdentity& output, std::uint64_t old_length,
            int text_fd, std::uint64_t new_length)
        : folder_(folder), named_(journal_path(folder, output)), output_(output),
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
    std::string path() const { return file_.path().empty() ? named_ : file_.path(); }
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
        if (!file_.name_exactly(named_)) {
            fail(GenerationStep::keep_old, named_);
        }
        sync_folder(folder_);
    }
    void keep() { file_.keep(); }

private:
    std::string folder_;
    std::string named_; // its name once complete
    FileIdentity output_;
    std::uint64_t old_length_;
    int text_fd_;
    std::uint64_t new_length_;
    std::uint64_t record_size_;
    TemporaryFile file_;
};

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

} // namespace

namespace file_system {

void rewrite_in_place(ExistingOutput& existing, NewText& new_text) {
    ExistingOutput::State& s = existing.state();
    NewText::State& text = new_text.state();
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
                        static_cast<std::uint64_t>(st.st_size), text.file.fd(), text.written};
        rewrite_with_way_back(FilePart{output.get()}, s.target, FilePart{text.file.fd()},
                              new_text.shown_name(), journal.body(), journal, copy_over);
    }
    dropped.restore(output.get());
}

OutputToPutBack::OutputToPutBack(const ExistingOutput& output, const std::string& journal) {
    const std::string& target = output.path();
    FileDescriptor fd{::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    struct stat now {};
    if (!fd || ::fstat(fd.get(), &now) != 0) {
        fail(GenerationStep::roll_back, journal);
    }
    const int opened = fd.get();
    state_.reset(
        new State{std::move(fd), now, target, {opened, target, GenerationStep::roll_back}});
}

OutputToPutBack::~OutputToPutBack() = default;

bool OutputToPutBack::is(const FileIdentity& identity) const {
    return identity_of(state_->now) == identity;
}

std::uint64_t OutputToPutBack::size() const {
    return static_cast<std::uint64_t>(state_->now.st_size);
}

PositionedReader& OutputToPutBack::reader() {
    return state_->reader;
}

struct LeftJournal::State {
    std::string folder;
    std::string path;
    FileDescriptor fd;
    struct stat held {};
    std::optional<DescriptorReader> reader;
};

LeftJournal::LeftJournal() : state_(std::make_unique<State>()) {}

LeftJournal::~LeftJournal() = default;

bool LeftJournal::open(ExistingOutput& output, const FileIdentity& identity) {
    State& s = *state_;
    s.folder = output.state().state_folder.path;
    s.path = journal_path(s.folder, identity);
    struct stat named {};
    if (::lstat(s.path.c_str(), &named) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        fail(GenerationStep::roll_back, s.path);
    }
    // Not a link, a pipe, a device or a folder; the user's, with no other name, private.
    const auto trusted = [](const struct stat& st) {
        return is_own_lone_file(st) && (st.st_mode & 07777) == 0600;
    };
    if (!trusted(named)) {
        fail(GenerationStep::untrusted_journal, s.path, EPERM);
    }
    s.fd = FileDescriptor{::open(s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!s.fd || ::fstat(s.fd.get(), &s.held) != 0) {
        fail(GenerationStep::roll_back, s.path);
    }
    if (!trusted(s.held) || !same_file(s.held, named)) {
        fail(GenerationStep::untrusted_journal, s.path, EPERM);
    }
    s.reader.emplace(s.fd.get(), s.path, GenerationStep::roll_back);
    return true;
}

const std::string& LeftJournal::path() const {
    return state_->path;
}

std::uint64_t LeftJournal::size() const {
    return static_cast<std::uint64_t>(state_->held.st_size);
}

PositionedReader& LeftJournal::reader() {
    return *state_->reader;
}

// Named on standard error as well, so that the user finds it.
void LeftJournal::set_aside(const FileIdentity& output) {
    const State& s = *state_;
    const std::string kept = s.folder + "/" + set_aside_file_name(output, random_part());
    if (::renameat2(AT_FDCWD, s.path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
        fail(GenerationStep::roll_back, s.path);
    }
    sync_folder(s.folder);
    std::fprintf(stderr, "kelpa: a journal that no longer belongs to its output is set aside: %s\n",
                 kept.c_str());
}

void LeftJournal::put_back(OutputToPutBack& output, std::uint64_t offset) {
    copy_over({state_->fd.get(), offset}, state_->path, {output.state().fd.get()},
              output.state().target);
}

void LeftJournal::remove() {
    if (::unlink(state_->path.c_str()) != 0) {
        fail(GenerationStep::roll_back, state_->path);
    }
    sync_folder(state_->folder);
}

} // namespace file_system

} // namespace kelpa
