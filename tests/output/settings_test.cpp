/*
 * Checks how a program's settings file is named, how one value is looked up in it, and what
 * happens when the name leads to something other than an ordinary file. The naming tests work on
 * strings and on the running program, which one of them starts again with /proc hidden. The lookup
 * tests write exact bytes to a scratch file and compare what read_setting() returns. The last test
 * goes through read_generation_settings() and read_help_text(), with a watchdog thread against
 * endless waits and a memory figure for huge inputs. What the system cannot set up there is
 * skipped with a reason.
 */
#include "settings/settings.h"

#include "tests/output/platform.h"
#include "tests/output/process_memory.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelpa {
namespace {

using namespace std::string_literals;
using test::ScratchFolder;

// One program name and the settings name expected under two separator sets. The columns differ
// only where a '/' has to count as the end of a folder name.
struct PathCase {
    std::string executable;
    std::string on_windows; // separators "\:"
    std::string on_linux;   // separators "\:/"
};

// The extension begins at the last dot that has no separator after it; without such a dot, ".INI"
// is appended. In "/opt/v1.2/kelpa" the last dot is in the folder name: if '/' is no separator the
// result is "/opt/v1.INI", otherwise the dot is passed over and the result is
// "/opt/v1.2/kelpa.INI".
TEST(SettingsPath, ReplacesTheFileNamesExtension) {
    const std::vector<PathCase> cases = {
        {R"(C:\Tools\setup.exe)", R"(C:\Tools\setup.INI)", R"(C:\Tools\setup.INI)"},
        {R"(C:\Tools\other.exe)", R"(C:\Tools\other.INI)", R"(C:\Tools\other.INI)"},
        {R"(C:\Tools\setup)", R"(C:\Tools\setup.INI)", R"(C:\Tools\setup.INI)"},
        {R"(C:\v1.2\setup)", R"(C:\v1.2\setup.INI)", R"(C:\v1.2\setup.INI)"},
        {R"(C:\a\pack.tar.gz)", R"(C:\a\pack.tar.INI)", R"(C:\a\pack.tar.INI)"},
        {R"(C:\a\setup.)", R"(C:\a\setup.INI)", R"(C:\a\setup.INI)"},
        {R"(C:\a\.hidden)", R"(C:\a\.INI)", R"(C:\a\.INI)"},
        {"C:setup.exe", "C:setup.INI", "C:setup.INI"},
        {"D:v1.0", "D:v1.INI", "D:v1.INI"},
        {"setup.exe", "setup.INI", "setup.INI"},
        {"/opt/kelpa/kelpa", "/opt/kelpa/kelpa.INI", "/opt/kelpa/kelpa.INI"},
        {"/opt/v1.2/kelpa", "/opt/v1.INI", "/opt/v1.2/kelpa.INI"},
        {"/opt/v1.2/kelpa.bin", "/opt/v1.2/kelpa.INI", "/opt/v1.2/kelpa.INI"},
        {"", ".INI", ".INI"},
    };
    for (const auto& c : cases) {
        // Both separator sets are passed explicitly, so a run on either platform checks both
        // columns.
        EXPECT_EQ(settings_path(c.executable, "\\:"), c.on_windows) << c.executable;
        EXPECT_EQ(settings_path(c.executable, "\\:/"), c.on_linux) << c.executable;
        // The running platform's own separators give that platform's column.
        EXPECT_EQ(settings_path(c.executable), test::runs_on_windows() ? c.on_windows : c.on_linux)
            << c.executable;
    }
}

TEST(SettingsPath, OfTheRunningProgramSitsBesideIt) {
    const std::string program = executable_path();
    ASSERT_TRUE(test::fs::is_regular_file(program)) << program;
    const std::string settings = settings_path(program);
    EXPECT_EQ(test::fs::path(settings).parent_path(), test::fs::path(program).parent_path());
    EXPECT_EQ(test::fs::path(settings).stem(), test::fs::path(program).stem());
    // stem() drops the extension, so the comparison above says nothing about it; it needs a check
    // of its own.
    EXPECT_TRUE(settings.ends_with(".INI")) << settings;
}

// Without /proc (hidden in a mount namespace of its own) the program still finds itself,
// however it was started.
TEST(SettingsPath, OfTheRunningProgramIsFoundWithoutProc) {
    // The test plays two parts. The variable is set only for the copies started further down, and
    // its value is the file in which such a copy leaves its answer. This branch must return before
    // the starting code, or each copy would start more copies.
    if (const char* answer = std::getenv("KELPA_EXECUTABLE_PATH_TO")) {
        // The run started below: it tells what it found.
        std::string found = test::fs::exists("/proc/self/exe") ? "/proc is still there" : "";
        // A failure is written down as text instead of being thrown, so the comparison in the
        // parent run shows its reason.
        try {
            found += executable_path();
        } catch (const std::exception& error) {
            found += std::string("failed: ") + error.what();
        }
        test::write_file(answer, found);
        return;
    }
    if (test::runs_on_windows()) {
        GTEST_SKIP() << "Windows has no /proc to do without";
    }
    const test::fs::path program = executable_path();
    const ScratchFolder folder;
    const std::string link = folder / "linked_test";
    // The link has another name and folder than the program, so an answer that merely repeats how
    // the program was started would not match the expected path.
    test::fs::create_symlink(program, link);
    struct Start {
        std::string name;
        std::string folder;  // where it starts
        std::string command; // what starts it there
    };
    // The relative start runs from the folder above the program's own: /b/tests/prog is started in
    // /b as ./tests/prog. Its command therefore has a meaning only together with its folder.
    const std::vector<Start> starts = {
        {"by a relative name", program.parent_path().parent_path().string(),
         "./" + (program.parent_path().filename() / program.filename()).string()},
        {"by a link", "/", link},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        const std::string answer = folder / "answer";
        // Both starts use the same answer file. Without the removal, a second start that never ran
        // would be judged by the first one's answer.
        test::fs::remove(answer);
        // The mount happens inside the namespace that unshare creates, so the rest of the system
        // keeps its /proc. The && stops the program from running if the mount fails; then no
        // answer is written and the test is skipped.
        const std::string run =
            "mount -t tmpfs none /proc && exec " + start.command +
            " --gtest_filter=SettingsPath.OfTheRunningProgramIsFoundWithoutProc";
        test::run_unix_shell("cd '" + start.folder + "' && KELPA_EXECUTABLE_PATH_TO='" + answer +
                             "' unshare --mount sh -c '" + run + "' >/dev/null 2>&1");
        if (!test::fs::exists(answer)) {
            GTEST_SKIP() << "cannot start a program without /proc here (unshare --mount)";
        }
        EXPECT_EQ(test::read_file(answer), program.string());
    }
}

struct IniCase {
    std::string name;
    std::string file; // bytes of the INI file
    std::string section;
    std::string key;
    std::string fallback;
    std::string expected;
};

// Gives ASCII text as UTF-16 with a byte-order mark in front: "k" becomes FF FE 6B 00, or FE FF 00
// 6B for big-endian. Callers that need text without the mark cut it off with substr(2).
std::string utf16(std::string_view ascii, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        // The s suffix matters: a plain "\0" literal ends at its first NUL and would add nothing.
        bytes += big_endian ? "\0"s + c : c + "\0"s;
    }
    return bytes;
}

// One value well over the 2047 bytes that a lookup returns, and one that fits exactly. Both must
// stay above ini_cases, which builds strings from them: objects at namespace scope in one source
// file are initialised in the order of their definitions.
const std::string long_value(3000, 'x');
const std::string value_2047(2047, 'y');

// Each case holds for the Windows build (the real API, under Wine) and for our reader.
const std::vector<IniCase> ini_cases = {
    {"basic lookup", "[Main]\r\nifile=C:\\t.tml\r\n", "Main", "ifile", "d", "C:\\t.tml"},
    {"names in other case", "[MAIN]\r\nIFILE=x\r\n", "Main", "ifile", "d", "x"},
    {"empty value is not missing", "[Main]\r\nofile=\r\n", "Main", "ofile", "d", ""},
    {"missing key", "[Main]\r\nifile=x\r\n", "Main", "ofile", "d", "d"},
    {"missing section", "[Other]\r\nifile=x\r\n", "Main", "ifile", "d", "d"},
    {"key of another section", "[Main]\r\n[Other]\r\nifile=x\r\n", "Main", "ifile", "d", "d"},
    {"first key wins", "[Main]\r\nk=1\r\nK=2\r\n", "Main", "k", "d", "1"},
    {"first section wins", "[Main]\r\na=1\r\n[main]\r\nb=2\r\n", "Main", "b", "d", "d"},
    {"later section not merged", "[Main]\r\na=1\r\n[main]\r\na=2\r\n", "Main", "a", "d", "1"},
    {"split at first =", "[Main]\r\nk=a=b\r\n", "Main", "k", "d", "a=b"},
    {"blanks around name and value", "[Main]\r\n \t k \t=\t  v a l \t\v\r\n", "Main", "k", "d",
     "v a l"},
    {"blanks around header", "  \t[ \tMain  ]  ; note\r\nk=v\r\n", "Main", "k", "d", "v"},
    {"inner blanks significant", "[Main]\r\nif  ile=v\r\n", "Main", "if ile", "d", "d"},
    {"arguments trimmed", "[Main]\r\nk=v\r\n", "  Main ", " k  ", "d", "v"},
    {"no-break space kept", "[Main]\r\nk=\xA0v\xA0\r\n", "Main", "k", "d", "\xA0v\xA0"},
    {"DOS end-of-file byte", "[Main]\r\nk=v\r\n\x1a", "Main", "k", "d", "v"},
    {"^Z is a blank", "[Main]\r\nk=v\x1a\r\n", "Main", "k", "d", "v"},
    {"double quotes", "[Main]\r\nk=  \" v \"  \r\n", "Main", "k", "d", " v "},
    {"single quotes", "[Main]\r\nk='v'\r\n", "Main", "k", "d", "v"},
    {"empty quotes", "[Main]\r\nk=''\r\n", "Main", "k", "d", ""},
    {"mismatched quotes kept", "[Main]\r\nk=\"v'\r\n", "Main", "k", "d", "\"v'"},
    {"one-sided quote kept", "[Main]\r\nk=\"v\r\n", "Main", "k", "d", "\"v"},
    {"lone quote kept", "[Main]\r\nk=\"\r\n", "Main", "k", "d", "\""},
    {"only the outer pair goes", "[Main]\r\nk=\"\"v\"\"\r\n", "Main", "k", "d", "\"v\""},
    {"semicolon ends nothing", "[Main]\r\nk=v ;c\r\n", "Main", "k", "d", "v ;c"},
    {"hash line is a key", "[Main]\r\n#k=x\r\n", "Main", "#k", "d", "x"},
    {"line without = shadows", "[Main]\r\nifile\r\nifile=v\r\n", "Main", "ifile", "d", "d"},
    {"CR-only line ends", "[Main]\rk=cr\rj=2\r", "Main", "j", "d", "2"},
    {"LF-only line ends", "[Main]\nk=lf\n", "Main", "k", "d", "lf"},
    {"LF CR and CR CR LF", "[Main]\n\rk=1\r\r\nj=2", "Main", "j", "d", "2"},
    {"last line without end", "[Main]\r\nk=end", "Main", "k", "d", "end"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Main]\r\nk=v\r\n", "Main", "k", "d", "v"},
    {"UTF-16LE", utf16("[Main]\r\nk=wide\r\n", false), "Main", "k", "d", "wide"},
    {"UTF-16BE", utf16("[Main]\r\nk=big\r\n", true), "Main", "k", "d", "big"},
    {"UTF-16 without mark finds nothing", utf16("[Main]\r\nk=v\r\n", false).substr(2), "Main", "k",
     "d", "d"},
    {"NUL ends a value", "[Main]\r\nk=ab\0cd\r\n"s, "Main", "k", "d", "ab"},
    {"NUL ends a name", "[Main]\r\nk\0junk=v\r\n"s, "Main", "k", "d", "v"},
    {"NUL before quotes", "[Main]\r\nk=\0\"v\"\r\n"s, "Main", "k", "d", ""},
    {"high bytes unchanged", "[Main]\r\nk=\x80\x81\x9f\xe9\xff\r\n", "Main", "k", "d",
     "\x80\x81\x9f\xe9\xff"},
    {"high bytes in names match exactly", "[M\xe9]\r\n\xc4=v\r\n", "M\xe9", "\xc4", "d", "v"},
    {"no case folding beyond ASCII", "[\xc9t\xe9]\r\nk=v\r\n", "\xe9t\xe9", "k", "d", "d"},
    {"keys before any header", "k=top\r\n[Main]\r\nk=main\r\n", "", "k", "d", "top"},
    {"empty key name", "[Main]\r\n=v\r\n", "Main", "", "d", "v"},
    {"header name ends at last ]", "[Main] ; see [x]\r\nk=v\r\n", "Main", "k", "d", "d"},
    {"[Main] followed by ]", "[Main]]\r\nk=v\r\n", "Main]", "k", "d", "v"},
    {"missing ] is a key line", "[Main]\r\nk=1\r\n[Other\r\nk2=2\r\n", "Main", "k2", "d", "2"},
    {"value cut to 2047 bytes", "[Main]\r\nk=" + long_value + "\r\n", "Main", "k", "d",
     long_value.substr(0, 2047)},
    {"2047-byte value fits", "[Main]\r\nk=" + value_2047 + "\r\n", "Main", "k", "d", value_2047},
    {"quoted value cut", "[Main]\r\nk=\"" + long_value + "\"\r\n", "Main", "k", "d",
     long_value.substr(0, 2047)},
    {"long names", "[Main]\r\n" + long_value + "=v\r\n", "Main", long_value, "d", "v"},
    {"default loses trailing spaces", "[Main]\r\n", "Main", "k", "d  ", "d"},
    {"default keeps tabs", "[Main]\r\n", "Main", "k", "d \t  ", "d \t"},
    {"default loses its quotes", "[Main]\r\n", "Main", "k", "\"q\"", "q"},
    {"empty file", "", "Main", "k", "d", "d"},
};

TEST(ReadSetting, FollowsTheProfileRules) {
    ScratchFolder folder;
    const std::string ini = folder / "case.ini";
    for (const auto& c : ini_cases) {
        // The same path is rewritten for each case, so a case also relies on the reader not
        // returning values of the previous content.
        test::write_file(ini, c.file);
        EXPECT_EQ(read_setting(ini, c.section, c.key, c.fallback), c.expected) << c.name;
    }
}

// With its quotes the value takes 2049 bytes, two more than the limit. The length that is left
// comes from a platform helper, so this case stays out of ini_cases, where one answer has to hold
// everywhere.
TEST(ReadSetting, QuotedValueFillingTheBuffer) {
    ScratchFolder folder;
    const std::string ini = folder / "case.ini";
    test::write_file(ini, "[Main]\r\nk=\"" + value_2047 + "\"\r\n");
    EXPECT_EQ(read_setting(ini, "Main", "k", "d"),
              value_2047.substr(0, test::quoted_longest_value_length()));
}

// A character of a Unicode file reads whole wherever a piece of the file read at a time ends.
TEST(ReadSetting, UnicodeCharactersAcrossEveryPieceOfTheFile) {
    // The characters take 1, 2, 4 and 1 bytes here, 8 in total. In UTF-16 they take 1, 1, 2 and 1
    // units, so the emoji is a surrogate pair that a boundary can split as well.
    const std::string value = "a\xC3\xA9\xF0\x9F\x98\x80z"; // "aé😀z" in UTF-8
    const std::string value_utf16 = "a\0\xE9\0\x3D\xD8\x00\xDEz\0"s;
    const std::string head = "[Main]\r\np=";
    const std::string tail = "\r\nk=";
    ScratchFolder folder;
    const std::string ini = folder / "unicode.INI";
    // Tries the powers of two from 4 KiB to 128 KiB as possible piece sizes, so the test need not
    // know which one the reader uses.
    for (std::size_t boundary = 4096; boundary <= 1 << 17; boundary *= 2) {
        for (std::size_t before = 1; before < value.size(); ++before) {
            SCOPED_TRACE(std::to_string(before) + " bytes before " + std::to_string(boundary));
            // The value begins `before` bytes ahead of the boundary.
            const std::string pad8(boundary - before - 3 - head.size() - tail.size(), 'x');
            // Mark, head, padding and tail add up to boundary - before bytes. For 4096 and 2 the
            // padding is 4096 - 2 - 3 - 10 - 4 = 4077, the value starts at offset 4094, and the
            // boundary falls between the two bytes of "é".
            test::write_file(ini, "\xEF\xBB\xBF" + head + pad8 + tail + value + "\r\n");
            EXPECT_EQ(read_setting(ini, "Main", "k", "d", ValueText::utf8), value);
            // Here `before` counts units of two bytes, and the mark takes two bytes. For 4096 and
            // 3 the padding is (4096 - 6 - 2) / 2 - 14 = 2030 units, the value starts at 4090, and
            // the boundary separates the halves of the surrogate pair.
            const std::string pad16((boundary - 2 * before - 2) / 2 - head.size() - tail.size(),
                                    'x');
            // The line end comes in the middle of the file, so the mark that utf16() puts in front
            // of it is cut off.
            test::write_file(ini, utf16(head + pad16 + tail, false) + value_utf16 +
                                      utf16("\r\n", false).substr(2));
            EXPECT_EQ(read_setting(ini, "Main", "k", "d", ValueText::utf8), value);
        }
    }
}

TEST(ReadSetting, FileThatCannotBeReadGivesTheDefault) {
    ScratchFolder folder;
    test::fs::create_directory(folder.path() / "dir.ini");
    struct Case {
        std::string name;
        std::string path;
        std::string expected; // for default "q" in quotes, with a trailing space
    };
    const std::vector<Case> cases = {
        // A missing file reads like an empty one: the default loses its quotes.
        {"missing file", folder / "missing.ini", "q"},
        // A file that cannot even be opened gives the default as it is, less trailing spaces.
        {"folder", folder / "dir.ini", "\"q\""},
        {"missing folder", folder / "none/x.ini", "\"q\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_setting(c.path, "Main", "ifile", "\"q\" "), c.expected) << c.name;
        // A default without quotes or trailing spaces has nothing to lose, so it comes back
        // unchanged in all three cases.
        EXPECT_EQ(read_setting(c.path, "Main", "ifile", ".\\DCPlusPlus.tml"), ".\\DCPlusPlus.tml")
            << c.name;
    }
}

// The reader must look at the file anew for each call. The steps go from no file to one value, to
// another value, and back to no file; the second write keeps size and probably time, so a cache
// that compares only those would return "a.xml" again.
TEST(ReadSetting, SeesEditsBetweenReads) {
    ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    EXPECT_EQ(read_setting(ini, "Main", "ofile", "d"), "d");
    test::write_file(ini, "[Main]\r\nofile=a.xml\r\n");
    EXPECT_EQ(read_setting(ini, "Main", "ofile", "d"), "a.xml");
    // Same size, written within the same second.
    test::write_file(ini, "[Main]\r\nofile=b.xml\r\n");
    EXPECT_EQ(read_setting(ini, "Main", "ofile", "d"), "b.xml");
    test::fs::remove(ini);
    EXPECT_EQ(read_setting(ini, "Main", "ofile", "d"), "d");
}

// Runs `read`. While it still waits after a minute (for a writer of the pipe `fifo`), a writer
// comes and goes on the Unix side each minute, so that the test ends; the answer is then false.
bool ends_without_a_writer(const std::string& fifo, const std::function<void()>& read) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool waited = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, so the body runs only when a minute has passed
        // and `done` is still false.
        while (!finished.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
            waited = true;
            // The mutex is free while the shell command runs; otherwise the reading thread could
            // not set `done` until the command had ended.
            lock.unlock();
            // Opening the pipe for writing releases a reader that waits in open, and closing it
            // after zero bytes gives that reader an end of file. The timeout bounds dd itself,
            // which would wait in turn if nobody reads.
            test::run_unix_shell("timeout 10 dd of='" + test::unix_path(fifo) + "' count=0");
            lock.lock();
        }
    });
    // Runs on the caller's thread and has to return normally: an exception would destroy a thread
    // that is still joinable, which ends the whole program.
    read();
    {
        // Setting `done` under the mutex keeps the watchdog from missing it between testing the
        // predicate and going to sleep. The block ends before the notification, so the woken
        // thread can take the mutex at once.
        const std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    // `waited` is written by the watchdog alone; reading it without the lock is fine because
    // join() comes first.
    return !waited;
}

// AddressSanitizer keeps freed memory in quarantine (256 MiB of it by default): what such a
// process holds says nothing about what the reader keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif

// A file of `size` bytes whose lines are `line` over and over, written piece by piece.
void append_lines(std::ofstream& file, std::string_view line, std::size_t size) {
    // Collects whole lines up to 1 MiB and writes that piece until `size` is reached, so the
    // result is rounded up to full pieces. `line` must be neither empty nor longer than 1 MiB, or
    // one of the loops would not end. A line of 1010 bytes gives pieces of 1038 lines, and 51 of
    // them for 50 MiB.
    std::string piece;
    while (piece.size() + line.size() <= 1 << 20) {
        piece += line;
    }
    for (std::size_t written = 0; written < size; written += piece.size()) {
        file << piece;
    }
}

struct UnusualFile {
    std::string name;
    std::string file; // its name in the test's folder
    // Makes the settings file at the path given (a Unix path for the shell); returns why it
    // cannot here, or nothing.
    std::function<std::string(const std::string& path, const std::string& unix_path)> make;
    std::string ofile; // what the generation takes as the output's value
    // Whether reading it must not take memory after its size: measured where the system tells
    // a process's peak and can start it again (Linux, Wine).
    bool measured = false;
};

const std::string default_output = std::string(output_key.fallback);

// A path value as the generation takes it: Linux reads '\\' as '/'.
std::string as_path(std::string value) {
    if (!test::runs_on_windows()) {
        std::ranges::replace(value, '\\', '/');
    }
    return value;
}

// Returns an empty string on success and a reason otherwise, as UnusualFile::make requires.
std::string huge_file(const std::string& path, bool huge_value) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (huge_value) {
        // One line of 50 MB holds the value, then 50 MB of other keys before the last one.
        file << "[Main]\r\nofile=";
        // "x" has no line end, so the pieces join into a single line. The key written last shows
        // that the reader still goes on after a value it had to cut.
        append_lines(file, "x", 50 << 20);
        file << "\r\n";
        append_lines(file, "padding=" + std::string(1000, 'p') + "\r\n", 50 << 20);
        file << "langfile=late\r\n";
    } else {
        // The section comes after 100 MB of another one.
        file << "[Other]\r\nofile=";
        // The same key in the wrong section: a reader that ignored sections would return these
        // letters instead of "late.xml".
        append_lines(file, "o", 50 << 20);
        file << "\r\n";
        // Headers close at their last ']', so the reader has to get through a long run of brackets
        // on each of these lines before it knows the section's name.
        append_lines(file, "[Other" + std::string(1000, ']') + "\r\nk=v\r\n", 50 << 20);
        file << "[Main]\r\nofile=late.xml\r\n";
    }
    return file ? "" : "cannot write a file of 100 MB here";
}

TEST(SettingsFile, WhatIsNoRegularFileGivesTheDefaultsWithoutWaiting) {
    const auto shell = [](const std::string& command) {
        // The inner lambda copies `command`; a captured reference would dangle, as the inner
        // lambda is called long after shell() has returned.
        return [command](const std::string&, const std::string& unix_path) {
            return test::run_unix_shell(command + " '" + unix_path + "'");
        };
    };
    const std::vector<UnusualFile> cases = {
        {"pipe", "fifo.INI", shell("mkfifo"), default_output},
        {"link to /dev/zero", "zero.INI", shell("ln -s /dev/zero"), default_output, true},
        {"folder", "folder.INI", shell("mkdir"), default_output},
        {"socket", "socket.INI",
         shell("perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local "
               "=> $ARGV[0], Listen => 1) or die $!'"),
         default_output},
        {"device name NUL", "NUL", [](auto&&...) { return ""; }, default_output},
        {"device name COM1", "COM1", [](auto&&...) { return ""; }, default_output},
        {"100 MB before the section", "big.INI",
         [](const std::string& path, auto&&) { return huge_file(path, false); }, "late.xml", true},
        {"a value of 50 MB", "long.INI",
         [](const std::string& path, auto&&) { return huge_file(path, true); },
         std::string(max_setting_length, 'x'), true},
    };
    const ScratchFolder scratch;
    // The odd files get a subfolder of their own, so that it can be removed as a whole before the
    // scratch folder goes.
    const std::string folder = scratch / "made";
    test::fs::create_directory(folder);
    // Removed on the Unix side, which never follows the link (Wine's delete would).
    struct RemovedOnTheUnixSide {
        // Declared after `scratch` and so destroyed before it: by the time ScratchFolder deletes
        // its tree, the link and the pipe should be gone.
        std::string folder;
        ~RemovedOnTheUnixSide() {
            test::run_unix_shell("rm -rf '" + test::unix_path(folder) + "'");
        }
    } const removed{folder};
    std::vector<std::string> not_here;
    for (const UnusualFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (test::fs::path(folder) / c.file).string();
        // A case that cannot be set up is noted and passed over, so the others still run; the
        // notes become the skip message at the end.
        if (const std::string why = c.make(path, test::unix_path(path)); !why.empty()) {
            not_here.push_back(c.name + ": " + why);
            continue;
        }
        const bool measured = c.measured && memory_is_measurable;
        // The argument true starts the peak afresh, so earlier cases do not hide growth in this
        // one. A result of 0 counts as no figure.
        const long before = measured ? test::peak_memory_kib(true) : 0;
        GenerationSettings got;
        // A start value that differs from the expected empty text proves that read_help_text()
        // really returned and assigned something.
        std::string help = "unread";
        EXPECT_TRUE(ends_without_a_writer(path, [&] {
            got = read_generation_settings({path}, true);
            help = read_help_text({path});
        }));
        EXPECT_EQ(got.output_path.string(), as_path(c.ofile));
        EXPECT_EQ(got.template_path.string(), as_path(std::string(template_key.fallback)));
        // Only the file with the huge value has a langfile key, behind its padding. The default is
        // compared with its backslash on both platforms, unlike the two paths above.
        EXPECT_EQ(got.language, c.name == "a value of 50 MB" ? "late" : ".\\russian.xml");
        EXPECT_EQ(help, "");
        // The bound is 16 MiB, far below the size of the inputs, so holding a whole file or even
        // one 50 MB line would exceed it.
        if (measured && before > 0) {
            // Whatever the file's size, the reader holds no more than a few values of it.
            EXPECT_LT(test::peak_memory_kib(false) - before, 16 * 1024);
        } else if (measured) {
            not_here.push_back(c.name + ": no figure of the process's peak memory here");
        }
    }
    if (!not_here.empty()) {
        GTEST_SKIP() << not_here.size()
                     << " case(s) not here: " << ::testing::PrintToString(not_here);
    }
}

} // namespace
} // namespace kelpa
