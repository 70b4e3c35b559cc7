// How a run ends, on both builds: the leftovers of earlier runs go unless a running instance
// holds them, and the journal of a rewrite in place lives only while its run works and is put
// back first by the next run when that run ended early.
#include "generation/failure_text.h"
#include "tests/output/run_end.h"

#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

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
    const test::HeldFile held{folder / stay.front()};
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    for (const auto& name : stay) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    for (const auto& name : go) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

// A journal left by a run that ended during its rewrite in place is put back first, before
// the template is even opened: a template that is missing, or that cannot be read where the
// platform has such a file, stops the generation only after that.
TEST_F(RunEnd, AnInterruptedRewriteIsRolledBackFirst) {
    write_file(output, "");
    const JournalMadeHere journal{test::journal_for(output)};
    struct Case {
        std::string template_path;
        GenerationStep step;
    };
    std::vector<Case> cases = {{folder / "missing.tml", GenerationStep::open_template}};
    if (const std::optional<std::string> unreadable = test::unreadable_file()) {
        cases.push_back({*unreadable, GenerationStep::read_template});
    }
    for (const Case& c : cases) {
        write_file(output, "a mixture of old and new");
        interrupted_rewrite(output, old_text);
        const std::optional<GenerationFailure> failure =
            try_generate(nick_inputs, GenerationSettings{c.template_path, output, ""});
        ASSERT_TRUE(failure) << c.template_path;
        EXPECT_EQ(failure->step, c.step) << describe(*failure);
        EXPECT_EQ(failure->path, c.template_path);
        EXPECT_EQ(read_file(output), old_text) << c.template_path;
        EXPECT_FALSE(fs::exists(journal.path())) << c.template_path;
    }

    // Rolled back, then written as usual.
    write_file(output, "another mixture");
    interrupted_rewrite(output, old_text);
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_FALSE(fs::exists(journal.path()));
}

TEST_F(RunEnd, ARewriteInPlaceKeepsItsJournalOnlyWhileItRuns) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    const std::vector<std::string> run_files = test::run_files_of(output);
    const JournalMadeHere journal{run_files.front()};
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings())), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    for (const std::string& file : run_files) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    // Where the state folder is the test's own, nothing at all is left in it.
    const fs::path journals = fs::path(journal.path()).parent_path();
    if (journals.parent_path() == fs::path(state)) {
        EXPECT_TRUE(fs::is_empty(journals));
    }
}

} // namespace
} // namespace kelpa
