// The replacement call failing each way the system documents: the old output must be back
// under its own name, byte for byte, with no temporary or backup file left.
#include "output/generation.h"
#include "output/replace_call_win32.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa {
namespace {

using test::ScratchFolder;
using test::snapshot;
using test::write_file;

struct ReplaceFailure {
    const char* name;
    DWORD error;
    bool output_moved_to_backup; // what the call did before it failed
};

// The failure that the stand-in call acts out.
ReplaceFailure acting{};

BOOL failing_replace(const char* replaced, const char*, const char* backup) {
    if (acting.output_moved_to_backup) {
        MoveFileA(replaced, backup);
    }
    SetLastError(acting.error);
    return FALSE;
}

// Puts the real call back whatever happens.
class StandIn {
public:
    StandIn() : previous_(set_replace_call(failing_replace)) {}
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() { set_replace_call(previous_); }

private:
    ReplaceCall previous_;
};

TEST(ReplaceCall, EveryFailureLeavesTheOldOutputInPlace) {
    const std::vector<ReplaceFailure> failures = {
        {"the output could not be removed", ERROR_UNABLE_TO_REMOVE_REPLACED, false},
        {"the new file could not be moved", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false},
        // Without a backup name the system leaves no output at all in this case.
        {"the new file could not be moved, output gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, true},
        {"the output is under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
        {"a plain failure", ERROR_ACCESS_DENIED, false},
    };
    const StandIn stand_in;
    for (const ReplaceFailure& failure : failures) {
        ScratchFolder folder;
        const GenerationSettings settings{folder / "t.tml", folder / "o.xml", ""};
        write_file(settings.template_path, "new KELPA_NICK");
        write_file(settings.output_path, std::string("old\0bytes\r\n", 11));
        test::mark_file(settings.output_path);
        const auto before = snapshot(folder.path());
        acting = failure;
        const auto result = try_generate({"Nick", false, "10.0.0.1"}, settings);
        ASSERT_TRUE(result) << failure.name;
        EXPECT_EQ(result->step, GenerationStep::replace) << failure.name;
        EXPECT_EQ(result->system_error, failure.error) << failure.name;
        EXPECT_EQ(snapshot(folder.path()), before) << failure.name;
        EXPECT_TRUE(test::is_marked(settings.output_path)) << failure.name;
    }
}

} // namespace
} // namespace kelpa
