// Windows: what a run leaves beside the output. Its temporary and backup files carry the
// shared leftover names, and a later run removes those that no running instance holds.
#include "output/generation.h"
#include "output/leftovers.h"
#include "output/replace_call_win32.h"

#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
                                           "kelpa-journal-cbf29ce484222325-o.xml.old"};
    const std::vector<std::string> go = {".kelpa-abc123DEF456", ".kelpa-0123456789abcdef.tmp"};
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

} // namespace
} // namespace kelpa
