// The replacement call failing each way the system documents: the old output must be back
// under its own name, byte for byte, with no temporary or backup file left.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "output/run_files.h"
#include "tests/seams/replace_call_win32.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <sddl.h>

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

BOOL failing_replace(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    if (acting.output_moved_to_backup) {
        MoveFileW(replaced, backup);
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
        write_file(settings.template_path.string(), "new KELPA_NICK");
        write_file(settings.output_path.string(), std::string("old\0bytes\r\n", 11));
        test::mark_file(settings.output_path.string());
        const auto before = snapshot(folder.path());
        acting = failure;
        const auto result = try_generate({"Nick", false, "10.0.0.1"}, settings);
        ASSERT_TRUE(result) << failure.name;
        EXPECT_EQ(result->step, GenerationStep::replace) << failure.name;
        EXPECT_EQ(result->system_error, failure.error) << failure.name;
        EXPECT_EQ(snapshot(folder.path()), before) << failure.name;
        EXPECT_TRUE(test::is_marked(settings.output_path.string())) << failure.name;
    }
}

// Where names are matched ignoring case (Wine on a Unix folder), a file whose name differs from
// the output's only in case is another file. The old output, moved to the backup name by a
// failed replacement, never lands on it: it takes a name of its own, which the failure names.
TEST(ReplaceCall, RecoveryNeverLandsOnAFileWhoseNameDiffersOnlyInCase) {
    ScratchFolder folder;
    const GenerationSettings settings{folder / "t.tml", folder / "DCPlusPlus.xml", ""};
    write_file(settings.template_path.string(), "new KELPA_NICK");
    write_file(settings.output_path.string(), "old output");
    write_file(folder / "sibling", "sibling");
    // Wine's own calls would find the output under the sibling's name.
    const std::string why_not =
        test::run_unix_shell("mv '" + test::unix_path(folder / "sibling") + "' '" +
                             test::unix_path(folder / "dcplusplus.XML") + "'");
    if (!why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    const StandIn stand_in;
    acting = {"the output is under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true};
    const auto result = try_generate({"Nick", false, "10.0.0.1"}, settings);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->step, GenerationStep::restore) << describe(*result);
    EXPECT_EQ(test::read_file(folder / "dcplusplus.XML"), "sibling");
    EXPECT_EQ(test::read_file(result->path), "old output") << result->path;
    // Nothing but the template, the sibling and the kept old output.
    EXPECT_EQ(snapshot(folder.path()).size(), 3u);
}

// The DACL of a file in the system's text form; empty when it cannot be read.
std::wstring access_rules(const wchar_t* path) {
    DWORD size = 0;
    GetFileSecurityW(path, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string descriptor(size, '\0');
    wchar_t* text = nullptr;
    if (size == 0 ||
        !GetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return {};
    }
    std::wstring rules = text;
    LocalFree(text);
    return rules;
}

struct SeenAtReplace {
    std::wstring output;
    std::wstring new_text;
};
SeenAtReplace seen;

// Looks at both files' access rules just before the real call.
BOOL watching_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    seen = {access_rules(replaced), access_rules(replacement)};
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

// The text of this user's SID.
std::wstring user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* text = nullptr;
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The new text, while it waits beside an output that only its owner may read, is no more
// readable than the output: it has the output's access rules from its creation.
TEST(ReplaceCall, TheNewTextHasTheOutputsAccessRules) {
    ScratchFolder folder;
    const GenerationSettings settings{folder / "t.tml", folder / "o.xml", ""};
    write_file(settings.template_path.string(), "new KELPA_NICK");
    write_file(settings.output_path.string(), "old");
    const std::wstring output = settings.output_path.wstring();
    const std::wstring owner_only = L"D:P(A;;FA;;;SY)(A;;FA;;;" + user_sid() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        owner_only.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    const BOOL set = SetFileSecurityW(output.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(set);
    const std::wstring rules = access_rules(output.c_str());
    // A file made without them gets other rules here, or the test would prove nothing.
    const std::string plain = folder / "plain.txt";
    write_file(plain, "");
    ASSERT_NE(access_rules(std::wstring(plain.begin(), plain.end()).c_str()), rules);

    const ReplaceCall previous = set_replace_call(watching_replace);
    const auto result = try_generate({"Nick", false, ""}, settings);
    set_replace_call(previous);
    ASSERT_FALSE(result) << describe(*result);
    EXPECT_EQ(seen.output, rules);
    EXPECT_EQ(seen.new_text, rules);
    EXPECT_EQ(test::read_file(settings.output_path.string()), "new Nick");
}

// A second run finds the output held by the first: it waits a little, then fails saying so,
// and writes nothing over it.
TEST(OutputLock, ASecondRunNeverWritesOverTheFirst) {
    ScratchFolder folder;
    const GenerationSettings settings{folder / "t.tml", folder / "o.xml", ""};
    write_file(settings.template_path.string(), "new KELPA_NICK");
    write_file(settings.output_path.string(), "first run's text");
    // What the first run holds while it writes.
    const std::wstring output = settings.output_path.wstring();
    const HANDLE first = CreateFileW(output.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(output_lock_offset);
    at.OffsetHigh = static_cast<DWORD>(output_lock_offset >> 32);
    ASSERT_TRUE(
        LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    const auto before = snapshot(folder.path());
    const auto result = try_generate({"Nick", false, ""}, settings);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->step, GenerationStep::output_in_use) << describe(*result);
    EXPECT_EQ(snapshot(folder.path()), before);
    CloseHandle(first);
    // Once the first run is done, the next one writes.
    const auto after = try_generate({"Nick", false, ""}, settings);
    EXPECT_FALSE(after) << describe(*after);
    EXPECT_EQ(test::read_file(settings.output_path.string()), "new Nick");
}

} // namespace
} // namespace kelpa
