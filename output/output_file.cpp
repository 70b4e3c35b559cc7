// The generation's file story, told once for every platform: claim the output, put back what
// an earlier run's interrupted rewrite left, write the new text beside it and put it in place.
// The system's side of each step is file_system.h's.
#include "output/files.h"

#include "output/file_system.h"
#include "output/journal_record.h"

#include <optional>

namespace kelpa {

namespace {

using namespace file_system;

// Puts back an output whose rewrite in place was cut short, from the journal its run left,
// before anything else happens to it. Only a journal this user alone can have made is read,
// and it goes back only onto the output it names when that holds exactly a mixture of the two
// texts it records: anything else wrote the output since, and the journal, which no longer
// belongs to it, is set aside. A journal that cannot be put back stays and is named.
void roll_back_interrupted_rewrite(ExistingOutput& output, const FileIdentity& identity) {
    LeftJournal journal;
    if (!journal.open(output, identity)) {
        return;
    }
    OutputToPutBack written{output, journal.path()};
    const std::optional<JournalRecord> record = read_journal(journal.reader(), journal.size());
    if (!record || record->output != identity || !written.is(identity) ||
        !holds_mixture(*record, written.reader(), written.size())) {
        journal.set_aside(identity);
        return;
    }
    try {
        journal.put_back(written, journal_record_size(record->old_length, record->new_length));
    } catch (const GenerationFailure& failure) {
        throw GenerationFailure{GenerationStep::roll_back, journal.path(), failure.system_error};
    }
    // A journal that stayed would put these old bytes back once more, over a later text.
    journal.remove();
}

} // namespace

struct OutputFile::State {
    EndRequests end_requests; // first made, last gone: the files below go before a request acts
    ExistingOutput output;
    std::optional<GenerationFailure> refused; // why the output cannot be claimed
    NewText text;
    bool exists = false; // an output is there and may be written
    bool beside = false; // the new text is in the output's folder and can take its place
    bool in_place = false;
};

OutputFile::OutputFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    try {
        s.output.find(path);
    } catch (const GenerationFailure& failure) {
        // No output to claim: prepare() says why, after the template's own failures.
        s.refused = failure;
        return;
    }
    if (const std::optional<FileIdentity> identity = s.output.claim()) {
        roll_back_interrupted_rewrite(s.output, *identity);
    }
}

void OutputFile::prepare() {
    State& s = *state_;
    if (s.refused) {
        throw *s.refused;
    }
    const ExistingOutput::Writable writable = s.output.check_writable();
    s.exists = writable.exists;
    s.output.remove_leftovers_beside();
    s.beside = s.text.create(s.output, s.exists);
    // A new file would leave the output's other names with the old text.
    s.in_place = writable.other_names || !s.beside;
}

OutputFile::~OutputFile() = default;

const std::string& OutputFile::name() const {
    return state_->output.path();
}

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    s.end_requests.stop_here_if_asked(s.text.shown_name());
    s.text.write(bytes);
}

void OutputFile::commit() {
    State& s = *state_;
    s.end_requests.stop_here_if_asked(s.text.shown_name());
    if (!s.in_place && s.exists && !carry_protections(s.output, s.text)) {
        s.in_place = true;
    }
    if (s.in_place) {
        rewrite_in_place(s.output, s.text);
    } else {
        replace_in_one_step(s.output, s.text, s.exists);
    }
}

} // namespace kelpa
