// Windows: the generation ended right after each of its file calls in turn, from the first to
// the last, on a new output, an existing output replaced, one rewritten in place (another
// hard link) and the roll-back of an interrupted rewrite. The driver's hooks
// (crash_hooks_win32.cpp) count the calls and end the process as a kill would. After each end: a
// named journal holds its record and the whole old text, or the output is its old text or its
// new one byte for byte; after a rewrite in place, a run whose template is missing puts the old
// output back all the same; a normal run then writes the new text, keeps the output's hidden
// attribute and leaves no temporary file or journal.
#include "output/journal_record.h"
#include "tests/crash/crash_paths.h"
#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <windows.h>

namespace kelpa::crash {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// More than the filler's flush bound, and shorter than the old text.
constexpr std::size_t template_lines = 20000;
const std::string template_text = setting_lines("KELPA_NICK</Setting>", template_lines, "\r\n");
const std::string new_text = setting_lines("Nick</Setting>", template_lines, "\r\n");
const std::string old_text = old_lines("\r\n");

fs::path driver() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "crash_driver.exe";
}

bool is_hidden(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// The test's own temporary folder; each driver gets the scene's instead.
const std::wstring original_temporary = fs::temp_directory_path().wstring();

class Scene {
public:
    explicit Scene(const fs::path& base) : base_(base) {}
    fs::path output() const { return base_ / "out" / "DCPlusPlus.xml"; }
    fs::path other_link() const { return base_ / "out" / "other.xml"; }
    fs::path temporary() const { return base_ / "tmp"; }

    void set_up(Path path) const {
        fs::remove_all(base_ / "out");
        fs::remove_all(temporary());
        fs::create_directories(base_ / "out");
        fs::create_directories(temporary());
        write_file((base_ / "t.tml").string(), template_text);
        if (path == Path::new_output) {
            return;
        }
        write_file(output().string(), path == Path::roll_back ? interrupted_.output : old_text);
        SetFileAttributesW(output().wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
        if (path == Path::replaced) {
            return;
        }
        fs::create_hard_link(output(), other_link());
        if (path == Path::roll_back) {
            write_rekeyed_journal();
        }
    }

    // A rewrite in place ended once its journal has its name and the output is partly
    // written: what the roll-back path starts from.
    void make_interrupted_rewrite() {
        set_up(Path::in_place);
        const fs::path trace = base_ / "setup-trace";
        run(base_ / "t.tml", 0, trace);
        std::istringstream lines(read_file(trace.string()));
        fs::remove(trace);
        long point = 0;
        bool named = false;
        for (std::string line; std::getline(lines, line);) {
            named = named || line.ends_with(" SetFileInformationByHandle");
            if (named && line.ends_with(" WriteFile")) {
                point = std::stol(line);
                break;
            }
        }
        set_up(Path::in_place);
        if (point == 0 || run(base_ / "t.tml", point) != 137) {
            throw std::runtime_error("no interrupted rewrite could be made");
        }
        interrupted_.output = read_file(output().string());
        for (const auto& entry : fs::directory_iterator(temporary())) {
            if (entry.path().filename().string().starts_with("kelpa-journal-")) {
                interrupted_.journal = read_file(entry.path().string());
            }
        }
        if (interrupted_.output == old_text || interrupted_.journal.empty()) {
            throw std::runtime_error("the interrupted rewrite left no mixture and journal");
        }
    }

    // Runs the driver; returns its exit status (137: ended by the hooks). It gets no console
    // (nothing reads its output), which spares Wine a console host per run. A start that
    // fails says nothing of the generation: on a loaded machine Wine now and then fails to
    // start a process, so the start is tried again before the test gives up.
    DWORD run(const fs::path& template_path, long crash_at, const fs::path& trace = {}) const {
        SetEnvironmentVariableW(L"TMP", temporary().wstring().c_str());
        SetEnvironmentVariableW(L"TEMP", temporary().wstring().c_str());
        SetEnvironmentVariableW(L"CRASH_AT", std::to_wstring(crash_at).c_str());
        SetEnvironmentVariableW(L"CRASH_TRACE", trace.wstring().c_str());
        std::wstring command = L"\"" + driver().wstring() + L"\" \"" + template_path.wstring() +
                               L"\" \"" + output().wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::vector<DWORD> failed_starts;
        while (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &process)) {
            failed_starts.push_back(GetLastError());
            if (failed_starts.size() == 3) {
                break;
            }
            Sleep(500);
        }
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            SetEnvironmentVariableW(name, original_temporary.c_str());
        }
        std::string errors;
        for (const DWORD error : failed_starts) {
            errors += " " + std::to_string(error);
        }
        if (failed_starts.size() == 3) {
            throw std::runtime_error("the driver does not start (errors" + errors + ")");
        }
        if (!failed_starts.empty()) {
            std::cout << "the driver started at the try after errors" << errors << std::endl;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        const bool known = GetExitCodeProcess(process.hProcess, &status);
        const DWORD error = GetLastError();
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        if (!known) {
            throw std::runtime_error("the driver's exit status is unknown (error " +
                                     std::to_string(error) + ")");
        }
        return status;
    }
    fs::path base() const { return base_; }

private:
    fs::path base_;
    struct {
        std::string output;
        std::string journal; // its record, then the old text
    } interrupted_;

    // The interrupted run's journal, for the output that set_up() made anew: a journal names
    // its output by the file's identity, which a new file does not share.
    void write_rekeyed_journal() const {
        const HANDLE file = CreateFileW(output().wstring().c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = GetFileInformationByHandle(file, &information);
        CloseHandle(file);
        test::StringReader reader{interrupted_.journal};
        std::optional<JournalRecord> record = read_journal(reader, reader.size());
        if (!known || !record) {
            throw std::runtime_error("the interrupted rewrite's journal cannot be made again");
        }
        record->output = {information.dwVolumeSerialNumber,
                          (std::uint64_t{information.nFileIndexHigh} << 32) |
                              information.nFileIndexLow};
        write_file((temporary() / journal_file_name(record->output)).string(),
                   serialise(*record) + interrupted_.journal.substr(interrupted_.journal.size() -
                                                                    record->old_length));
    }
};

// What is wrong after the end at a crash point, or "".
std::string check_after_end(const Scene& scene, Path path) {
    const bool existed = path != Path::new_output;
    bool journal = false;
    for (const auto& entry : fs::directory_iterator(scene.temporary())) {
        if (entry.path().filename().string().starts_with("kelpa-journal-")) {
            journal = true;
            // Its record, then the old text.
            const std::string bytes = read_file(entry.path().string());
            test::StringReader reader{bytes};
            const std::optional<JournalRecord> record = read_journal(reader, bytes.size());
            if (!record || record->old_length != old_text.size() || !bytes.ends_with(old_text)) {
                return "the journal does not hold the old text";
            }
            // The old text is no one else's: under Wine the private access rules show as a
            // Unix mode without rights for others (Wine gives the group what it gives the
            // user, so the group's bits are the umask's to take).
            // (The roll-back starts from a journal that the test itself made again.)
            const std::string unix_journal = test::unix_path(entry.path().string());
            if (path != Path::roll_back && !unix_journal.empty()) {
                if (const std::string why = test::run_unix_shell("stat -c %a '" + unix_journal +
                                                                 "' | grep -qx '[0-7][0-7]0'");
                    !why.empty()) {
                    return "others may read the journal: " + why;
                }
            }
        }
    }
    const auto old_or_new = [&](const char* when) -> std::string {
        const bool present = fs::exists(scene.output());
        const std::string text = present ? read_file(scene.output().string()) : "";
        const bool is_old = existed ? present && text == old_text : !present;
        if (!is_old && !(present && text == new_text)) {
            return std::string(when) + ": the output holds " +
                   (present ? "a mixture of " + std::to_string(text.size()) + " bytes" : "nothing");
        }
        if (existed && !is_hidden(scene.output())) {
            return std::string(when) + ": the output lost its hidden attribute";
        }
        return "";
    };
    if (!journal) {
        if (std::string wrong = old_or_new("after the end"); !wrong.empty()) {
            return wrong;
        }
    }
    if (path == Path::in_place || path == Path::roll_back) {
        const DWORD missing = scene.run(scene.base() / "missing.tml", 0);
        if (missing != 2) {
            return "the run without a template ended with " + std::to_string(missing);
        }
        if (std::string wrong = old_or_new("after the run without a template"); !wrong.empty()) {
            return wrong;
        }
    }
    const DWORD normal = scene.run(scene.base() / "t.tml", 0);
    if (normal != 0) {
        return "the next run ended with " + std::to_string(normal);
    }
    if (read_file(scene.output().string()) != new_text) {
        return "the next run's output is not the new text";
    }
    if (existed && !is_hidden(scene.output())) {
        return "the next run's output lost its hidden attribute";
    }
    const bool linked = path == Path::in_place || path == Path::roll_back;
    if (linked && read_file(scene.other_link().string()) != new_text) {
        return "the other hard link does not hold the new text";
    }
    const std::string expected = linked ? "DCPlusPlus.xml other.xml " : "DCPlusPlus.xml ";
    if (const std::string beside = names_under(scene.base() / "out"); beside != expected) {
        return "left beside the output: " + beside;
    }
    if (const std::string left = names_under(scene.temporary()); !left.empty()) {
        return "left in the temporary folder: " + left;
    }
    return "";
}

class CrashPoints : public ::testing::TestWithParam<Path> {};

TEST_P(CrashPoints, EndedAtEachCall) {
    const Path path = GetParam();
    test::ScratchFolder folder;
    Scene scene{folder.path()};
    if (path == Path::roll_back) {
        scene.make_interrupted_rewrite();
    }
    scene.set_up(path);
    const fs::path trace = folder.path() / "trace";
    ASSERT_EQ(scene.run(folder.path() / "t.tml", 0, trace), 0u);
    const std::vector<std::string> calls = lines_of(read_file(trace.string()));
    ASSERT_FALSE(calls.empty()) << "the hooks counted no calls";
    std::vector<std::string> failures;
    for (std::size_t point = 1; point <= calls.size(); ++point) {
        scene.set_up(path);
        const DWORD status = scene.run(folder.path() / "t.tml", static_cast<long>(point));
        const std::string wrong =
            status != 137 ? "the run did not end there (status " + std::to_string(status) + ")"
                          : check_after_end(scene, path);
        if (!wrong.empty()) {
            failures.push_back("after call " + calls[point - 1] + ": " + wrong);
        }
    }
    report(path, "ended", static_cast<long>(calls.size()), "", failures);
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashPoints,
                         ::testing::Values(Path::new_output, Path::replaced, Path::in_place,
                                           Path::roll_back),
                         [](const auto& info) { return case_name_of(info.param); });

} // namespace
} // namespace kelpa::crash
