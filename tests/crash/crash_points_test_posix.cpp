// Linux: a generation dies right after each call of its file layer in turn, every one from the
// first to the last, on each path an output can take: a new output, an existing one replaced,
// one rewritten in place (another hard link), the roll-back of an interrupted rewrite, and a
// journal that cannot be rolled back. The interposed library (crash_interposer) counts the
// calls and kills the process as kill -9 would. In the power-loss mode the death also throws
// away what was not yet flushed, in each of three ways that the library's model allows.
//
// After each death: the output holds its old text or its new one byte for byte (a named
// journal holds the whole old text, to be put back); a next run whose template is missing
// makes the output whole all the same and fails only then; a normal run then writes the new
// text, with the old output's owner, mode, ACL and user attribute, and leaves no temporary
// file and no journal anywhere.
#include "output/journal_record.h"
#include "tests/crash/crash_paths.h"
#include "tests/crash/crash_scene_posix.h"
#include "tests/crash/file_image_posix.h"
#include "tests/crash/power_loss_posix.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelpa::crash {
namespace {

// What is wrong with the scene after a death, or "" when everything held. `finished`: the
// run had ended by itself, so only its new text may be found.
std::string check_after_death(const Scene& scene, Path path, const Protections& old,
                              bool finished) {
    const bool existed = path != Path::new_output;
    const bool recoverable = path != Path::journal_unrecoverable;
    const fs::path output = scene.output();
    // A named journal always holds the whole old text.
    bool journal = false;
    if (fs::exists(scene.journals())) {
        for (const auto& entry : fs::directory_iterator(scene.journals())) {
            if (entry.path().filename().string().starts_with("kelpa-journal-")) {
                journal = true;
                const std::string bytes = read_file(entry.path());
                test::StringReader reader{bytes};
                const std::optional<JournalRecord> record = read_journal(reader, reader.size());
                if (!record || !bytes.ends_with(old_text) ||
                    record->old_length != old_text.size()) {
                    return "the journal " + entry.path().filename().string() +
                           " does not hold the old text";
                }
            }
        }
    }
    const auto old_or_new = [&](const char* when) -> std::string {
        const bool present = fs::exists(output);
        const std::string text = present ? read_file(output) : "";
        const bool is_old = existed ? present && text == old_text : !present;
        const bool is_new = present && text == new_text;
        if (!recoverable) {
            // With its file gone the output is a new one: none yet, or the whole new text.
            return present && !is_new ? std::string(when) + ": the new output is not whole" : "";
        }
        if (finished && !is_new) {
            return std::string(when) + ": the finished run's text is lost (" +
                   (is_old    ? "old text"
                    : present ? "a mixture"
                              : "no output") +
                   ")";
        }
        if (!is_old && !is_new) {
            return std::string(when) + ": the output holds " +
                   (present ? "a mixture of " + std::to_string(text.size()) + " bytes" : "nothing");
        }
        if (existed && present && protections_of(output) != old) {
            return std::string(when) + ": the output's protections are " +
                   describe(protections_of(output));
        }
        return "";
    };
    if (!journal) {
        if (std::string wrong = old_or_new("after the death"); !wrong.empty()) {
            return wrong;
        }
    }
    // The journal stays until its output is there to take it.
    if (!recoverable && !journal) {
        return "the journal that could not be rolled back is gone";
    }

    // Where a rewrite in place may have begun, a run whose template is missing: only the
    // roll-back can make the output whole.
    if (path == Path::in_place || path == Path::roll_back || !recoverable) {
        const RunResult missing = scene.run(scene.root() / "missing.tml");
        // A journal whose output is gone is no one's to apply: the run fails on its template.
        const std::string expected_error = "cannot open the template: ";
        if (missing.status != 2 || !missing.error.starts_with(expected_error)) {
            return "the run without a template: status " + std::to_string(missing.status) + ", " +
                   missing.error;
        }
        if (std::string wrong = old_or_new("after the run without a template"); !wrong.empty()) {
            return wrong;
        }
    }

    // A normal run.
    const RunResult normal = scene.run(scene.root() / "t.tml");
    if (!recoverable) {
        // A new output is made, and the journal of the file that is gone stays for the user.
        if (normal.status != 0 || !fs::exists(output) || read_file(output) != new_text ||
            names_under(scene.journals()).find("kelpa-journal-") == std::string::npos) {
            return "the journal whose output is gone: status " + std::to_string(normal.status) +
                   ", " + normal.error +
                   ", in the journal folder: " + names_under(scene.journals());
        }
    } else {
        if (normal.status != 0) {
            return "the next run failed: " + normal.error;
        }
        if (read_file(output) != new_text) {
            return "the next run's output is not the new text";
        }
        const Protections now = protections_of(output);
        if (existed && now != old) {
            return "the next run's output has " + describe(now);
        }
        if (!existed && (now.mode != 0644 || !now.acl.empty() || !now.note.empty())) {
            return "the new output has " + describe(now) + ", not what a new file gets";
        }
        if (path == Path::in_place || path == Path::roll_back) {
            if (inode_of(output) != inode_of(scene.other_link())) {
                return "the other hard link no longer names the output";
            }
        }
        if (!names_under(scene.journals()).empty()) {
            return "left in the journal folder: " + names_under(scene.journals());
        }
    }
    const std::string expected_names = path == Path::in_place || path == Path::roll_back
                                           ? std::string(output_name) + " other.xml "
                                           : std::string(output_name) + " ";
    // Killed after it gave its new text to the output's owner (nobody) and before the text took
    // the output's place, root's run leaves a file that is that user's: root's cleanup never
    // removes another user's file, and that user's own next run does.
    const std::string all = names_under(scene.root() / "out");
    std::string beside = all;
    if (path == Path::replaced) {
        for (const auto& entry : fs::directory_iterator(scene.root() / "out")) {
            const std::string name = entry.path().filename().string();
            struct stat st {};
            if (name.starts_with(".kelpa-") && ::lstat(entry.path().c_str(), &st) == 0 &&
                st.st_uid == 65534) {
                beside.erase(beside.find(name + " "), name.size() + 1);
            }
        }
    }
    if (beside != expected_names) {
        return "left beside the output: " + all;
    }
    if (const std::string left = names_under(scene.root() / "tmp"); !left.empty()) {
        return "left in the temporary folder: " + left;
    }
    return "";
}

struct Mode {
    const char* name;
    std::optional<PowerLoss> loss;
};

class CrashPoints : public ::testing::TestWithParam<Path> {
protected:
    void run_every_point(const Mode& mode) {
        const Path path = GetParam();
        test::ScratchFolder folder;
        const Scene scene{folder.path() / "scene"};
        ::umask(022);

        // One run to count the calls, and the old output's protections to compare with.
        Protections old;
        try {
            old = scene.set_up(path);
        } catch (const NoProtections&) {
            GTEST_SKIP() << "the temporary folder's filesystem takes no ACL or user attribute";
        }
        const fs::path trace = folder.path() / "trace";
        const RunResult counting = scene.run(scene.root() / "t.tml", 0, trace);
        ASSERT_FALSE(counting.killed);
        const std::vector<std::string> calls = lines_of(read_file(trace));
        ASSERT_FALSE(calls.empty()) << "the library counted no calls";

        std::vector<std::string> failures;
        std::set<std::string> states; // what the losses left, each checked once
        const long last = static_cast<long>(calls.size());
        // Past the last call: the run ends by itself; under the power-loss model its result
        // must then be on the disk.
        const long end = mode.loss ? last + 1 : last;
        for (long point = 1; point <= end; ++point) {
            scene.restore();
            const bool finished = point > last;
            const RunResult run =
                scene.run(scene.root() / "t.tml", finished ? 0 : point, {}, mode.loss.has_value());
            std::string wrong;
            if (!finished && !run.killed) {
                wrong = "the run did not die there (status " + std::to_string(run.status) + ")";
            } else {
                bool seen = false;
                if (mode.loss) {
                    const std::optional<FileIdentity> before = scene.identity_in(scene.root());
                    const fs::path rebuilt = folder.path() / "rebuilt";
                    fs::remove_all(rebuilt);
                    rebuild_after_loss(scene.root(), scene.model(), *mode.loss, rebuilt);
                    fs::remove_all(scene.root());
                    fs::rename(rebuilt, scene.root());
                    scene.rekey_journal(scene.root(), before);
                    // Between two flushes a loss often leaves the same files: those are
                    // checked once (the end is checked whatever it leaves).
                    seen = !states.insert(fingerprint(scene.root())).second && !finished;
                }
                if (!seen) {
                    wrong = check_after_death(scene, path, old,
                                              finished && path != Path::journal_unrecoverable);
                }
            }
            if (!wrong.empty()) {
                failures.push_back(
                    (finished ? std::string("after the run ended")
                              : "after call " + calls[static_cast<std::size_t>(point - 1)]) +
                    ": " + wrong);
            }
        }
        report(path, mode.name, end,
               mode.loss ? " (" + std::to_string(states.size()) + " states after the loss)" : "",
               failures);
    }
};

TEST_P(CrashPoints, KilledAtEachCall) {
    run_every_point({"killed", std::nullopt});
}

TEST_P(CrashPoints, PowerLostAtEachCallNothingUnflushedKept) {
    run_every_point({"power lost, nothing unflushed kept", PowerLoss::nothing_unflushed});
}

TEST_P(CrashPoints, PowerLostAtEachCallUnflushedBytesKept) {
    run_every_point({"power lost, unflushed bytes kept", PowerLoss::bytes_kept});
}

TEST_P(CrashPoints, PowerLostAtEachCallUnflushedNamesKept) {
    run_every_point({"power lost, unflushed names kept", PowerLoss::names_kept});
}

// What the file system refuses to give the temporary file (a mode on vfat, an owner, an
// attribute) is no failure: the output is rewritten in place instead, which keeps it all.
TEST(RefusedProtections, TheOutputIsRewrittenInPlaceWithAllItHad) {
    for (const char* refused : {"fchmod", "fchown", "fsetxattr"}) {
        SCOPED_TRACE(refused);
        test::ScratchFolder folder;
        const Scene scene{folder.path() / "scene"};
        Protections old;
        try {
            old = scene.set_up(Path::replaced);
        } catch (const NoProtections&) {
            GTEST_SKIP() << "the temporary folder's filesystem takes no ACL or user attribute";
        }
        struct stat before {};
        ASSERT_EQ(::stat(scene.output().c_str(), &before), 0);
        const RunResult run = scene.run(scene.root() / "t.tml", 0, {}, false, refused);
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_TRUE(read_file(scene.output()) == new_text) << "the output lacks the new text";
        struct stat after {};
        ASSERT_EQ(::stat(scene.output().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced, not rewritten";
        EXPECT_EQ(protections_of(scene.output()), old);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashPoints,
                         ::testing::Values(Path::new_output, Path::replaced, Path::in_place,
                                           Path::roll_back, Path::journal_unrecoverable),
                         [](const auto& info) { return case_name_of(info.param); });

} // namespace
} // namespace kelpa::crash
