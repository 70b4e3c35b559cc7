// Windows: how a run ends, beyond what both builds share (run_end_test.cpp). The new text and
// the backup carry leftover names beside the output, and a later run removes a backup no
// longer held; a journal goes back only onto its own mixture, belongs to the file and not to
// a name, and is read only when it is the user's own; the cleanup takes only the user's own
// leftovers; without a folder for the journal a rewrite in place writes nothing.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "output/journal_record.h"
#include "output/run_files.h"
#include "tests/seams/replace_call_win32.h"

#include "tests/output/run_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

namespace kelpa {
namespace {

// The replacement call as the system makes it, seen from outside: the names it was given,
// and, when asked, the backup held as another program would hold it once the call is done.
struct Seen {
    std::wstring replacement;
    std::wstring backup;
    bool hold_backup = false;
    std::unique_ptr<test::HeldFile> held_backup;
};
Seen seen;

BOOL watched_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    seen.replacement = replacement;
    seen.backup = backup;
    const BOOL done = ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr);
    if (done && seen.hold_backup) {
        seen.held_backup = std::make_unique<test::HeldFile>(fs::path(backup).string());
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

TEST_F(RunEnd, TheNewTextAndTheBackupCarryLeftoverNamesBesideTheOutput) {
    write_file(output, old_text);
    const Watching watching;
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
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
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    const std::string backup = fs::path(seen.backup).string();
    ASSERT_TRUE(fs::exists(backup)) << "the held backup went";
    EXPECT_EQ(read_file(backup), old_text);

    // Still held: the next run leaves it.
    seen.hold_backup = false;
    write_file(template_path, "newer KELPA_NICK");
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_TRUE(fs::exists(backup));

    // No longer held: the next run removes it.
    seen.held_backup.reset();
    write_file(template_path, "newest KELPA_NICK");
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "newest Nick");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(snapshot(folder.path()).size(), 2u) << "a file is left";
}

// Stands in for the replacement call: fails, leaving the output where it is.
BOOL refused_replace(const wchar_t*, const wchar_t*, const wchar_t*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A journal left by a run that ended during its rewrite in place is put back first: a
// replacement refused once the new text is made stops the generation only after that.
TEST_F(RunEnd, AnInterruptedRewriteIsRolledBackBeforeARefusedReplacement) {
    const std::string new_text = "new Nick";
    // Cut short after the new text was copied, before the file was cut to its length.
    write_file(output, new_text + old_text.substr(new_text.size()));
    const JournalMadeHere journal{test::journal_for(output)};
    interrupted_rewrite(output, old_text, new_text);
    {
        const ReplaceCall previous = set_replace_call(refused_replace);
        const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings());
        set_replace_call(previous);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
    }
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_FALSE(fs::exists(journal.path()));
}

// A journal whose output something else has written since (the client saving newer settings)
// no longer belongs to it: it is set aside, never applied nor removed, and the run goes on.
TEST_F(RunEnd, AJournalIsAppliedOnlyOntoItsOwnMixture) {
    write_file(output, "newer settings the client saved");
    const JournalMadeHere journal{test::journal_for(output)};
    interrupted_rewrite(output, old_text, "new Nick");
    const std::string journal_bytes = read_file(journal.path());
    const ReplaceCall previous = set_replace_call(refused_replace);
    const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings());
    set_replace_call(previous);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
    EXPECT_EQ(read_file(output), "newer settings the client saved");
    EXPECT_FALSE(fs::exists(journal.path()));
    std::vector<fs::path> set_aside;
    std::string kept_as = set_aside_file_name(test::identity_of(output), "");
    kept_as.resize(kept_as.size() - std::string_view(".old").size());
    for (const auto& entry : fs::directory_iterator(fs::path(journal.path()).parent_path())) {
        if (entry.path().filename().string().starts_with(kept_as)) {
            set_aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(read_file(set_aside[0].string()), journal_bytes);
    fs::remove(set_aside[0]);
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
}

TEST_F(RunEnd, AJournalHeldByARunAtWorkMeansTheOutputIsInUse) {
    write_file(output, old_text);
    const JournalMadeHere journal{test::journal_for(output)};
    write_file(journal.path(), "a run at work");
    const test::HeldFile held{journal.path()};
    const std::optional<GenerationFailure> busy = try_generate(nick_inputs, settings());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->step, GenerationStep::output_in_use) << describe(*busy);
    EXPECT_EQ(read_file(output), old_text);
}

// Every name of a file finds the one journal of that file, and no other file's.
TEST_F(RunEnd, AJournalBelongsToTheFileNotToItsName) {
    write_file(output, "a mixture of old and new");
    const std::string alias = folder / "alias.xml";
    fs::create_hard_link(output, alias);
    const JournalMadeHere journal{test::journal_for(output)};
    EXPECT_EQ(test::journal_for(alias), journal.path());
    write_file(folder / "other.xml", "another file");
    EXPECT_NE(test::journal_for(folder / "other.xml"), journal.path());

    // The interrupted run wrote through the first name; the next comes through the second.
    fs::remove(output);
    interrupted_rewrite(alias, old_text, "a mixture of old and new");
    const ReplaceCall previous = set_replace_call(refused_replace);
    const std::optional<GenerationFailure> failure =
        try_generate(nick_inputs, GenerationSettings{template_path, alias, ""});
    set_replace_call(previous);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
    EXPECT_EQ(read_file(alias), old_text);
    EXPECT_FALSE(fs::exists(journal.path()));
}

// Only a plain file of the user's own is ever read into the output: anything else under the
// journal's name fails the generation, naming it, and stays as it was, as does the output.
TEST_F(RunEnd, AnUntrustedJournalIsNamedAndNeverRead) {
    write_file(output, old_text);
    const std::string secret = folder / "secret.txt";
    write_file(secret, "secret");
    struct Case {
        const char* name;
        // Puts the candidate under the journal's name; returns why it cannot, if it cannot.
        std::function<std::string(const std::string& journal)> plant;
        const char* bytes; // what the candidate holds, when it is a file of its own
    };
    std::unique_ptr<test::SymbolicLink> link;
    const std::vector<Case> cases = {
        {"a folder",
         [](const std::string& journal) {
             fs::create_directory(journal);
             return std::string{};
         },
         nullptr},
        {"a symbolic link to another file",
         [&](const std::string& journal) {
             link = std::make_unique<test::SymbolicLink>(secret, journal);
             return link->why_not();
         },
         nullptr},
        {"a file with a second name",
         [&](const std::string& journal) {
             write_file(journal, "planted");
             fs::create_hard_link(journal, folder / "second name");
             return std::string{};
         },
         "planted"},
        {"a file of another user",
         [](const std::string& journal) {
             write_file(journal, "planted");
             return test::run_unix_shell("chown " + std::to_string(test::nobody_id) + " '" +
                                         test::unix_path(journal) + "'");
         },
         "planted"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalMadeHere journal{test::journal_for(output)};
        if (const std::string why = c.plant(journal.path()); !why.empty()) {
            skipped += std::string(c.name) + ": " + why + "; ";
            continue;
        }
        const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, GenerationStep::untrusted_journal) << describe(*failure);
        EXPECT_TRUE(fs::equivalent(failure->path, journal.path())) << failure->path;
        EXPECT_EQ(read_file(output), old_text);
        EXPECT_EQ(read_file(secret), "secret");
        if (c.bytes != nullptr) {
            EXPECT_EQ(read_file(journal.path()), c.bytes);
        }
        link.reset();
        std::error_code ignored;
        fs::remove(folder / "second name", ignored);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Makes `folder` the user's temporary folder (TMP) until the object goes.
class TemporaryFolderAt {
public:
    explicit TemporaryFolderAt(const std::string& folder) {
        had_ = GetEnvironmentVariableW(L"TMP", previous_, MAX_PATH + 1);
        SetEnvironmentVariableW(L"TMP", fs::path(folder).wstring().c_str());
    }
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;
    ~TemporaryFolderAt() {
        SetEnvironmentVariableW(L"TMP", had_ > 0 && had_ <= MAX_PATH ? previous_ : nullptr);
    }

private:
    wchar_t previous_[MAX_PATH + 1] = {};
    DWORD had_ = 0;
};

// A temporary folder of another user's: no journal there is read, none is made there.
TEST_F(RunEnd, ATemporaryFolderOfAnotherUserHoldsNoJournal) {
    write_file(output, old_text);
    const std::string foreign = folder / "foreign";
    fs::create_directory(foreign);
    const TemporaryFolderAt temporary{foreign};
    const std::string journal = test::journal_for(output);
    interrupted_rewrite(output, "planted", old_text);
    if (const std::string why = test::run_unix_shell("chown -R " + std::to_string(test::nobody_id) +
                                                     " '" + test::unix_path(foreign) + "'");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::untrusted_journal) << describe(*failure);
    EXPECT_TRUE(fs::equivalent(failure->path, journal)) << failure->path;
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_TRUE(fs::exists(journal));

    // Nothing under the journal's name: a rewrite in place keeps no journal there, and fails.
    fs::remove(journal);
    fs::create_hard_link(output, folder / "other.xml");
    const std::optional<GenerationFailure> refused = try_generate(nick_inputs, settings());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->step, GenerationStep::keep_old) << describe(*refused);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_EQ(snapshot(foreign).size(), 0u);
}

// The cleanup removes only the user's own plain files of its exact pattern, never through a
// link (Wine removes a Unix link's target), and never the output, whatever its name.
TEST_F(RunEnd, CleanupTakesNothingButTheUsersOwnLeftovers) {
    write_file(output, old_text);
    const std::string victim = folder / "victim.txt";
    write_file(victim, "victim");
    const test::SymbolicLink link{victim, folder / ".kelpa-aaaaaaaaaaaa"};
    write_file(folder / ".kelpa-bbbbbbbbbbbb", "two names");
    fs::create_hard_link(folder / ".kelpa-bbbbbbbbbbbb", folder / "second name");
    write_file(folder / ".kelpa-cccccccccccc", "another user's");
    const std::string chown_failed =
        test::run_unix_shell("chown " + std::to_string(test::nobody_id) + " '" +
                             test::unix_path(folder / ".kelpa-cccccccccccc") + "'");
    write_file(folder / ".kelpa-dddddddddddd", "a leftover");
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_EQ(read_file(folder / "second name"), "two names");
    EXPECT_TRUE(fs::exists(folder / ".kelpa-bbbbbbbbbbbb"));
    EXPECT_FALSE(fs::exists(folder / ".kelpa-dddddddddddd"));
    if (chown_failed.empty()) {
        EXPECT_EQ(read_file(folder / ".kelpa-cccccccccccc"), "another user's");
    }

    // An output that carries a leftover's name, alone or with another name.
    for (const std::string name : {".kelpa-settings1234", ".kelpa-linkedoutput"}) {
        SCOPED_TRACE(name);
        const std::string named = folder / name;
        write_file(named, old_text);
        if (name == ".kelpa-linkedoutput") {
            fs::create_hard_link(named, folder / "linked too");
        }
        ASSERT_EQ(outcome(try_generate(nick_inputs, GenerationSettings{template_path, named, ""})),
                  "");
        EXPECT_EQ(read_file(named), "new Nick");
    }
    EXPECT_EQ(read_file(folder / "linked too"), "new Nick");
    if (!link.why_not().empty() || !chown_failed.empty()) {
        GTEST_SKIP() << link.why_not() << " " << chown_failed;
    }
}

// No folder can hold the journal: a rewrite in place writes nothing, and the cause says the
// old output could not be kept.
TEST_F(RunEnd, WithoutAFolderForTheJournalARewriteInPlaceWritesNothing) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    const std::optional<GenerationFailure> failure = [&] {
        const TemporaryFolderAt no_folder{template_path + "\\"};
        return try_generate(nick_inputs, settings());
    }();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::keep_old) << describe(*failure);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_EQ(describe(*failure).rfind("cannot keep a copy of the old output: ", 0), 0u);
}

} // namespace
} // namespace kelpa
