// Linux: other users' hands on a run. Journals planted under this user's journal name, a
// journal its output has outgrown, another user's lock on the output, their files among the
// leftovers, their home, and the kernel's rules on shared folders.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "output/journal_record.h"

#include "tests/output/run_end.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpa {
namespace {

// Whatever stands under a journal's name is read only when this user alone can have put it
// there: the generation fails, naming it, and leaves the journal and the output alone.
TEST_F(RunEnd, OnlyTheUsersOwnPrivateJournalIsRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    write_file(output, "a mixture");
    const std::string journal = test::journal_for(output);
    fs::create_directories(fs::path(journal).parent_path());
    // A journal that would put EVILBYTES back, were it trusted.
    const std::string planted = folder / "planted";
    write_file(planted, test::journal_bytes(test::identity_of(output), "EVILBYTES", "a mixture"));
    ::chmod(planted.c_str(), 0600);
    const std::string second = folder / "second-name";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a symbolic link", [&] { fs::create_symlink(planted, journal); }},
        {"a second hard link", [&] { fs::create_hard_link(planted, journal); }},
        {"readable by others",
         [&] {
             fs::copy_file(planted, journal);
             ::chmod(journal.c_str(), 0644);
         }},
        {"another user's",
         [&] {
             fs::copy_file(planted, journal);
             ASSERT_EQ(::chown(journal.c_str(), test::nobody_id, test::nobody_id), 0);
         }},
        {"a pipe", [&] { ::mkfifo(journal.c_str(), 0600); }},
        {"a folder", [&] { fs::create_directory(journal); }},
    };
    for (const Case& c : cases) {
        c.plant();
        const auto before = test::names_in(fs::path(journal).parent_path());
        const std::optional<GenerationFailure> failure =
            try_generate(nick_inputs, settings(output));
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->step, GenerationStep::untrusted_journal) << describe(*failure);
        EXPECT_EQ(failure->path, journal) << c.what;
        EXPECT_EQ(read_file(output), "a mixture") << c.what;
        EXPECT_EQ(test::names_in(fs::path(journal).parent_path()), before) << c.what;
        EXPECT_EQ(fs::hard_link_count(planted), 2u - (c.what != std::string("a second hard link")))
            << c.what;
        fs::remove(journal);
    }
}

// A journal follows its file under any name, and goes back only onto the mixture its run
// left; when anything else has written the output since, it is set aside and kept.
TEST_F(RunEnd, AJournalGoesBackOnlyOntoItsOwnMixture) {
    write_file(output, "half written");
    const std::string alias = folder / "alias.xml";
    fs::create_hard_link(output, alias);
    interrupted_rewrite(output, old_text);
    const std::optional<GenerationFailure> failure =
        try_generate(nick_inputs, GenerationSettings{folder / "missing.tml", alias, ""});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::open_template) << describe(*failure);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_FALSE(fs::exists(test::journal_for(output)));

    write_file(output, "half written");
    interrupted_rewrite(output, old_text);
    const std::string journal = read_file(test::journal_for(output));
    write_file(alias, "NEW nick2"); // the client saved its settings since
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
    EXPECT_EQ(read_file(output), "new Nick");
    const auto kept = test::names_in(fs::path(state) / "kelpa");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.begin()->first.starts_with("kelpa-set-aside-")) << kept.begin()->first;
    EXPECT_EQ(kept.begin()->second, journal);
}

// Another user who may read the output holds a lock on it: runs of its owner go on.
TEST_F(RunEnd, AReaderOfTheOutputCannotHoldARunUp) {
    write_file(output, old_text);
    const test::HeldFile held{output};
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
    EXPECT_EQ(read_file(output), "new Nick");
}

// Only regular files of the running user's, with our exact name and no other name, go.
TEST_F(RunEnd, CleanupTakesOnlyTheUsersOwnLoneFiles) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    write_file(output, old_text);
    write_file(folder / "target.txt", "target");
    const std::string theirs = folder / ".kelpa-abcdefABCDEF";
    write_file(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), test::nobody_id, test::nobody_id), 0);
    write_file(folder / ".kelpa-ABCDEFabcdef", "two names");
    fs::create_hard_link(folder / ".kelpa-ABCDEFabcdef", folder / "kept.txt");
    fs::create_symlink(folder / "target.txt", folder / ".kelpa-111111bbbbbb");
    write_file(folder / ".kelpa-000000aaaaaa", "mine");
    auto expected = test::names_in(folder.path());
    expected.erase(".kelpa-000000aaaaaa");
    expected["o.xml"] = "new Nick";
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
    auto after = test::names_in(folder.path());
    after.erase("state");
    expected.erase("state");
    EXPECT_EQ(after, expected);
}

// Root with another user's $HOME (as `sudo -E` gives) makes nothing in that home.
TEST_F(RunEnd, AnotherUsersHomeIsLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const std::string home = folder / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), test::nobody_id, test::nobody_id), 0);
    const test::EnvironmentVariable their_home{"HOME", home};
    const test::EnvironmentVariable no_state{"XDG_STATE_HOME", ""};
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml"); // a rewrite in place, with a journal
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_TRUE(fs::is_empty(home));
}

// Writes `value` to a kernel setting under /proc/sys until the object goes; ok() says
// whether it could.
class KernelSetting {
public:
    KernelSetting(std::string path, const std::string& value) : path_(std::move(path)) {
        std::ifstream in(path_);
        std::getline(in, old_);
        ok_ = in && write(value) && current() == value;
    }
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
    ~KernelSetting() {
        if (ok_) {
            write(old_);
        }
    }
    bool ok() const { return ok_; }

private:
    bool write(const std::string& value) const {
        std::ofstream out(path_);
        out << value << '\n';
        return static_cast<bool>(out.flush());
    }
    std::string current() const {
        std::ifstream in(path_);
        std::string value;
        std::getline(in, value);
        return value;
    }
    std::string path_;
    std::string old_;
    bool ok_ = false;
};

// With fs.protected_symlinks and fs.protected_regular on, as on a Debian desktop, the
// program follows a link, and writes another user's file in a shared folder, only where the
// user's own shell could.
TEST_F(RunEnd, TheKernelsRulesOnSharedFoldersApply) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can change the kernel's settings";
    }
    const KernelSetting symlinks{"/proc/sys/fs/protected_symlinks", "1"};
    const KernelSetting regular{"/proc/sys/fs/protected_regular", "1"};
    if (!symlinks.ok() || !regular.ok()) {
        GTEST_SKIP() << "the kernel's settings cannot be changed here";
    }
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path private_folder = folder.path() / "private";
    fs::create_directory(private_folder);
    write_file(private_folder / "secret.conf", "secret");
    const std::string planted = shared / "DCPlusPlus.xml";
    fs::create_symlink(private_folder / "secret.conf", planted);
    const std::string dangling = shared / "dangling.xml";
    fs::create_symlink(private_folder / "made.xml", dangling);
    const std::string theirs = shared / "theirs.xml";
    write_file(theirs, "theirs");
    ::chmod(theirs.c_str(), 0666);
    for (const std::string& name : {planted, dangling, theirs}) {
        ASSERT_EQ(::lchown(name.c_str(), test::nobody_id, test::nobody_id), 0) << name;
    }
    // The kernel itself refuses the planted link to this user: the rule is in force.
    ASSERT_LT(::open(planted.c_str(), O_RDONLY | O_CLOEXEC), 0);
    ASSERT_EQ(errno, EACCES);
    const auto shared_before = test::names_in(shared);
    const auto private_before = test::names_in(private_folder);
    for (const std::string& name : {planted, dangling, theirs}) {
        const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings(name));
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
        EXPECT_EQ(failure->path, name);
        EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(EACCES)) << describe(*failure);
        EXPECT_EQ(test::names_in(shared), shared_before) << name;
        EXPECT_EQ(test::names_in(private_folder), private_before) << name;
    }
    // The user's own link there is followed.
    const std::string own = shared / "own.xml";
    fs::create_symlink(output, own);
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(own))), "");
    EXPECT_EQ(read_file(output), "new Nick");
}

} // namespace
} // namespace kelpa
