// The order in which the generation's files are made, written once for every platform: lock
// the output, roll back what an interrupted rewrite in place left, write a temporary file
// beside the output, let it replace the output (or rewrite the output in place with its old
// bytes kept in a journal) and clean up. The system's side of each operation is system.h's.
#include "output/files.h"

#include "output/journal_record.h"
#include "output/run_files.h"
#include "output/system.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace kelpa {

namespace sys {

void fail(GenerationStep step, const std::string& name, std::uint32_t error) {
    throw GenerationFailure{step, name, error};
}

void fail_not_a_file(GenerationStep step, const std::string& name, FailureCause cause) {
    throw GenerationFailure{step, name, code_of(Cause::not_regular), {}, cause};
}

fs::path folder_of(const fs::path& path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path{"."} : folder;
}

} // namespace sys

namespace {

using sys::fail;
using sys::File;

// A file read by position for the journal's record; a failure names `name` and `step`.
class FileReader : public PositionedReader {
public:
    FileReader(const File& file, std::string name, GenerationStep step, std::uint64_t start = 0)
        : file_(file), name_(std::move(name)), step_(step), start_(start) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        const std::optional<std::size_t> got = file_.read_at(start_ + offset, buffer, size);
        if (!got) {
            fail(step_, name_);
        }
        return *got;
    }

private:
    const File& file_;
    std::string name_;
    GenerationStep step_;
    std::uint64_t start_;
};

std::uint64_t size_of(const File& file, GenerationStep step, const std::string& name) {
    const std::optional<std::uint64_t> size = file.size();
    if (!size) {
        fail(step, name);
    }
    return *size;
}

// What a copy names when it fails: the step and the file, for its reading and for its writing
// and flushing.
struct CopyFailures {
    GenerationStep read;
    std::string read_name;
    GenerationStep write;
    GenerationStep flush;
    std::string written_name;
};

// Makes `to`, from `to_offset` on, hold exactly the bytes of `from` from `from_offset` on, and
// flushes it to the disk.
void copy_over(const File& from, std::uint64_t from_offset, const File& to, std::uint64_t to_offset,
               const CopyFailures& failures) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    const auto buffer = std::make_unique<char[]>(piece);
    std::uint64_t copied = 0;
    for (;;) {
        const std::optional<std::size_t> got =
            from.read_at(from_offset + copied, buffer.get(), piece);
        if (!got) {
            fail(failures.read, failures.read_name);
        }
        if (*got == 0) {
            break;
        }
        if (!to.write_at(to_offset + copied, {buffer.get(), *got})) {
            fail(failures.write, failures.written_name);
        }
        copied += *got;
    }
    if (!to.set_size(to_offset + copied)) {
        fail(failures.write, failures.written_name);
    }
    if (!to.sync()) {
        fail(failures.flush, failures.written_name);
    }
}

// Rolls back an output whose rewrite in place was cut short, from the journal its run left,
// before anything else happens to it. Only a journal this user alone can have made is read,
// and it goes back only onto the output it names when that holds exactly a mixture of the two
// texts it records: anything else wrote the output since, and the journal, which no longer
// belongs to it, is set aside under a name no run applies, so that the user can still take the
// old text from it. A journal that cannot be rolled back stays and is named.
void roll_back_interrupted_rewrite(const sys::FoundOutput& output, const FileIdentity& identity,
                                   const sys::StateFolder& folder) {
    if (folder.path.empty()) {
        return;
    }
    const sys::fs::path path = folder.path / journal_file_name(identity);
    std::optional<File> journal = sys::open_journal(folder, path, output.name);
    if (!journal) {
        return;
    }
    const std::string name = failure_path(path);
    const File written = sys::open_for_rewrite(output.path);
    if (!written) {
        fail(GenerationStep::roll_back, name);
    }
    FileReader journal_text{*journal, name, GenerationStep::roll_back};
    FileReader written_text{written, name, GenerationStep::roll_back};
    const std::optional<JournalRecord> record =
        read_journal(journal_text, size_of(*journal, GenerationStep::roll_back, name));
    if (!record || record->output != identity || written.identity() != identity ||
        !holds_mixture(*record, written_text, size_of(written, GenerationStep::roll_back, name))) {
        for (int attempt = 0;; ++attempt) {
            const sys::fs::path aside = folder.path / set_aside_file_name(identity, random_part());
            if (sys::rename_aside(*journal, path, aside)) {
                sys::sync_folder(folder.path);
                std::fprintf(stderr,
                             "kelpa: a journal that no longer belongs to its output is set "
                             "aside: %s\n",
                             failure_path(aside).c_str());
                return;
            }
            if (attempt == 100 || sys::last_error() != sys::code_of(sys::Cause::already_exists)) {
                fail(GenerationStep::roll_back, name);
            }
        }
    }
    copy_over(*journal, journal_record_size(record->old_length, record->new_length), written, 0,
              {GenerationStep::roll_back, name, GenerationStep::roll_back,
               GenerationStep::roll_back, name});
    // A journal that stayed would put these old bytes back once more, over a later text.
    if (!sys::remove_file(*journal, path)) {
        fail(GenerationStep::roll_back, name);
    }
    sys::sync_folder(folder.path);
}

// The kept copy of an output's old bytes during a rewrite in place: its record, which names
// the output and tells its old and new texts apart, then the old text. It is a temporary file
// of the user's alone while it is written and takes its journal name only once complete and
// on the disk. It goes when this object goes, once the output is whole, unless kept.
class Journal {
public:
    Journal(const sys::StateFolder& folder, const FileIdentity& output, std::uint64_t old_length,
            std::uint64_t new_length, const std::string& output_name)
        : folder_(folder.path), named_(folder.path / journal_file_name(output)), output_(output),
          old_length_(old_length), new_length_(new_length),
          record_size_(journal_record_size(old_length, new_length)) {
        // Only in the user's own state folder.
        if (folder.path.empty()) {
            fail(GenerationStep::keep_old, output_name, sys::code_of(sys::Cause::missing));
        }
        if (!folder.own) {
            fail(GenerationStep::keep_old, failure_path(folder.path),
                 sys::code_of(sys::Cause::denied));
        }
        sys::remove_leftovers(folder_, is_leftover_name, output);
        if (!file_.create(folder_, sys::Access::private_file)) {
            fail(GenerationStep::keep_old, name());
        }
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        // A journal that a power loss brought back would put the old bytes back over the
        // finished rewrite: its removal is made to last.
        if (file_.remove()) {
            sys::sync_folder(folder_);
        }
    }
    const File& file() const { return file_.file(); }
    std::string name() const { return failure_path(file_.path().empty() ? named_ : file_.path()); }
    // Where the old text starts.
    std::uint64_t text_offset() const { return record_size_; }

    // The old text is in: the record goes before it, and the journal takes its name.
    void complete(const File& new_text, const std::string& new_text_name) {
        if (size_of(file(), GenerationStep::keep_old, name()) != record_size_ + old_length_) {
            // The output changed length while it was copied: no record could describe it.
            fail(GenerationStep::keep_old, name(), sys::code_of(sys::Cause::changed));
        }
        FileReader old_text{file(), name(), GenerationStep::keep_old, record_size_};
        FileReader new_reader{new_text, new_text_name, GenerationStep::read_copy};
        const std::string record =
            serialise(make_journal_record(output_, old_text, old_length_, new_reader, new_length_));
        if (record.size() != record_size_ || !file().write_at(0, record) || !file().sync()) {
            fail(GenerationStep::keep_old, name());
        }
        if (!file_.name_exactly(named_)) {
            fail(GenerationStep::keep_old, failure_path(named_));
        }
        sys::sync_folder(folder_);
    }
    void keep() { file_.keep(); }

private:
    sys::fs::path folder_;
    sys::fs::path named_;
    FileIdentity output_;
    std::uint64_t old_length_;
    std::uint64_t new_length_;
    std::uint64_t record_size_;
    sys::TemporaryFile file_;
};

// Writes the temporary file over the output from its start, keeping a way back: the output's
// old bytes go to the journal first and are written back if the rewrite fails part-way. Should even
// that fail, the journal holds the only copy of them: it is kept, and the failure names it.
void rewrite_in_place(const sys::FoundOutput& output, const sys::TemporaryFile& text,
                      const std::string& text_name, const sys::StateFolder& folder) {
    const File target = sys::open_for_rewrite(output.path);
    if (!target) {
        fail(GenerationStep::replace, output.name);
    }
    const std::optional<FileIdentity> identity = target.identity();
    if (!identity) {
        fail(GenerationStep::keep_old, output.name);
    }
    const sys::DroppedOnWrite dropped{target};
    {
        Journal journal{folder, *identity, size_of(target, GenerationStep::read_copy, output.name),
                        size_of(text.file(), GenerationStep::read_copy, text_name), output.name};
        // Reading the output is named as such; anything else failed on the kept copy.
        copy_over(target, 0, journal.file(), journal.text_offset(),
                  {GenerationStep::read_copy, output.name, GenerationStep::keep_old,
                   GenerationStep::keep_old, journal.name()});
        journal.complete(text.file(), text_name);
        try {
            copy_over(text.file(), 0, target, 0,
                      {GenerationStep::read_copy, text_name, GenerationStep::write,
                       GenerationStep::flush, output.name});
        } catch (const GenerationFailure&) {
            const std::string kept = journal.name();
            try {
                copy_over(journal.file(), journal.text_offset(), target, 0,
                          {GenerationStep::restore, kept, GenerationStep::restore,
                           GenerationStep::restore, kept});
            } catch (const GenerationFailure&) {
                // The journal holds the only copy of the old bytes now.
                journal.keep();
                throw;
            }
            throw;
        }
    }
    dropped.restore(target);
}

} // namespace

struct TemplateFile::State {
    File file;
    std::string name;
    std::uint64_t offset = 0;
};

TemplateFile::TemplateFile(const std::filesystem::path& path,
                           const std::filesystem::path& output_path)
    : state_(std::make_unique<State>()) {
    state_->name = failure_path(path);
    state_->file = sys::open_template(path, state_->name, output_path);
}

TemplateFile::~TemplateFile() = default;

std::size_t TemplateFile::read(char* buffer, std::size_t size) {
    State& s = *state_;
    const std::optional<std::size_t> got = s.file.read_at(s.offset, buffer, size);
    if (!got) {
        fail(GenerationStep::read_template, s.name);
    }
    s.offset += *got;
    return *got;
}

struct OutputFile::State {
    sys::EndRequests end_requests; // first made, last gone: the files below go before one acts
    std::filesystem::path given;   // the output's path as the settings give it
    sys::FoundOutput output;
    std::optional<GenerationFailure> refused; // why the output cannot be found
    std::optional<sys::StateFolder> state_folder;
    std::optional<sys::OutputLock> lock;
    std::optional<sys::OutputFolders> folders; // they go after the files in them
    sys::TemporaryFile text;
    std::uint64_t written = 0;
    std::uint64_t written_back = 0; // bytes the disk has been asked to write so far
    bool exists = false;            // an output is there and may be written
    bool beside = false; // the temporary file is in the output's folder and can replace it
    bool in_place = false;

    ~State() {
        // A fallback state folder in the system's temporary folder goes once it is empty.
        if (state_folder && state_folder->temporary) {
            sys::remove_empty_folder(state_folder->path);
        }
    }
    const sys::StateFolder& folder() {
        if (!state_folder) {
            state_folder = sys::state_folder();
        }
        return *state_folder;
    }
    // The file being written, as the user knows it: the output while the temporary file is
    // beside it.
    std::string text_name() const {
        if (beside) {
            return output.name;
        }
        return failure_path(text.path().empty() ? text.folder() : text.path());
    }
    void stop_here_if_asked() const {
        if (end_requests.asked()) {
            fail(GenerationStep::write, text_name(), sys::code_of(sys::Cause::interrupted));
        }
    }
};

OutputFile::OutputFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.given = path;
    try {
        s.output = sys::find_output(path);
    } catch (const GenerationFailure& failure) {
        // No output to lock: prepare() says why, after the template's own failures.
        s.refused = failure;
        return;
    }
    if (!s.output.exists) {
        return;
    }
    s.lock.emplace(s.output);
    if (const std::optional<FileIdentity> identity = s.lock->identity()) {
        s.lock->take(s.output);
        roll_back_interrupted_rewrite(s.output, *identity, s.folder());
    }
}

OutputFile::~OutputFile() = default;

const std::string& OutputFile::name() const {
    return state_->output.name;
}

// The output's missing folders are made first. The temporary file goes beside the output,
// where it can replace the output in one step.
// When the output's folder takes no new file but the output exists and may itself be written,
// it waits in the temporary folder instead, for a rewrite in place.
void OutputFile::prepare() {
    State& s = *state_;
    if (s.refused) {
        throw *s.refused;
    }
    s.folders.emplace(s.given);
    const sys::Writable writable = sys::check_writable(s.output, s.lock ? &*s.lock : nullptr);
    s.exists = writable.exists;
    const sys::fs::path beside = sys::folder_of(s.output.path);
    sys::remove_leftovers(beside, is_leftover_name,
                          s.lock ? s.lock->identity() : std::optional<FileIdentity>{});
    s.beside = s.text.create(beside, s.exists ? sys::Access::like_output : sys::Access::as_new_file,
                             s.output.path);
    if (!s.beside) {
        const std::uint32_t why = sys::last_error();
        if (!s.exists || !sys::may_write(s.output.path)) {
            fail(GenerationStep::create_temporary, failure_path(beside), why);
        }
        const sys::fs::path temporary = sys::temporary_folder();
        if (!s.text.create(temporary, sys::Access::private_file)) {
            fail(GenerationStep::create_temporary, failure_path(temporary));
        }
    }
    // A new file would leave the output's other names with the old text.
    s.in_place = writable.other_names || !s.beside;
}

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    s.stop_here_if_asked();
    if (!s.text.file().write_at(s.written, bytes)) {
        fail(GenerationStep::write, s.text_name());
    }
    // Start the disk on what is written so far, so that the final flush finds little left.
    constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20;
    s.written += bytes.size();
    if (s.written - s.written_back >= writeback_step) {
        s.text.file().start_writeback(s.written_back, s.written - s.written_back);
        s.written_back = s.written;
    }
}

void OutputFile::commit() {
    State& s = *state_;
    s.stop_here_if_asked();
    if (!s.in_place && s.exists &&
        (!s.lock || !sys::carry_protections(s.output, *s.lock, s.text))) {
        s.in_place = true;
    }
    if (s.in_place) {
        rewrite_in_place(s.output, s.text, s.text_name(), s.folder());
    } else {
        if (!s.text.file().sync()) {
            fail(GenerationStep::flush, s.output.name);
        }
        sys::replace(s.output, s.text);
    }
    s.folders->keep();
}

} // namespace kelpa
