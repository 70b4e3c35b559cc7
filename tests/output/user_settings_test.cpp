// The user's part in the settings: their own settings file over the program's, "~/" for their
// home folder, and the output's folder made inside that home. The Linux program has all three;
// the Windows program none of them, and these tests check that it keeps to that.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "settings/settings.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelpa {
namespace {

using test::EnvironmentVariable;
using test::outcome;
using test::read_file;
using test::runs_on_windows;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

// A settings file of a test: its bytes, or none at all, or a folder in its place.
struct IniFile {
    enum { bytes, missing, folder } kind;
    // Read only when kind is bytes; for the other two kinds it stays empty.
    std::string text;
};

IniFile ini(std::string text) {
    return {IniFile::bytes, std::move(text)};
}
const IniFile no_file{IniFile::missing, {}};
const IniFile folder_in_place{IniFile::folder, {}};

// A missing file falls through both branches: nothing is written, so the reader meets a path that
// does not exist.
void make(const std::string& path, const IniFile& file) {
    if (file.kind == IniFile::bytes) {
        write_file(path, file.text);
    } else if (file.kind == IniFile::folder) {
        fs::create_directory(path);
    }
}

struct MergeCase {
    std::string name;
    IniFile user;
    IniFile system;
    std::string expected; // for ofile, whose default here is "default"
};

TEST(UserSettings, TheFirstFileThatSetsAKeyGivesIt) {
    // A byte order mark (2 bytes) and 14 characters of 2 bytes each make 30. The length has to be
    // given, since a string built from the bare literal would end at its first zero byte, just
    // after "[".
    const std::string utf16_user{"\xFF\xFE[\0M\0a\0i\0n\0]\0\n\0o\0f\0i\0l\0e\0=\0u\0", 30};
    // What counts as set: "ofile=" sets the key to an empty value and hides the program's file,
    // while "ofile" without "=", or the key in another section, leaves the question to the next
    // file. A user's file that is missing, empty or a folder is passed over in the same way, and
    // the default comes only when neither file sets the key.
    const std::vector<MergeCase> cases = {
        {"both set", ini("[Main]\nofile=user\n"), ini("[Main]\nofile=system\n"), "user"},
        {"user sets another key", ini("[Main]\nifile=user\n"), ini("[Main]\nofile=system\n"),
         "system"},
        {"user sets it empty", ini("[Main]\nofile=\n"), ini("[Main]\nofile=system\n"), ""},
        {"user's line has no =", ini("[Main]\nofile\n"), ini("[Main]\nofile=system\n"), "system"},
        {"user's key in another section", ini("[Other]\nofile=user\n"),
         ini("[Main]\nofile=system\n"), "system"},
        {"user's value quoted", ini("[Main]\nofile=\" user \"\n"), ini("[Main]\nofile=system\n"),
         " user "},
        {"user's file in UTF-16", ini(utf16_user), ini("[Main]\nofile=system\n"), "u"},
        {"user's file missing", no_file, ini("[Main]\nofile=system\n"), "system"},
        {"user's file a folder", folder_in_place, ini("[Main]\nofile=system\n"), "system"},
        {"user's empty", ini(""), ini("[Main]\nofile=system\n"), "system"},
        {"neither sets it", ini("[Main]\nifile=user\n"), ini("[Main]\nifile=system\n"), "default"},
        {"only the user's file", ini("[Main]\nofile=user\n"), no_file, "user"},
        {"system's a folder", ini("[Main]\n"), folder_in_place, "default"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that a case with no file does not find the one written for
        // the case before it.
        const ScratchFolder folder;
        // The order of this list is the order of precedence: the user's file first, then the
        // program's.
        const SettingsFiles files{folder / "user.INI", folder / "system.INI"};
        make(files[0], c.user);
        make(files[1], c.system);
        EXPECT_EQ(read_setting(files, "Main", "ofile", "default"), c.expected);
    }
}

// The files are merged key by key, not chosen whole: ofile comes from the user's file, ifile and
// langfile from the program's. The output shows all three at once, as "ru.xml" stands where the
// template has KELPA_LANG.
TEST(UserSettings, TheGenerationTakesEachKeyFromTheFileThatSetsIt) {
    const ScratchFolder folder;
    write_file(folder / "t.tml", "KELPA_NICK KELPA_LANG");
    write_file(folder / "system.INI", "[Main]\r\nifile=" + folder / "t.tml" + "\r\nofile=" +
                                          folder / "system.txt" + "\r\nlangfile=ru.xml\r\n");
    write_file(folder / "user.INI", "[Main]\r\nofile=" + folder / "user.txt" + "\r\n");
    const auto failure = try_generate({"Nick", true, "10.0.0.1"},
                                      SettingsFiles{folder / "user.INI", folder / "system.INI"});
    // The message is put together only when the assertion fails, so failure holds a value whenever
    // it is dereferenced here.
    ASSERT_FALSE(failure) << describe(*failure);
    EXPECT_EQ(read_file(folder / "user.txt"), "Nick ru.xml");
    // A generation that wrote to both places, or to the program's ofile first, would pass the
    // check above and fail here.
    EXPECT_FALSE(fs::exists(folder / "system.txt"));
}

struct SourcesCase {
    // No value means that the variable is not set at all, which is a different case from set but
    // empty.
    std::optional<std::string> config_home; // XDG_CONFIG_HOME
    std::string expected_on_linux;          // the user's file, read first
};

// Only an absolute XDG_CONFIG_HOME is followed. Unset, empty and relative values all lead to
// .config in the home folder, so "relative/config" gives /home/ann/.config/kelpa/kelpa.INI and is
// not looked up from the current folder.
TEST(UserSettings, TheUsersFileIsReadFirstOnLinuxOnly) {
    const EnvironmentVariable home{"HOME", "/home/ann"};
    const std::vector<SourcesCase> cases = {
        {"/srv/config", "/srv/config/kelpa/kelpa.INI"},
        {std::nullopt, "/home/ann/.config/kelpa/kelpa.INI"},
        {"", "/home/ann/.config/kelpa/kelpa.INI"},
        {"relative/config", "/home/ann/.config/kelpa/kelpa.INI"},
    };
    for (const SourcesCase& c : cases) {
        SCOPED_TRACE(c.config_home.value_or("(unset)"));
        const EnvironmentVariable config_home{"XDG_CONFIG_HOME", c.config_home};
        // On Windows the list holds the program's file alone, although both variables are set
        // there too. On Linux that path comes second, exactly as it was passed in.
        const SettingsFiles expected =
            runs_on_windows() ? SettingsFiles{"C:\\kelpa\\kelpa.INI"}
                              : SettingsFiles{c.expected_on_linux, "C:\\kelpa\\kelpa.INI"};
        EXPECT_EQ(settings_sources("C:\\kelpa\\kelpa.INI"), expected);
    }
}

TEST(UserSettings, WithoutHomeTheUsersFileIsUnderThePasswordFilesHome) {
    const std::string home = test::home_in_password_file();
    if (home.empty()) {
        GTEST_SKIP() << "no home in /etc/passwd here";
    }
    // An absolute value left in the environment of the test run would be used before any home
    // folder, and the fallback would not be reached.
    const EnvironmentVariable config_home{"XDG_CONFIG_HOME", std::nullopt};
    // HOME set to nothing must act as HOME not set; taken literally, it would give
    // "/.config/kelpa/kelpa.INI".
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        const EnvironmentVariable unset{"HOME", value};
        // The parentheses keep the macro from taking the comma inside the braces as the start of
        // another argument.
        EXPECT_EQ(settings_sources("/p.INI"),
                  (SettingsFiles{home + "/.config/kelpa/kelpa.INI", "/p.INI"}));
    }
}

// Linux needs two columns because ofile and ifile have their backslashes turned into slashes while
// langfile keeps them: "~/a\b.xml" becomes /home/ann/a/b.xml for the first two and
// /home/ann/a\b.xml for langfile.
struct TildeCase {
    std::string line_value;        // as the settings file holds it
    std::string read;              // as the reader gives it, which the Windows program keeps
    std::string output_on_linux;   // ofile (and ifile) as the generation takes it
    std::string language_on_linux; // langfile likewise
};

// Quotes and leading blanks are gone before the tilde is looked at, so "~/quoted" in quotes is
// expanded. The tilde is looked at before backslashes are turned: "~\x" ends as "~/x" for ofile
// and is not expanded afterwards. A lone "~", "~ann/x", a tilde further on in the path and
// "$HOME/x" stay as written.
TEST(UserSettings, ALeadingTildeSlashIsTheHomeFolderOnLinuxOnly) {
    const EnvironmentVariable home{"HOME", "/home/ann"};
    const std::vector<TildeCase> cases = {
        {"~/.config/c/DCPlusPlus.xml", "~/.config/c/DCPlusPlus.xml",
         "/home/ann/.config/c/DCPlusPlus.xml", "/home/ann/.config/c/DCPlusPlus.xml"},
        {"~/a\\b.xml", "~/a\\b.xml", "/home/ann/a/b.xml", "/home/ann/a\\b.xml"},
        {"\"~/quoted\"", "~/quoted", "/home/ann/quoted", "/home/ann/quoted"},
        {" ~/x", "~/x", "/home/ann/x", "/home/ann/x"},
        {"~", "~", "~", "~"},
        {"~\\x", "~\\x", "~/x", "~\\x"},
        {"~ann/x", "~ann/x", "~ann/x", "~ann/x"},
        {"./~/x", "./~/x", "./~/x", "./~/x"},
        {"$HOME/x", "$HOME/x", "$HOME/x", "$HOME/x"},
    };
    for (const TildeCase& c : cases) {
        SCOPED_TRACE(c.line_value);
        const ScratchFolder folder;
        // One value goes to all three keys, so a single read shows where their treatment differs.
        // The last line has no line break, which must not cost langfile its value.
        write_file(folder / "k.INI", "[Main]\nifile=" + c.line_value + "\nofile=" + c.line_value +
                                         "\nlangfile=" + c.line_value);
        const GenerationSettings got = read_generation_settings({folder / "k.INI"}, true);
        EXPECT_EQ(got.template_path.string(), runs_on_windows() ? c.read : c.output_on_linux);
        EXPECT_EQ(got.output_path.string(), runs_on_windows() ? c.read : c.output_on_linux);
        EXPECT_EQ(got.language, runs_on_windows() ? c.read : c.language_on_linux);
    }
}

TEST(UserSettings, WithoutHomeATildeIsThePasswordFilesHome) {
    const std::string home = test::home_in_password_file();
    if (home.empty()) {
        GTEST_SKIP() << "no home in /etc/passwd here";
    }
    // With HOME unset the tilde must still be expanded, from the same source that the settings
    // file's own folder falls back to.
    const EnvironmentVariable unset{"HOME", std::nullopt};
    const ScratchFolder folder;
    write_file(folder / "k.INI", "[Main]\nofile=~/x.xml\n");
    EXPECT_EQ(read_generation_settings({folder / "k.INI"}, false).output_path.string(),
              home + "/x.xml");
}

// A home folder and a folder outside it, for generations whose output's folder is missing.
class MadeFolder : public ::testing::Test {
protected:
    // The template lies beside the two folders and not in them, so that a snapshot of either is
    // empty until a generation puts something there.
    void SetUp() override {
        fs::create_directory(home_path);
        fs::create_directory(outside);
        write_file(template_path, "KELPA_NICK");
    }
    // The mask belongs to the whole process and would carry over into later tests. This runs even
    // when an ASSERT has ended the test early.
    void TearDown() override { test::set_creation_mask(mask_before); }

    // Hands over the paths directly, without a settings file, so no tilde or backslash handling
    // comes between the test and the making of folders.
    std::optional<GenerationFailure> generate_to(const std::string& output) {
        return try_generate({"Nick", false, "10.0.0.1"},
                            GenerationSettings{template_path, output, ""});
    }

    // Members are initialised in the order they are declared: the paths need scratch, and HOME
    // needs home_path.
    ScratchFolder scratch;
    const std::string home_path = scratch / "home";
    const std::string outside = scratch / "outside";
    const std::string template_path = scratch / "t.tml";
    const EnvironmentVariable home{"HOME", home_path};
    const EnvironmentVariable config_home{"XDG_CONFIG_HOME", std::nullopt};
    // With 022 an ordinary new folder gets 0777 less 022, which is 0755. Under a stricter mask of
    // the test run, such as 077, ordinary folders would come out as 0700 too and could not be told
    // from private ones.
    const unsigned mask_before = test::set_creation_mask(022);
};

struct MadeCase {
    std::string output;                                          // under the home folder
    std::vector<std::pair<std::string, unsigned>> made_on_linux; // each folder made, its mode
};

// Folders from .config downwards get 0700, others what the mask leaves. ".configs" shows that the
// whole name is compared, not its beginning, and "a/./b//out.txt" that "." and a doubled slash add
// no folder of their own.
TEST_F(MadeFolder, InsideTheHomeFolderItIsMadeOnLinux) {
    const std::vector<MadeCase> cases = {
        {".config/eiskaltdc++/DCPlusPlus.xml", {{".config", 0700}, {".config/eiskaltdc++", 0700}}},
        {"a/b/c/out.txt", {{"a", 0755}, {"a/b", 0755}, {"a/b/c", 0755}}},
        {"a/./b//out.txt", {{"a", 0755}, {"a/b", 0755}}},
        {".configs/out.txt", {{".configs", 0755}}},
    };
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.output);
        // Cases share folder names: "a" and "a/b" left by the second would already be there for
        // the third, which would then make nothing.
        fs::remove_all(home_path);
        fs::create_directory(home_path);
        const auto failure = generate_to(home_path + "/" + c.output);
        if (runs_on_windows()) {
            // No folder is made: the missing folder is a failure, as it always was.
            EXPECT_TRUE(failure);
            EXPECT_TRUE(snapshot(home_path).empty());
            continue;
        }
        ASSERT_FALSE(failure) << describe(*failure);
        EXPECT_EQ(read_file(home_path + "/" + c.output), "Nick");
        for (const auto& [folder, mode] : c.made_on_linux) {
            EXPECT_EQ(test::mode_of(home_path + "/" + folder), mode) << folder;
        }
    }
}

// Privacy follows the configuration folder in force, not the name .config. With XDG_CONFIG_HOME at
// "settings", that folder and those below it get 0700, and .config becomes an ordinary folder with
// 0755.
TEST_F(MadeFolder, UnderTheConfigurationFolderItIsPrivate) {
    const EnvironmentVariable config{"XDG_CONFIG_HOME", home_path + "/settings"};
    const auto in_config = generate_to(home_path + "/settings/client/a.xml");
    const auto elsewhere = generate_to(home_path + "/.config/client/a.xml");
    if (runs_on_windows()) {
        EXPECT_TRUE(in_config);
        EXPECT_TRUE(elsewhere);
        EXPECT_TRUE(snapshot(home_path).empty());
    } else {
        ASSERT_FALSE(in_config) << describe(*in_config);
        ASSERT_FALSE(elsewhere) << describe(*elsewhere);
        EXPECT_EQ(test::mode_of(home_path + "/settings"), 0700u);
        EXPECT_EQ(test::mode_of(home_path + "/settings/client"), 0700u);
        EXPECT_EQ(test::mode_of(home_path + "/.config"), 0755u);
        EXPECT_EQ(test::mode_of(home_path + "/.config/client"), 0755u);
    }
}

TEST_F(MadeFolder, ThroughTheSettingsTildeAndARelativePath) {
    write_file(scratch / "k.INI",
               "[Main]\nifile=" + template_path + "\nofile=~/.config/eiskaltdc++/DCPlusPlus.xml\n");
    const auto by_tilde = try_generate({"Nick", false, ""}, scratch / "k.INI");
    // Set only after the first generation, so the tilde's result cannot depend on the current
    // folder. From here "new\out.txt" means new/out.txt inside the home folder.
    const test::CurrentFolder here{home_path};
    write_file(scratch / "k.INI", "[Main]\nifile=" + template_path + "\nofile=new\\out.txt\n");
    const auto relative = try_generate({"Nick", false, ""}, scratch / "k.INI");
    if (runs_on_windows()) {
        EXPECT_TRUE(by_tilde);
        EXPECT_TRUE(relative);
        EXPECT_TRUE(snapshot(home_path).empty());
        return;
    }
    ASSERT_FALSE(by_tilde) << describe(*by_tilde);
    ASSERT_FALSE(relative) << describe(*relative);
    EXPECT_EQ(read_file(home_path + "/.config/eiskaltdc++/DCPlusPlus.xml"), "Nick");
    EXPECT_EQ(read_file(home_path + "/new/out.txt"), "Nick");
}

// Whether a path is inside is judged by where it leads, not by its first characters. The third
// path also passes through a missing folder of the home folder, and that one must not be made on
// the way either.
TEST_F(MadeFolder, OutsideTheHomeFolderAMissingFolderFails) {
    const std::vector<std::string> outputs = {
        outside + "/missing/out.xml",
        home_path + "/../outside/missing/out.xml", // inside only by its spelling
        home_path + "/missing/../../outside/missing/out.xml",
    };
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        const auto failure = generate_to(output);
        ASSERT_TRUE(failure);
        // A failure at make_folder would mean that making the folder had been tried; the
        // generation has to fail at another step.
        EXPECT_NE(failure->step, GenerationStep::make_folder) << describe(*failure);
        EXPECT_TRUE(snapshot(outside).empty());
        EXPECT_TRUE(snapshot(home_path).empty());
    }
}

// Clean-up goes only as far as the generation's own work: "new" and "deeper" disappear, while
// "kept", just as empty by then, was there before and stays.
TEST_F(MadeFolder, FoldersMadeForAFailedGenerationAreRemoved) {
    fs::create_directory(home_path + "/kept");
    // The folders can be made, the file's name is too long for any file system here.
    const auto failure = generate_to(home_path + "/kept/new/deeper/" + std::string(300, 'x'));
    ASSERT_TRUE(failure);
    const std::map<std::string, std::string> only_kept{{"kept", "<folder>"}};
    EXPECT_EQ(snapshot(home_path), only_kept);
}

// As a user who may not write in the home folder (it is root's here), the folder cannot be made.
TEST_F(MadeFolder, AFolderTheUserMayNotMakeIsAFileError) {
    const std::string temporary = scratch / "tmp";
    fs::create_directory(temporary);
    // Set explicitly, because under the fixture's mask the new folder has 0755 and another user
    // could not write in it.
    fs::permissions(temporary, fs::perms::all);
    std::string said;
    const std::string why_not = test::run_as_nobody(
        temporary,
        [&] {
            test::set_environment_variable("HOME", home_path);
            return outcome(generate_to(home_path + "/new/deeper/out.xml"));
        },
        said);
    // A text here is the reason why the run as another user did not take place, and then there is
    // no outcome to compare.
    if (!why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    // Folders are made from the top down, so the message names "new", the first that was refused,
    // and not "new/deeper".
    EXPECT_EQ(said, "cannot make the output's folder: " + home_path + "/new: Permission denied");
    EXPECT_TRUE(snapshot(home_path).empty());
}

} // namespace
} // namespace kelpa
