// The Windows rollback journal: the rewrite in place that keeps one, and the roll-back from one
// that an interrupted run left.
#include "output/files_win32.h"

#include "output/leftovers.h"
#include "output/rewrite_in_place.h"

#include <algorithm>
#include <memory>

namespace kelpa {

namespace {

bool seek(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

// Makes the file `to`, from `to_offset` on, hold exactly the bytes of `from` from `from_offset`
// on, and flushes it to the disk. A failure names the file that failed and the step.
void copy_over(HANDLE from, const std::string& from_name, std::uint64_t from_offset, HANDLE to,
               const std::string& to_name, std::uint64_t to_offset) {
    if (!seek(from, from_offset)) {
        fail(GenerationStep::replace, from_name);
    }
    if (!seek(to, to_offset)) {
        fail(GenerationStep::write, to_name);
    }
    constexpr DWORD piece = 1u << 20;
    const auto buffer = std::make_unique<char[]>(piece);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.get(), piece, &got, nullptr)) {
            fail(GenerationStep::replace, from_name);
        }
        if (got == 0) {
            break;
        }
        if (!write_all(to, {buffer.get(), got})) {
            fail(GenerationStep::write, to_name);
        }
    }
    if (!SetEndOfFile(to)) {
        fail(GenerationStep::write, to_name);
    }
    if (!FlushFileBuffers(to)) {
        fail(GenerationStep::flush, to_name);
    }
}

// An open file read by position; a failure names `step` and `name`.
class HandleReader : public PositionedReader {
public:
    HandleReader(HANDLE file, std::string name, GenerationStep step)
        : file_(file), name_(std::move(name)), step_(step) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 24));
        if (!ReadFile(file_, buffer, wanted, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                return 0;
            }
            fail(step_, name_);
        }
        return got;
    }

private:
    HANDLE file_;
    std::string name_;
    GenerationStep step_;
};

std::uint64_t size_of(HANDLE file, const std::string& name,
                      GenerationStep step = GenerationStep::read_copy) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        fail(step, name);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Where journals live: the user's temporary folder, which the system does not clear at
// start-up, as its final path. `users` tells whether it belongs to the user; no journal
// is kept in or taken from a folder of anyone else's.
struct JournalFolder {
    std::wstring path; // empty when there is none
    bool users = false;
};

JournalFolder journal_folder() {
    const std::wstring temporary = system_temporary_folder();
    if (temporary.empty()) {
        return {};
    }
    JournalFolder folder{final_folder(temporary)};
    const Handle opened = open_unfollowed(folder.path, 0);
    BY_HANDLE_FILE_INFORMATION information{};
    folder.users = opened && GetFileInformationByHandle(opened.get(), &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   owned_by_user(opened.get());
    return folder;
}

// The kept copy of an output's old bytes during a rewrite in place: its record, which names
// the output and tells its old and new texts apart, then the old text. Under a temporary name
// while it is being written, then, once complete, under its journal name, held all the while
// without sharing and readable by the user alone. It goes when this object goes, once the
// output is whole, unless kept.
class Journal {
public:
    Journal(const std::string& target, HANDLE output, const FileIdentity& identity, HANDLE new_text,
            const std::string& new_text_name)
        : target_(target), output_(output), identity_(identity), new_text_(new_text),
          new_text_name_(new_text_name) {
        const JournalFolder folder = journal_folder();
        if (folder.path.empty()) {
            fail(GenerationStep::keep_old, target, ERROR_PATH_NOT_FOUND);
        }
        if (!folder.users) {
            fail(GenerationStep::keep_old, folder.path, ERROR_ACCESS_DENIED);
        }
        path_ = folder.path + to_utf16(journal_file_name(identity));
        remove_leftovers(folder.path, identity);
        PrivateSecurity private_security;
        if (private_security.get() == nullptr) {
            fail(GenerationStep::keep_old, path_, ERROR_INVALID_SECURITY_DESCR);
        }
        if (!file_.create(folder.path, temporary_prefix.data(), private_security.get(), DELETE)) {
            fail(GenerationStep::keep_old, path_);
        }
        old_length_ = size_of(output, target);
        new_length_ = size_of(new_text, new_text_name);
        text_offset_ = journal_record_size(old_length_, new_length_);
    }
    HANDLE handle() const { return file_.handle(); }
    // The name of the file as a failure gives it.
    const std::string& path() const { return file_.name(); }
    // Where the old text starts in the journal.
    std::uint64_t text_offset() const { return text_offset_; }
    // The old text is in: the record goes before it, and the journal, complete and on the
    // disk, takes its name.
    void complete() {
        HandleReader old_text{output_, target_, GenerationStep::read_copy};
        HandleReader new_text{new_text_, new_text_name_, GenerationStep::read_copy};
        const std::string record =
            serialise(make_journal_record(identity_, old_text, old_length_, new_text, new_length_));
        if (!seek(file_.handle(), 0) || !write_all(file_.handle(), record) ||
            !FlushFileBuffers(file_.handle())) {
            fail(GenerationStep::keep_old, path());
        }
        if (!file_.rename_to(path_)) {
            fail(GenerationStep::keep_old, path_);
        }
    }
    void keep() { file_.keep(); }

private:
    std::string target_;
    HANDLE output_;
    FileIdentity identity_;
    HANDLE new_text_;
    std::string new_text_name_;
    std::uint64_t old_length_ = 0;
    std::uint64_t new_length_ = 0;
    std::uint64_t text_offset_ = 0;
    std::wstring path_; // the journal's name once complete
    TemporaryFile file_;
};

} // namespace

namespace file_system {

void rewrite_in_place(ExistingOutput& existing, NewText& new_text) {
    const std::string& target = existing.path();
    const TemporaryFile& text = new_text.state().file;
    // Shared for reading only with this run's own lock handle; no other writer gets in.
    const Handle output{CreateFileW(existing.state().target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!output) {
        fail(GenerationStep::replace, target);
    }
    const std::optional<FileIdentity> identity = identity_of(output.get());
    if (!identity) {
        fail(GenerationStep::keep_old, target);
    }
    Journal journal{target, output.get(), *identity, text.handle(), text.name()};
    // The old text sits in the journal after its record.
    const auto copy = [&journal](HANDLE from, const std::string& from_name, HANDLE to,
                                 const std::string& to_name) {
        copy_over(from, from_name, from == journal.handle() ? journal.text_offset() : 0, to,
                  to_name, to == journal.handle() ? journal.text_offset() : 0);
    };
    rewrite_with_way_back(output.get(), target, text.handle(), text.name(), journal.handle(),
                          journal, copy);
}

// Every failure while the output is put back names the journal.
struct OutputToPutBack::State {
    Handle file;
    std::string target;
    HandleReader reader;
    std::string journal;
};

// Shared for reading only with this run's own lock handle.
OutputToPutBack::OutputToPutBack(const ExistingOutput& output, const std::string& journal) {
    Handle file{CreateFileW(output.state().target.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!file) {
        fail(GenerationStep::roll_back, journal);
    }
    const HANDLE opened = file.get();
    state_.reset(new State{std::move(file), output.path(),
                           HandleReader{opened, journal, GenerationStep::roll_back}, journal});
}

OutputToPutBack::~OutputToPutBack() = default;

bool OutputToPutBack::is(const FileIdentity& identity) const {
    return identity_of(state_->file.get()) == identity;
}

std::uint64_t OutputToPutBack::size() const {
    return size_of(state_->file.get(), state_->journal, GenerationStep::roll_back);
}

PositionedReader& OutputToPutBack::reader() {
    return state_->reader;
}

struct LeftJournal::State {
    std::wstring folder;
    std::wstring path;
    std::string name; // the path in UTF-8, as a failure gives it
    Handle file;
    std::optional<HandleReader> reader;
};

LeftJournal::LeftJournal() : state_(std::make_unique<State>()) {}

LeftJournal::~LeftJournal() = default;

// Only a plain file of the user's own, in the user's own folder, is ever read into the output:
// anything else under the journal's name fails the generation, naming it, and stays as it is.
bool LeftJournal::open(ExistingOutput& output, const FileIdentity& identity) {
    State& s = *state_;
    const JournalFolder folder = journal_folder();
    if (folder.path.empty()) {
        return false;
    }
    s.folder = folder.path;
    s.path = folder.path + to_utf16(journal_file_name(identity));
    s.name = to_utf8(s.path);
    // Without sharing: a run still at work holds its journal the same way.
    s.file = open_unfollowed(s.path, GENERIC_READ | DELETE);
    if (!s.file) {
        const DWORD error = GetLastError();
        // A temporary folder that is not one holds no journal.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_DIRECTORY) {
            return false;
        }
        if (error == ERROR_SHARING_VIOLATION) {
            // Its run is still at work on another name of the same file.
            fail(GenerationStep::output_in_use, output.path(), error);
        }
        fail(GenerationStep::roll_back, s.name, error);
    }
    if (!folder.users || !is_own_plain_file(s.file.get(), s.path)) {
        fail(GenerationStep::untrusted_journal, s.name, ERROR_ACCESS_DENIED);
    }
    s.reader.emplace(s.file.get(), s.name, GenerationStep::roll_back);
    return true;
}

const std::string& LeftJournal::path() const {
    return state_->name;
}

std::uint64_t LeftJournal::size() const {
    return size_of(state_->file.get(), state_->name, GenerationStep::roll_back);
}

PositionedReader& LeftJournal::reader() {
    return *state_->reader;
}

// Renamed through the handle that was checked.
void LeftJournal::set_aside(const FileIdentity& output) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = to_utf16(set_aside_file_name(output, random_part()));
        if (rename_open_file(state_->file.get(), state_->folder + name)) {
            return;
        }
    }
    fail(GenerationStep::roll_back, state_->name);
}

void LeftJournal::put_back(OutputToPutBack& output, std::uint64_t offset) {
    copy_over(state_->file.get(), state_->name, offset, output.state().file.get(),
              output.state().target, 0);
}

// It goes through the handle that was checked.
void LeftJournal::remove() {
    FILE_DISPOSITION_INFO remove{TRUE};
    if (!SetFileInformationByHandle(state_->file.get(), FileDispositionInfo, &remove,
                                    sizeof remove)) {
        fail(GenerationStep::roll_back, state_->name);
    }
}

} // namespace file_system

} // namespace kelpa
