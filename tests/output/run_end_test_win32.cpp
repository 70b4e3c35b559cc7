// Windows: what a run leaves behind. Its temporary and backup files carry the shared
// leftover names, and a later run removes those that no running instance holds; the journal
// of an interrupted rewrite in place is put back by the next run.
#include "output/generation.h"
#include "output/journal.h"
#include "output/leftovers.h"
#include "output/replace_call_win32.h"

#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

namespace kelpa {
namespace {

using test::outcome;
using test::read_file;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

const GenerationInputs inputs{"Nick", false, "10.0.0.1"};

// Holds a file open without delete sharing, as a running instance holds its files.
class Held {
public:
    explicit Held(const std::string& path)
        : file_(CreateFileW(fs::path(path).wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {
        EXPECT_NE(file_, INVALID_HANDLE_VALUE) << path;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
        }
    }

private:
    HANDLE file_;
};

// The replacement call as the system makes it, seen from outside: the names it was given,
// and, when asked, the backup held as another program would hold it once the call is done.
struct Seen {
    std::wstring replacement;
    std::wstring backup;
    bool hold_backup = false;
    std::unique_ptr<Held> held_backup;
};
Seen seen;

BOOL watched_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    seen.replacement = replacement;
    seen.backup = backup;
    const BOOL done = ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr);
    if (done && seen.hold_backup) {
        seen.held_backup = std::make_unique<Held>(fs::path(backup).string());
    }
    return done;
}

// Puts the real call back whatever happens.
class Watching {
public:
    Watching() : previous_(set_replace_call(watched_replace)) { seen = {}; }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() {
        set_replace_call(previous_);
        seen = {};
    }

private:
    ReplaceCall previous_;
};

class RunEnd : public ::testing::Test {
protected:
    GenerationSettings settings() const { return {template_path, output, ""}; }

    ScratchFolder folder;
    const std::string template_path = folder / "t.tml";
    const std::string output = folder / "o.xml";
    const std::string old_text = "old text, longer than the new one";
    void SetUp() override { write_file(template_path, "new KELPA_NICK"); }
};

TEST_F(RunEnd, UnheldLeftoversOfEarlierRunsGo) {
    write_file(output, old_text);
    const std::vector<std::string> stay = {".kelpa-held12345678", ".kelpa-x", "kelpa-abcdef",
                                           ".kelpa-backup2024.tmp",
                                           "kelpa-journal-cbf29ce484222325-o.xml.old"};
    const std::vector<std::string> go = {".kelpa-abc123DEF456", ".kelpa-0123456789ab"};
    for (const auto& name : stay) {
        write_file(folder / name, "x");
    }
    for (const auto& name : go) {
        write_file(folder / name, "x");
    }
    const Held held{folder / stay.front()};
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    for (const auto& name : stay) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    for (const auto& name : go) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

TEST_F(RunEnd, TheNewTextAndTheBackupCarryLeftoverNamesBesideTheOutput) {
    write_file(output, old_text);
    const Watching watching;
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    for (const fs::path name : {seen.replacement, seen.backup}) {
        EXPECT_TRUE(is_leftover_name(name.filename().string())) << name;
        EXPECT_TRUE(fs::equivalent(name.parent_path(), folder.path())) << name;
    }
    EXPECT_EQ(snapshot(folder.path()).size(), 2u) << "a file is left";
}

TEST_F(RunEnd, ABackupThatCannotGoAtOnceIsRemovedByTheNextRun) {
    write_file(output, old_text);
    const Watching watching;
    seen.hold_backup = true;
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    const std::string backup = fs::path(seen.backup).string();
    ASSERT_TRUE(fs::exists(backup)) << "the held backup went";
    EXPECT_EQ(read_file(backup), old_text);

    // Still held: the next run leaves it.
    seen.hold_backup = false;
    write_file(template_path, "newer KELPA_NICK");
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_TRUE(fs::exists(backup));

    // No longer held: the next run removes it.
    seen.held_backup.reset();
    write_file(template_path, "newest KELPA_NICK");
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(output), "newest Nick");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(snapshot(folder.path()).size(), 2u) << "a file is left";
}

// The journal that a rewrite in place of `output` keeps in the user's temporary folder:
// named after the output's final path, upper-cased.
std::string journal_for(const std::string& output) {
    const fs::path path(output);
    HANDLE folder = CreateFileW(path.parent_path().wstring().c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t final[4096];
    const DWORD length = GetFinalPathNameByHandleW(folder, final, 4096, FILE_NAME_NORMALIZED);
    CloseHandle(folder);
    std::wstring key(final, length);
    if (key.starts_with(L"\\\\?\\")) {
        key.erase(0, 4);
    }
    key += L"\\" + path.filename().wstring();
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    return (fs::path(temporary) /
            journal_file_name(fs::path(key).string(), path.filename().string()))
        .string();
}

// Removes a journal that a test made in the user's temporary folder, whatever happens.
class JournalMadeHere {
public:
    explicit JournalMadeHere(std::string path) : path_(std::move(path)) {}
    JournalMadeHere(const JournalMadeHere&) = delete;
    JournalMadeHere& operator=(const JournalMadeHere&) = delete;
    ~JournalMadeHere() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Stands in for the replacement call: fails, leaving the output where it is.
BOOL refused_replace(const wchar_t*, const wchar_t*, const wchar_t*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A journal left by a run that ended during its rewrite in place is put back first, before
// the template is even opened: a missing template, or a replacement refused once the text is
// made, stops the generation only after that.
TEST_F(RunEnd, AnInterruptedRewriteIsRolledBackFirst) {
    write_file(output, "a mixture of old and new");
    const JournalMadeHere journal{journal_for(output)};
    write_file(journal.path(), old_text);
    {
        const std::string missing = folder / "missing.tml";
        const std::optional<GenerationFailure> failure =
            try_generate(inputs, GenerationSettings{missing, output, ""});
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, GenerationStep::open_template) << describe(*failure);
        EXPECT_EQ(failure->path, missing);
    }
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_FALSE(fs::exists(journal.path()));

    write_file(output, "a mixture of old and new");
    write_file(journal.path(), old_text);
    {
        const ReplaceCall previous = set_replace_call(refused_replace);
        const std::optional<GenerationFailure> failure = try_generate(inputs, settings());
        set_replace_call(previous);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
    }
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_FALSE(fs::exists(journal.path()));

    // Rolled back, then written as usual.
    write_file(output, "another mixture");
    write_file(journal.path(), old_text);
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_FALSE(fs::exists(journal.path()));
}

TEST_F(RunEnd, AJournalThatCannotBePutBackIsNamedAndKept) {
    // Its output is gone: the journal stays for the user, and nothing is written.
    const JournalMadeHere journal{journal_for(output)};
    write_file(journal.path(), old_text);
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::roll_back) << describe(*failure);
    EXPECT_EQ(failure->path, journal.path());
    EXPECT_EQ(read_file(journal.path()), old_text);
    EXPECT_FALSE(fs::exists(output));
    // Held by a run still at work: the output is in use.
    write_file(output, old_text);
    const Held held{journal.path()};
    const std::optional<GenerationFailure> busy = try_generate(inputs, settings());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->step, GenerationStep::output_in_use) << describe(*busy);
    EXPECT_EQ(read_file(output), old_text);
}

TEST_F(RunEnd, ARewriteInPlaceKeepsItsJournalOnlyWhileItRuns) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    const JournalMadeHere journal{journal_for(output)};
    ASSERT_EQ(outcome(try_generate(inputs, settings())), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_FALSE(fs::exists(journal.path()));

    // No folder can hold the journal: the cause says the old output could not be kept.
    write_file(output, old_text);
    const std::string no_folder = template_path + "\\";
    wchar_t previous[MAX_PATH + 1];
    const DWORD had = GetEnvironmentVariableW(L"TMP", previous, MAX_PATH + 1);
    SetEnvironmentVariableW(L"TMP", fs::path(no_folder).wstring().c_str());
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings());
    SetEnvironmentVariableW(L"TMP", had > 0 && had <= MAX_PATH ? previous : nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::keep_old) << describe(*failure);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_EQ(describe(*failure).rfind("cannot keep a copy of the old output: ", 0), 0u);
}

} // namespace
} // namespace kelpa
