// Linux: how a run ends and what the output carries. The ACL and extended attributes of a
// replaced output, a new output made as the shell makes one, the leftovers of earlier runs,
// one writer at a time, the journal of an interrupted rewrite in place, link loops, memory.
#include "output/generation.h"
#include "output/journal.h"

#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <map>

#include <acl/libacl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/acl.h>
#include <sys/file.h>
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
    // The journal that a rewrite in place of `output` keeps in the state folder.
    std::string journal_for(const std::string& output) const {
        const std::string key =
            fs::canonical(fs::path(output).parent_path()) / fs::path(output).filename();
        return (fs::path(state) / "kelpa" /
                journal_file_name(key, fs::path(output).filename().string()))
            .string();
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
    EXPECT_EQ(snapshot(folder.path()).size(), 3u) << "a file is left";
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
    const auto before = snapshot(folder.path());
    const Held held{output};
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
    const std::string journal = journal_for(output);
    fs::create_directories(fs::path(journal).parent_path());
    const struct {
        std::string template_path;
        GenerationStep step;
    } cases[] = {
        {folder / "missing.tml", GenerationStep::open_template},
        {"/proc/self/mem", GenerationStep::read_template},
    };
    for (const auto& c : cases) {
        write_file(output, "a mixture of old and new");
        write_file(journal, old_text);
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
    write_file(journal, old_text);
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(output), "new Nick");
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(RunEnd, AJournalThatCannotBePutBackIsNamedAndKept) {
    // Its output is gone: the journal stays for the user, and nothing is written.
    const std::string journal = journal_for(output);
    fs::create_directories(fs::path(journal).parent_path());
    write_file(journal, old_text);
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::roll_back) << describe(*failure);
    EXPECT_EQ(failure->path, journal);
    EXPECT_EQ(read_file(journal), old_text);
    EXPECT_FALSE(fs::exists(output));
    // Held by a run still at work: the output is in use.
    write_file(output, old_text);
    const Held held{journal};
    const std::optional<GenerationFailure> busy = try_generate(inputs, settings(output));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->step, GenerationStep::output_in_use) << describe(*busy);
    EXPECT_EQ(read_file(output), old_text);
}

TEST_F(RunEnd, ARewriteInPlaceKeepsItsJournalOnlyWhileItRuns) {
    write_file(output, old_text);
    fs::create_hard_link(output, folder / "other.xml");
    ASSERT_EQ(outcome(try_generate(inputs, settings(output))), "");
    EXPECT_EQ(read_file(folder / "other.xml"), "new Nick");
    EXPECT_TRUE(fs::is_empty(fs::path(state) / "kelpa"));

    // No folder can hold the journal: the cause says the old output could not be kept.
    write_file(output, old_text);
    const Environment no_state{"XDG_STATE_HOME", folder / "t.tml"};
    const Environment no_home{"HOME", ""};
    const Environment no_temporary{"TMPDIR", folder / "t.tml"};
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings(output));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, GenerationStep::keep_old) << describe(*failure);
    EXPECT_EQ(read_file(output), old_text);
    EXPECT_EQ(describe(*failure).rfind("cannot keep a copy of the old output: ", 0), 0u);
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

} // namespace
} // namespace kelpa
