// What the generation's file story (output_file.cpp) asks of the system. Each platform answers
// in its own files (*_posix.cpp, *_win32.cpp), which hold the system calls and nothing of the
// story's order. Every failure throws a GenerationFailure that names its step, its file and
// the system's own error.
#pragma once

#include "output/generation_failure.h"
#include "output/journal_record.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelpa::file_system {

// While this lives, the requests to end the program (TERM, HUP and INT on Linux) are held off,
// and they act only once it goes, when the run's files are gone. Windows has none to hold.
class EndRequests {
public:
    EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;
    ~EndRequests();

    // Fails naming `file` when such a request has come: the run stops here.
    void stop_here_if_asked(const std::string& file) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The output as this run finds it, claims it and, at the end, puts the new text in its place.
class ExistingOutput {
public:
    ExistingOutput();
    ExistingOutput(const ExistingOutput&) = delete;
    ExistingOutput& operator=(const ExistingOutput&) = delete;
    ~ExistingOutput();

    // Follows `path` to the file that gets the new text (through links, as the system names
    // it) and fails when what is there may never be replaced: a folder, a device, a pipe (on
    // Windows, a read-only file).
    void find(const std::filesystem::path& path);
    // The file that gets the new text; find() sets it.
    const std::string& path() const;

    // Locks an existing output against other runs of this program and tells which file it
    // is; nothing when there is no output that could be opened (prepare says why later).
    std::optional<FileIdentity> claim();

    struct Writable {
        bool exists = false;      // an output is there, and this run may write it
        bool other_names = false; // ... and it has other hard links, which keep its file
    };
    // Fails when an existing output may not be written.
    Writable check_writable();

    // Removes the temporary files beside the output that an earlier run left and that no
    // running instance holds; never the output itself.
    void remove_leftovers_beside();

    struct State;
    State& state() { return *state_; }
    const State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The file the new text goes to: beside the output where it can take the output's place in
// one step, else in the system's temporary folder. It goes when this object goes, unless it
// took the output's place.
class NewText {
public:
    NewText();
    NewText(const NewText&) = delete;
    NewText& operator=(const NewText&) = delete;
    ~NewText();

    // Makes the file, beside `output` when that folder takes it (true), else, for an output
    // that `exists` and may be written, in the temporary folder (false).
    bool create(ExistingOutput& output, bool exists);
    void write(std::string_view bytes);
    // The file that the new text goes into, as the user knows it: the output while the text
    // is beside it.
    const std::string& shown_name() const;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Gives the new text what protects the output (its owner, permissions, access rules and
// attributes) where creating it did not already; false when some of it cannot be kept, so
// that the output must be rewritten in place instead.
bool carry_protections(ExistingOutput& output, NewText& text);

// Puts the complete new text in the output's place in one step, and makes that last.
void replace_in_one_step(ExistingOutput& output, NewText& text, bool exists);

// Writes the new text over the output from its start, with its old bytes kept first in a
// journal that a later run puts back should this run end part-way.
void rewrite_in_place(ExistingOutput& output, NewText& text);

// The output, opened to be written back from a journal.
class OutputToPutBack {
public:
    // Fails, naming the journal, when the output does not open.
    OutputToPutBack(const ExistingOutput& output, const std::string& journal);
    OutputToPutBack(const OutputToPutBack&) = delete;
    OutputToPutBack& operator=(const OutputToPutBack&) = delete;
    ~OutputToPutBack();

    // Whether the name still leads to the claimed file `identity`.
    bool is(const FileIdentity& identity) const;
    std::uint64_t size() const;
    PositionedReader& reader();

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The journal that an earlier run's interrupted rewrite in place left for this output.
class LeftJournal {
public:
    LeftJournal();
    LeftJournal(const LeftJournal&) = delete;
    LeftJournal& operator=(const LeftJournal&) = delete;
    ~LeftJournal();

    // Opens the journal of the output `identity` without following a link, and checks that
    // only this user can have made it: false when there is none; a failure when something
    // else has its name (or its run still works on the output).
    bool open(ExistingOutput& output, const FileIdentity& identity);
    const std::string& path() const;
    std::uint64_t size() const;
    PositionedReader& reader();

    // The journal no longer belongs to its output: it stays, under a name of its own that no
    // run applies, so that the user can still take the old text from it.
    void set_aside(const FileIdentity& output);
    // Writes the old text, which starts at `offset` in the journal, over the output.
    void put_back(OutputToPutBack& output, std::uint64_t offset);
    // Removes the applied journal, and makes that last.
    void remove();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kelpa::file_system
