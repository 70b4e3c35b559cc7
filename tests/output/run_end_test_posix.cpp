// Linux: how a run ends and what the output carries. The ACL and extended attributes of a
// replaced output, a new output made as the shell makes one, one writer at a time, a journal
// that cannot be put back, no state folder, link loops, memory, an append-only folder, and
// the protections that writing drops.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "output/journal_record.h"

#include "tests/output/run_end.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <string>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kelpa {
namespace {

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
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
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
        const std::string said = outcome(try_generate(nick_inputs, settings(made)));
        ::umask(previous);
        ASSERT_EQ(said, "") << c.name;
        EXPECT_EQ(acl_of(made), acl_of(shells)) << c.name;
    }
}

TEST_F(RunEnd, AnOutputInUseIsLeftToTheRunThatHoldsIt) {
    write_file(output, old_text);
    const std::string lock = test::run_files_of(output).back();
    fs::create_directory(fs::path(state) / "kelpa");
    write_file(lock, "");
    const auto before = snapshot(folder.path());
    const test::HeldFile held{lock};
    const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::output_in_use) << describe(*failure);
    EXPECT_EQ(failure->path, output);
    EXPECT_EQ(snapshot(folder.path()), before);
}

TEST_F(RunEnd, AJournalThatCannotBePutBackIsNamedAndKept) {
    // The output may not be written now (immutable): the journal stays for the user, and
    // nothing is written.
    write_file(output, "a mixture");
    interrupted_rewrite(output, old_text);
    const std::string journal = test::journal_for(output);
    const std::string kept = read_file(journal);
    const InodeFlag immutable{output, FS_IMMUTABLE_FL};
    if (!immutable.set()) {
        GTEST_SKIP() << "this filesystem takes no immutable flag";
    }
    const std::optional<GenerationFailure> failure = try_generate(nick_inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::roll_back) << describe(*failure);
    EXPECT_EQ(failure->path, journal);
    EXPECT_EQ(read_file(journal), kept);
    EXPECT_EQ(read_file(output), "a mixture");
}

// No folder of the user's can hold the journal and the lock: a rewrite in place writes
// nothing, and the cause says so.
TEST_F(RunEnd, WithoutAFolderForTheJournalARewriteInPlaceWritesNothing) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    ::chmod(output.c_str(), 0666);
    const test::EnvironmentVariable no_state{"XDG_STATE_HOME", folder / "t.tml"};
    const test::EnvironmentVariable no_home{"HOME", ""};
    std::string said;
    // Nobody's home in the password database is no folder of theirs.
    const std::string why = test::run_as_nobody(
        template_path, [&] { return outcome(try_generate(nick_inputs, settings(output))); }, said);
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
    const auto before = test::names_in(folder.path());
    for (const Case& c : cases) {
        const std::optional<GenerationFailure> failure = try_generate(nick_inputs, c.settings);
        ASSERT_TRUE(failure) << c.settings.output_path;
        EXPECT_EQ(failure->step, c.step) << describe(*failure);
        EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(ELOOP)) << describe(*failure);
        EXPECT_EQ(test::names_in(folder.path()), before);
    }
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(folder / "chain1"))), "");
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
        const bool failed = static_cast<bool>(try_generate(nick_inputs, expanding));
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
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(there))), "");
    EXPECT_EQ(test::names_in(place), (std::map<std::string, std::string>{{"o.xml", "new Nick"}}));
    const std::optional<GenerationFailure> failure =
        try_generate(nick_inputs, settings(place / "new.xml"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::create_temporary) << describe(*failure);
    EXPECT_EQ(failure->system_error, static_cast<std::uint32_t>(EPERM));
    EXPECT_EQ(test::names_in(place).size(), 1u);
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
    ASSERT_EQ(outcome(try_generate(nick_inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_EQ(attribute_of(output, "security.capability"),
              std::string(reinterpret_cast<const char*>(capability), sizeof capability));

    // The owner, not root, whom the kernel strips of the set-ID bits on writing.
    const fs::path place = folder.path() / "place";
    fs::create_directory(place);
    const std::string owned = place / "o.xml";
    write_file(owned, old_text);
    fs::create_hard_link(owned, place / "other.xml");
    ASSERT_EQ(::chown(owned.c_str(), test::nobody_id, test::nobody_id), 0);
    ::chmod(owned.c_str(), 06755);
    const std::string temporary = folder / "tmp";
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms::all);
    fs::permissions(folder.path(), fs::perms(0755));
    std::string said;
    const std::string why = test::run_as_nobody(
        temporary, [&] { return outcome(try_generate(nick_inputs, settings(owned))); }, said);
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
