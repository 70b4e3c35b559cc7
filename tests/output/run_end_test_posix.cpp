// Linux: how a run ends and what the output carries. The ACL and extended attributes of a
// replaced output, a new output made as the shell makes one, the leftovers of earlier runs,
// one writer at a time, the journal of an interrupted rewrite in place, link loops, memory.
#include "output/generation.h"
#include "output/journal.h"
#include "output/journal_record.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <map>

#include <acl/libacl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kelpa {
namespace {

using test::outcome;
using test::read_file;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

const GenerationInputs inputs{"Nick", false, "10.0.0.1"};

// The access ACL of a file in its short text form ("" when the filesystem has none), and its
// mode bits.
std::string acl_of(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS) {
    const acl_t acl = ::acl_get_file(path.c_str(), type);
    if (acl == nullptr) {
        return "";
    }
    char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string result = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    struct stat st {};
    ::stat(path.c_str(), &st);
    return result + " mode " + std::to_string(st.st_mode & 07777);
}

bool set_acl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    const acl_t acl = ::acl_from_text(text);
    const bool set = acl != nullptr && ::acl_set_file(path.c_str(), type, acl) == 0;
    ::acl_free(acl);
    return set;
}

std::string attribute_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

// Sets an inode flag (chattr's) on a file or folder until the object goes; set() says
// whether the filesystem took it.
class InodeFlag {
public:
    InodeFlag(const std::string& path, int flag)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), flag_(flag) {
        int flags = 0;
        set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
               ((flags |= flag_), ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;
    ~InodeFlag() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~flag_;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd_);
    }
    bool set() const { return set_; }

private:
    int fd_;
    int flag_;
    bool set_ = false;
};

// Holds an exclusive flock on a file, as a running instance holds its files.
class Held {
public:
    explicit Held(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { ::close(fd_); }

private:
    int fd_;
};

// Sets an environment variable until the object goes.
class Environment {
public:
    Environment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class RunEnd : public ::testing::Test {
protected:
    GenerationSettings settings(const std::string& output) const {
        return {template_path, output, ""};
    }
    // The journal that a rewrite in place of `output` keeps in the state folder, and the
    // lock its runs take there.
    std::string journal_for(const std::string& output) const {
        return (fs::path(state) / "kelpa" / journal_file_name(identity_of(output))).string();
    }
    std::string lock_for(const std::string& output) const {
        return (fs::path(state) / "kelpa" / lock_file_name(identity_of(output))).string();
    }
    static FileIdentity identity_of(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return {st.st_dev, st.st_ino};
    }
    // What a run killed during its rewrite of `output` from `old` to what it holds now leaves.
    void interrupted_rewrite(const std::string& output, const std::string& old) const {
        const std::string journal = journal_for(output);
        fs::create_directories(fs::path(journal).parent_path());
        write_file(journal, test::journal_bytes(identity_of(output), old, read_file(output)));
        ::chmod(journal.c_str(), 0600);
    }

    ScratchFolder folder;
    const std::string state = folder / "state";
    const Environment state_home{"XDG_STATE_HOME", state};
    const std::string template_path = folder / "t.tml";
    const std::string output = folder / "o.xml";
    const std::string old_text = "old text, longer than the new one";
    void SetUp() override {
        write_file(template_path, "new KELPA_NICK");
        fs::create_directory(state);
    }
};

TEST_F(RunEnd, AReplacedOutputKeepsItsAclAndAttributes) {
    write_file(output, old_text);
    ::chmod(output.c_str(), 0640);
    if (!set_acl(output, "u::rw-,u:1000:rw-,g::r--,m::rw-,o::---") ||
        ::setxattr(output.c_str(), "user.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "this filesystem takes no ACL or user attribute";
    }
    const std::string acl = acl_of(output);
    struct stat before {};
    ::stat(output.c_str(), &before);
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    struct stat after {};
    ::stat(output.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "expected a replacement in one step";
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_EQ(acl_of(output), acl);
    EXPECT_EQ(attribute_of(output, "user.note"), "kept");
    EXPECT_TRUE(fs::is_empty(fs::path(state) / "kelpa")) << "the lock is left";
    EXPECT_EQ(snapshot(folder.path()).size(), 4u) << "a file is left";
}

// The shell makes a new file with open(O_CREAT, 0666); a new output gets the same.
TEST_F(RunEnd, ANewOutputGetsWhatAnyNewFileGets) {
    struct Case {
        const char* name;
        const char* default_acl; // nullptr: none, the umask decides
        mode_t umask;
    };
    const std::vector<Case> cases = {
        {"umask 022", nullptr, 022},
        {"umask 077", nullptr, 077},
        {"a default ACL", "u::rwx,u:1000:rw-,g::r-x,m::rwx,o::r-x", 022},
    };
    for (const Case& c : cases) {
        const fs::path place = folder.path() / "place";
        fs::remove_all(place);
        fs::create_directory(place);
        if (c.default_acl != nullptr && !set_acl(place, c.default_acl, ACL_TYPE_DEFAULT)) {
            GTEST_SKIP() << "this filesystem takes no default ACL";
        }
        const mode_t previous = ::umask(c.umask);
        const std::string shells = place / "shell.xml";
        ::close(::open(shells.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        const std::string made = place / "new.xml";
        const std::string said = outcome(try_generate(inputs, settings(made)));
        ::umask(previous);
        ASSERT_EQ(said, "") << c.name;
        EXPECT_EQ(acl_of(made), acl_of(shells)) << c.name;
    }
}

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
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    for (const auto& name : stay) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    for (const auto& name : go) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

TEST_F(RunEnd, AnOutputInUseIsLeftToTheRunThatHoldsIt) {
    write_file(output, old_text);
    fs::create_directory(fs::path(state) / "kelpa");
    write_file(lock_for(output), "");
    const auto before = snapshot(folder.path());
    const Held held{lock_for(output)};
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::output_in_use) << describe(*failure);
    EXPECT_EQ(failure->path, output);
    EXPECT_EQ(snapshot(folder.path()), before);
}

// A journal left by a run that ended during its rewrite in place is put back first, before
// the template is even opened: a template that is missing or cannot be read stops the
// generation only after that.
TEST_F(RunEnd, AnInterruptedRewriteIsRolledBackFirst) {
    write_file(output, "");
    const std::string journal = journal_for(output);
    const struct {
        std::string template_path;
        GenerationStep step;
    } cases[] = {
        {folder / "missing.tml", GenerationStep::open_template},
        {"/proc/self/mem", GenerationStep::read_template},
    };
    for (const auto& c : cases) {
        write_file(output, "a mixture of old and new");
        interrupted_rewrite(output, old_text);
        const std::optional<GenerationFailure> failure =
            try_generate(inputs, {c.template_path, output, ""});
        ASSERT_TRUE(failure) << c.template_path;
        EXPECT_EQ(failure->step, c.step) << describe(*failure);
        EXPECT_EQ(failure->path, c.template_path);
        EXPECT_EQ(read_file(output), old_text) << c.template_path;
        EXPECT_FALSE(fs::exists(journal)) << c.template_path;
    }

    // Rolled back, then written as usual.
    write_file(output, "another mixture");
    interrupted_rewrite(output, old_text);
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(RunEnd, AJournalThatCannotBePutBackIsNamedAndKept) {
    // The output may not be written now (immutable): the journal stays for the user, and
    // nothing is written.
    write_file(output, "a mixture");
    interrupted_rewrite(output, old_text);
    const std::string journal = journal_for(output);
    const std::string kept = read_file(journal);
    const InodeFlag immutable{output, FS_IMMUTABLE_FL};
    if (!immutable.set()) {
        GTEST_SKIP() << "this filesystem takes no immutable flag";
    }
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::roll_back) << describe(*failure);
    EXPECT_EQ(failure->path, journal);
    EXPECT_EQ(read_file(journal), kept);
    EXPECT_EQ(read_file(output), "a mixture");
}

TEST_F(RunEnd, ARewriteInPlaceKeepsItsJournalOnlyWhileItRuns) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_TRUE(fs::is_empty(fs::path(state) / "kelpa"));

    // No folder of the user's can hold the journal and the lock: the cause says so.
    write_file(output, old_text);
    ::chmod(output.c_str(), 0666);
    const Environment no_state{"XDG_STATE_HOME", folder / "t.tml"};
    const Environment no_home{"HOME", ""};
    std::string said;
    // Nobody's home in the password database is no folder of theirs.
    const std::string why = test::run_as_nobody(
        template_path, [&] { return outcome(try_generate(inputs, settings(output))); }, said);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_EQ(said.rfind("cannot make a folder of the user's own for the program's state: " +
                             template_path + "/kelpa-journals-65534: ",
                         0),
              0u)
        << said;
}

TEST_F(RunEnd, LinkLoopsAreRefusedAndLeftAlone) {
    fs::create_symlink("loop2", folder / "loop1");
    fs::create_symlink("loop1", folder / "loop2");
    // 41 links in a row are one too many, as for the system; 40 are followed.
    for (int i = 0; i < 40; ++i) {
        fs::create_symlink("chain" + std::to_string(i + 1), folder / ("chain" + std::to_string(i)));
    }
    fs::create_symlink(output, folder / "chain40");
    struct Case {
        GenerationSettings settings;
        GenerationStep step;
    };
    const std::vector<Case> cases = {
        {settings(folder / "loop1"), GenerationStep::replace},
        {settings(folder / "chain0"), GenerationStep::replace},
        {{folder / "loop1", output, ""}, GenerationStep::open_template},
    };
    // Every name with what it holds or where it leads (the loops defeat a plain snapshot).
    const auto names = [this] {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            all[entry.path().filename()] = entry.is_symlink()
                                               ? fs::read_symlink(entry.path()).string()
                                           : entry.is_regular_file() ? read_file(entry.path())
                                                                     : "<folder>";
        }
        return all;
    };
    const auto before = names();
    for (const Case& c : cases) {
        const std::optional<GenerationFailure> failure = try_generate(inputs, c.settings);
        ASSERT_TRUE(failure) << c.settings.output_path;
        EXPECT_EQ(failure->step, c.step) << describe(*failure);
        EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(ELOOP)) << describe(*failure);
        EXPECT_EQ(names(), before);
    }
    ASSERT_EQ(outcome(try_generate(inputs, settings(folder / "chain1"))), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_TRUE(fs::is_symlink(folder / "chain1"));
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB.
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(std::string(key) + ":")) {
            return std::stol(line.substr(std::strlen(key) + 1));
        }
    }
    return -1;
}

// Values that grow the text a thousandfold: 128 KiB of language placeholders, each filled
// with 2047 '&' escaped for XML, make 128 MiB of output, and memory grows far less than that.
// A child process measures its own peak from where it starts (what it shares with this
// process, which sanitizers make large, does not count).
TEST_F(RunEnd, MemoryStaysBoundedByTheValues) {
    std::string text;
    while (text.size() < (std::size_t{128} << 10)) {
        text += "KELPA_LANG";
    }
    write_file(template_path, text);
    const GenerationSettings expanding{template_path, output, std::string(2047, '&')};
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing 5 makes the peak start again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start = status_kib("VmRSS");
        const bool failed = static_cast<bool>(try_generate(inputs, expanding));
        const long growth = status_kib("VmHWM") - start;
        const bool sent = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(failed || !sent || start < 0 ? 1 : 0);
    }
    ::close(channel[1]);
    long growth = -1;
    const bool received = ::read(channel[0], &growth, sizeof growth) == sizeof growth;
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fs::file_size(output), text.size() / 10 * 2047 * 5);
    EXPECT_LT(growth, 64 * 1024) << "peak growth in KiB";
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

// Every name in a folder, each with what it holds, where it leads or what it is.
std::map<std::string, std::string> names_in(const fs::path& place) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(place)) {
        all[entry.path().filename()] = entry.is_symlink()
                                           ? "-> " + fs::read_symlink(entry.path()).string()
                                       : entry.is_regular_file() ? read_file(entry.path())
                                                                 : "<other>";
    }
    return all;
}

// Whatever stands under a journal's name is read only when this user alone can have put it
// there: the generation fails, naming it, and leaves the journal and the output alone.
TEST_F(RunEnd, OnlyTheUsersOwnPrivateJournalIsRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    write_file(output, "a mixture");
    const std::string journal = journal_for(output);
    fs::create_directories(fs::path(journal).parent_path());
    // A journal that would put EVILBYTES back, were it trusted.
    const std::string planted = folder / "planted";
    write_file(planted, test::journal_bytes(identity_of(output), "EVILBYTES", "a mixture"));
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
             ::chown(journal.c_str(), test::nobody_id, test::nobody_id);
         }},
        {"a pipe", [&] { ::mkfifo(journal.c_str(), 0600); }},
        {"a folder", [&] { fs::create_directory(journal); }},
    };
    for (const Case& c : cases) {
        c.plant();
        const auto before = names_in(fs::path(journal).parent_path());
        const std::optional<GenerationFailure> failure = try_generate(inputs, settings(output));
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->step, GenerationStep::untrusted_journal) << describe(*failure);
        EXPECT_EQ(failure->path, journal) << c.what;
        EXPECT_EQ(read_file(output), "a mixture") << c.what;
        EXPECT_EQ(names_in(fs::path(journal).parent_path()), before) << c.what;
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
        try_generate(inputs, {folder / "missing.tml", alias, ""});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::open_template) << describe(*failure);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_FALSE(fs::exists(journal_for(output)));

    write_file(output, "half written");
    interrupted_rewrite(output, old_text);
    const std::string journal = read_file(journal_for(output));
    write_file(alias, "NEW nick2"); // the client saved its settings since
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(output), "new Nick");
    const auto kept = names_in(fs::path(state) / "kelpa");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.begin()->first.starts_with("kelpa-set-aside-")) << kept.begin()->first;
    EXPECT_EQ(kept.begin()->second, journal);
}

// Another user who may read the output holds a lock on it: runs of its owner go on.
TEST_F(RunEnd, AReaderOfTheOutputCannotHoldARunUp) {
    write_file(output, old_text);
    const Held held{output};
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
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
    ::chown(theirs.c_str(), test::nobody_id, test::nobody_id);
    write_file(folder / ".kelpa-ABCDEFabcdef", "two names");
    fs::create_hard_link(folder / ".kelpa-ABCDEFabcdef", folder / "kept.txt");
    fs::create_symlink(folder / "target.txt", folder / ".kelpa-111111bbbbbb");
    write_file(folder / ".kelpa-000000aaaaaa", "mine");
    auto expected = names_in(folder.path());
    expected.erase(".kelpa-000000aaaaaa");
    expected["o.xml"] = "new Nick";
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    auto after = names_in(folder.path());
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
    ::chown(home.c_str(), test::nobody_id, test::nobody_id);
    const Environment their_home{"HOME", home};
    const Environment no_state{"XDG_STATE_HOME", ""};
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml"); // a rewrite in place, with a journal
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_TRUE(fs::is_empty(home));
}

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
        ::lchown(name.c_str(), test::nobody_id, test::nobody_id);
    }
    // The kernel itself refuses the planted link to this user: the rule is in force.
    ASSERT_LT(::open(planted.c_str(), O_RDONLY | O_CLOEXEC), 0);
    ASSERT_EQ(errno, EACCES);
    const auto shared_before = names_in(shared);
    const auto private_before = names_in(private_folder);
    for (const std::string& name : {planted, dangling, theirs}) {
        const std::optional<GenerationFailure> failure = try_generate(inputs, settings(name));
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->step, GenerationStep::replace) << describe(*failure);
        EXPECT_EQ(failure->path, name);
        EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(EACCES)) << describe(*failure);
        EXPECT_EQ(names_in(shared), shared_before) << name;
        EXPECT_EQ(names_in(private_folder), private_before) << name;
    }
    // The user's own link there is followed.
    const std::string own = shared / "own.xml";
    fs::create_symlink(output, own);
    ASSERT_EQ(outcome(try_generate(inputs, settings(own))), "");
    EXPECT_EQ(read_file(output), "new Nick");
}

// A folder whose names can be added but never removed gets no new name from a run: the
// output is rewritten in place, and a new output cannot be made there.
TEST_F(RunEnd, AnAppendOnlyFolderKeepsNothingOfARun) {
    const fs::path place = folder.path() / "place";
    fs::create_directory(place);
    const std::string there = place / "o.xml";
    write_file(there, old_text);
    const InodeFlag append_only{place, FS_APPEND_FL};
    if (!append_only.set()) {
        GTEST_SKIP() << "this filesystem takes no append-only flag";
    }
    ASSERT_EQ(outcome(try_generate(inputs, settings(there))), "");
    EXPECT_EQ(names_in(place), (std::map<std::string, std::string>{{"o.xml", "new Nick"}}));
    const std::optional<GenerationFailure> failure =
        try_generate(inputs, settings(place / "new.xml"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::create_temporary) << describe(*failure);
    EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(EPERM));
    EXPECT_EQ(names_in(place).size(), 1u);
}

// Writing a file makes the kernel drop its set-ID bits (for all but root) and its file
// capability (for everyone): a rewrite in place gives them back where the user may.
TEST_F(RunEnd, ProtectionsDroppedByWritingAreGivenBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can set a file capability or run as another user";
    }
    // CAP_NET_RAW permitted and effective, in the kernel's second format.
    const unsigned char capability[20] = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0};
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    if (::setxattr(output.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
        GTEST_SKIP() << "this filesystem takes no file capability";
    }
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_EQ(attribute_of(output, "security.capability"),
              std::string(reinterpret_cast<const char*>(capability), sizeof capability));

    // The owner, not root, whom the kernel strips of the set-ID bits on writing.
    const fs::path place = folder.path() / "place";
    fs::create_directory(place);
    const std::string owned = place / "o.xml";
    write_file(owned, old_text);
    fs::create_hard_link(owned, place / "other.xml");
    ::chown(owned.c_str(), test::nobody_id, test::nobody_id);
    ::chmod(owned.c_str(), 06755);
    const std::string temporary = folder / "tmp";
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms::all);
    fs::permissions(folder.path(), fs::perms(0755));
    std::string said;
    const std::string why = test::run_as_nobody(
        temporary, [&] { return outcome(try_generate(inputs, settings(owned))); }, said);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_file(owned), "new Nick");
    struct stat st {};
    ::stat(owned.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

} // namespace
} // namespace kelpa
