// Linux crash points: the scene a generation runs in, its starting states for each path, and
// one run of the generation under the interposed library.
#pragma once

#include "output/journal_record.h"
#include "tests/crash/crash_paths.h"
#include "tests/crash/file_image_posix.h"
#include "tests/output/support.h"

#include <acl/libacl.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kelpa::crash {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// About 1.3 MiB: more than the filler's flush bound, so written in several pieces, and
// shorter than the old text, which takes two pieces of a whole-file copy.
constexpr std::size_t template_lines = 16000;
inline const std::string template_text =
    setting_lines("KELPA_NICK</Setting><IP>KELPA_IP</IP>", template_lines, "\n");
inline const std::string new_text =
    setting_lines("Nick</Setting><IP>10.0.0.1</IP>", template_lines, "\n");
inline const std::string old_text = old_lines("\n");

constexpr const char* output_name = "DCPlusPlus.xml";

struct RunResult {
    int status = -1;     // the exit status, or -1 when killed
    bool killed = false; // by SIGKILL
    std::string error;   // standard error
};

// The scene's filesystem takes no ACL or user attribute.
struct NoProtections {};

// A scene: root/t.tml, the output in root/out, the state folder root/state (its kelpa folder
// made by the program), the system's temporary folder root/tmp.
class Scene {
public:
    explicit Scene(fs::path base) : base_(std::move(base)) {}
    fs::path root() const { return base_ / "root"; }
    fs::path output() const { return root() / "out" / output_name; }
    fs::path other_link() const { return root() / "out" / "other.xml"; }
    fs::path journals() const { return root() / "state" / "kelpa"; }
    fs::path model() const { return base_ / "model"; }

    // Runs one generation; `crash_at` counts the calls (0: none), `trace` lists them, and the
    // call named `refuse` fails as a file system that refuses it fails it.
    RunResult run(const fs::path& template_path, long crash_at = 0, const fs::path& trace = {},
                  bool model = false, const std::string& refuse = {}) const {
        const fs::path error = base_ / "stderr";
        std::vector<std::string> environment = {
            "XDG_STATE_HOME=" + (root() / "state").string(),
            "XDG_RUNTIME_DIR=" + (root() / "state").string(), "TMPDIR=" + (root() / "tmp").string(),
            "HOME=" + (root() / "home").string(), "PATH=/usr/bin:/bin"};
        environment.push_back(std::string("LD_PRELOAD=") + KELPA_CRASH_INTERPOSER);
        environment.push_back("CRASH_SKIP_FLUSHES=1");
        environment.push_back("CRASH_AT=" + std::to_string(crash_at));
        environment.push_back("CRASH_TRACE=" + trace.string());
        environment.push_back("CRASH_REFUSE=" + refuse);
        if (model) {
            fs::remove_all(this->model());
            fs::create_directory(this->model());
            environment.push_back("CRASH_MODEL=" + this->model().string());
            environment.push_back("CRASH_ROOT=" + root().string());
        }
        std::vector<char*> env;
        for (std::string& entry : environment) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
        std::string program = KELPA_CRASH_DRIVER;
        std::string template_arg = template_path.string();
        std::string output_arg = output().string();
        char* arguments[] = {program.data(), template_arg.data(), output_arg.data(), nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::execve(arguments[0], arguments, env.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        RunResult result;
        result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.error = read_file(error);
        return result;
    }

    // Sets the scene of `path` up once, and keeps a copy to start each point from.
    Protections set_up(Path path) const {
        const Protections old = make(path);
        copy_tree(root(), base_ / "pristine");
        rekey_journal(base_ / "pristine", identity_in(root()));
        return old;
    }
    void restore() const {
        fs::remove_all(root());
        copy_tree(base_ / "pristine", root());
        rekey_journal(root(), identity_in(base_ / "pristine"));
    }

    // The identity of the output under `tree` (a scene's root or a copy of it), if it exists.
    std::optional<FileIdentity> identity_in(const fs::path& tree) const {
        struct stat st {};
        if (::stat((tree / "out" / output_name).c_str(), &st) != 0) {
            return std::nullopt;
        }
        return FileIdentity{st.st_dev, st.st_ino};
    }
    // A copied output is another file: the journal of the output `from` was, under `tree`, is
    // named and recorded again after the copy's identity, as it was after the original's.
    void rekey_journal(const fs::path& tree, const std::optional<FileIdentity>& from) const {
        const fs::path folder = tree / "state" / "kelpa";
        const std::optional<FileIdentity> copy = identity_in(tree);
        if (!from || !copy || !fs::exists(folder)) {
            return;
        }
        const fs::path journal = folder / journal_file_name(*from);
        if (!fs::exists(journal)) {
            return;
        }
        const std::string bytes = read_file(journal);
        test::StringReader reader{bytes};
        std::optional<JournalRecord> record = read_journal(reader, reader.size());
        if (!record || record->output != *from) {
            return;
        }
        record->output = *copy;
        const fs::path named = folder / journal_file_name(*copy);
        fs::rename(journal, named);
        write_file(named, serialise(*record) + bytes.substr(bytes.size() - record->old_length));
    }

private:
    // Sets the scene of `path` up from nothing; returns the old output's protections.
    Protections make(Path path) const {
        fs::remove_all(base_);
        fs::create_directories(root() / "out");
        fs::create_directories(root() / "state");
        fs::create_directories(root() / "tmp");
        write_file(root() / "t.tml", template_text);
        if (path == Path::new_output) {
            return {};
        }
        write_file(output(), old_text);
        // Protections that only a faithful copy keeps: another owner (which only root may
        // give), an unusual mode, a named user in the ACL, a user attribute.
        const acl_t acl = ::acl_from_text("u::rw-,u:1000:rw-,g::r--,m::rw-,o::---");
        const bool set = acl != nullptr &&
                         ::acl_set_file(output().c_str(), ACL_TYPE_ACCESS, acl) == 0 &&
                         ::setxattr(output().c_str(), "user.note", "kept", 4, 0) == 0;
        ::acl_free(acl);
        if (!set) {
            throw NoProtections{};
        }
        if (::geteuid() == 0 && ::chown(output().c_str(), 65534, 65534) != 0) {
            throw std::runtime_error("cannot give the old output another owner");
        }
        const Protections old = protections_of(output());
        if (path == Path::replaced) {
            return old;
        }
        fs::create_hard_link(output(), other_link());
        if (path == Path::in_place) {
            return old;
        }
        // A rewrite in place killed once its journal is named and the output partly written.
        const fs::path trace = base_ / "setup-trace";
        fs::remove(trace);
        run(root() / "t.tml", 0, trace);
        const long point = first_write_after_journal(trace);
        fs::remove(trace);
        write_file(output(), old_text);
        if (point == 0 || !run(root() / "t.tml", point).killed || read_file(output()) == old_text) {
            throw std::runtime_error("no interrupted rewrite could be made");
        }
        if (path == Path::journal_unrecoverable) {
            fs::remove(output());
            fs::remove(other_link());
        }
        return old;
    }

    // The number of the first write to the output after the journal took its name.
    long first_write_after_journal(const fs::path& trace) const {
        std::istringstream lines(read_file(trace));
        bool named = false;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            long number = 0;
            std::string call;
            std::string path;
            words >> number >> call >> path;
            if ((call == "linkat" || call.starts_with("rename")) &&
                line.find("kelpa-journal-") != std::string::npos) {
                named = true;
            } else if (named && call.starts_with("pwrite") && path == output().string()) {
                return number;
            }
        }
        return 0;
    }

    fs::path base_;
};

} // namespace kelpa::crash
