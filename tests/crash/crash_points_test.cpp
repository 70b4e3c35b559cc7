// Linux: a generation dies right after each call of its file layer in turn, every one from the
// first to the last, on each path an output can take: a new output, an existing one replaced,
// one rewritten in place (another hard link), the roll-back of an interrupted rewrite, and a
// journal that cannot be rolled back. The interposed library (crash_interposer) counts the
// calls and kills the process as kill -9 would. In the power-loss mode the death also throws
// away what was not yet flushed, in each of three ways that the library's model allows.
//
// After each death: the output holds its old text or its new one byte for byte (a named
// journal holds the whole old text, to be put back); a next run whose template is missing
// makes the output whole all the same and fails only then; a normal run then writes the new
// text, with the old output's owner, mode, ACL and user attribute, and leaves no temporary
// file and no journal anywhere.
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kelpa {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The template, and the text the generation must make of it, each built line by line here.
std::string text_of_lines(const char* nick, const char* address, std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "<Setting n=\"" + std::to_string(i) + "\">" + nick + "</Setting><IP>" + address +
                "</IP> filler text to make the line longer\n";
    }
    return text;
}
// About 1.3 MiB: more than the filler's flush bound, so written in several pieces, and
// shorter than the old text, which takes two pieces of a whole-file copy.
constexpr std::size_t template_lines = 16000;
const std::string template_text = text_of_lines("KELPA_NICK", "KELPA_IP", template_lines);
const std::string new_text = text_of_lines("Nick", "10.0.0.1", template_lines);
std::string make_old_text() {
    std::string text;
    while (text.size() < (std::size_t{2} << 20)) {
        text += "old settings line " + std::to_string(text.size()) + "\n";
    }
    return text;
}
const std::string old_text = make_old_text();

constexpr const char* output_name = "DCPlusPlus.xml";

// What a file carries beside its bytes.
struct Protections {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;
    std::string acl;  // the access ACL as the system stores it ("" when none)
    std::string note; // the user.note attribute ("" when none)
    bool operator==(const Protections&) const = default;
};

std::string attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<std::size_t>(length));
}

Protections protections_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777u, attribute(path, "system.posix_acl_access"),
            attribute(path, "user.note")};
}

std::string describe(const Protections& p) {
    return "owner " + std::to_string(p.uid) + ":" + std::to_string(p.gid) + " mode " +
           std::to_string(p.mode) + " ACL " + std::to_string(p.acl.size()) + " bytes, note '" +
           p.note + "'";
}

// A file's bytes, protections and extended attributes, to make it again elsewhere.
struct FileImage {
    std::string bytes;
    unsigned mode = 0600;
    unsigned uid = 0;
    unsigned gid = 0;
    std::map<std::string, std::string> attributes;
};

FileImage image_of(const std::string& path) {
    FileImage image;
    image.bytes = read_file(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    image.mode = st.st_mode & 07777u;
    image.uid = st.st_uid;
    image.gid = st.st_gid;
    char names[4096];
    const ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length;
         at += static_cast<ssize_t>(std::string_view(names + at).size()) + 1) {
        image.attributes[names + at] = attribute(path, names + at);
    }
    return image;
}

// The library's record of inode `inode`, if it has one.
std::optional<FileImage> recorded_image(const fs::path& model, std::uint64_t inode) {
    const fs::path data = model / ("f" + std::to_string(inode));
    if (!fs::exists(data)) {
        return std::nullopt;
    }
    FileImage image;
    image.bytes = read_file(data);
    std::istringstream meta(read_file(model / ("f" + std::to_string(inode) + ".meta")));
    meta >> std::oct >> image.mode >> std::dec >> image.uid >> image.gid;
    const fs::path attributes = model / ("f" + std::to_string(inode) + ".x");
    if (fs::exists(attributes)) {
        for (const auto& entry : fs::directory_iterator(attributes)) {
            image.attributes[entry.path().filename()] = read_file(entry.path());
        }
    }
    return image;
}

void make_file(const std::string& path, const FileImage& image) {
    write_file(path, image.bytes);
    for (const auto& [name, value] : image.attributes) {
        ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    }
    if (::chown(path.c_str(), image.uid, image.gid) != 0 ||
        ::chmod(path.c_str(), image.mode) != 0) {
        throw std::runtime_error("cannot give " + path + " its protections");
    }
}

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a power loss at the moment of death leaves, by the library's model: every name as the
// last flush of its folder left it, or as it is now; every file's bytes as the last flush of
// the file left them, or as they are now (what the disk may already hold).
enum class PowerLoss {
    nothing_unflushed, // names and bytes as last flushed
    bytes_kept,        // names as last flushed, bytes as written
    names_kept,        // names as they are, bytes as last flushed
};
class Rebuild {
public:
    Rebuild(const fs::path& root, const fs::path& model, PowerLoss loss)
        : root_(root), model_(model), loss_(loss) {
        // The files as they are now, by inode, for the bytes already written.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                now_.emplace(inode_of(entry.path()), entry.path());
            }
        }
    }
    void into(const fs::path& target) {
        if (loss_ == PowerLoss::names_kept) {
            copy_names_now(root_, target);
        } else {
            std::uint64_t root_inode = 0;
            std::istringstream(read_file(model_ / "root")) >> root_inode;
            copy_names_flushed(root_inode, target);
        }
    }

private:
    void file(std::uint64_t inode, const fs::path& target) {
        if (const auto made = made_.find(inode); made != made_.end()) {
            fs::create_hard_link(made->second, target);
            return;
        }
        std::optional<FileImage> image;
        const auto now = now_.find(inode);
        if (loss_ == PowerLoss::bytes_kept && now != now_.end()) {
            image = image_of(now->second);
        } else {
            image = recorded_image(model_, inode);
        }
        if (!image) {
            // Never flushed: its bytes are not on the disk; what it carries, as it is.
            image = now != now_.end() ? image_of(now->second) : FileImage{};
            image->bytes.clear();
        }
        make_file(target, *image);
        made_.emplace(inode, target);
    }
    void copy_names_flushed(std::uint64_t folder_inode, const fs::path& target) {
        fs::create_directory(target);
        const fs::path listing = model_ / ("d" + std::to_string(folder_inode));
        if (!fs::exists(listing)) {
            return; // a folder whose names were never flushed is empty
        }
        std::istringstream lines(read_file(listing));
        std::uint64_t inode = 0;
        char kind = 0;
        std::string name;
        while (lines >> inode >> kind && lines.get() == ' ' && std::getline(lines, name)) {
            if (kind == 'd') {
                copy_names_flushed(inode, target / name);
            } else {
                file(inode, target / name);
            }
        }
    }
    void copy_names_now(const fs::path& folder, const fs::path& target) {
        fs::create_directory(target);
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_directory()) {
                copy_names_now(entry.path(), target / entry.path().filename());
            } else if (entry.is_regular_file()) {
                file(inode_of(entry.path()), target / entry.path().filename());
            }
        }
    }

    fs::path root_;
    fs::path model_;
    PowerLoss loss_;
    std::map<std::uint64_t, fs::path> now_;
    std::map<std::uint64_t, fs::path> made_;
};

struct RunResult {
    int status = -1;     // the exit status, or -1 when killed
    bool killed = false; // by SIGKILL
    std::string error;   // standard error
};

// The paths a generation can take, each from its own starting scene.
enum class Path { new_output, replaced, in_place, roll_back, journal_unrecoverable };
const char* name_of(Path path) {
    switch (path) {
    case Path::new_output:
        return "new output";
    case Path::replaced:
        return "existing output replaced";
    case Path::in_place:
        return "rewrite in place (another hard link)";
    case Path::roll_back:
        return "roll-back of an interrupted rewrite";
    case Path::journal_unrecoverable:
        return "journal that cannot be rolled back";
    }
    return "";
}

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

    // Runs one generation; `crash_at` counts the calls (0: none), `trace` lists them.
    RunResult run(const fs::path& template_path, long crash_at = 0, const fs::path& trace = {},
                  bool model = false) const {
        const fs::path error = base_ / "stderr";
        std::vector<std::string> environment = {
            "XDG_STATE_HOME=" + (root() / "state").string(), "TMPDIR=" + (root() / "tmp").string(),
            "HOME=" + (root() / "home").string(), "PATH=/usr/bin:/bin"};
        environment.push_back(std::string("LD_PRELOAD=") + KELPA_CRASH_INTERPOSER);
        environment.push_back("CRASH_SKIP_FLUSHES=1");
        environment.push_back("CRASH_AT=" + std::to_string(crash_at));
        environment.push_back("CRASH_TRACE=" + trace.string());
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
        return old;
    }
    void restore() const {
        fs::remove_all(root());
        copy_tree(base_ / "pristine", root());
    }

private:
    // Copies a folder with owners, modes, attributes and hard links as they are.
    static void copy_tree(const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        std::map<std::uint64_t, fs::path> made;
        copy_folder(from, to, made);
    }
    static void copy_folder(const fs::path& from, const fs::path& to,
                            std::map<std::uint64_t, fs::path>& made) {
        fs::create_directory(to);
        fs::permissions(to, fs::status(from).permissions());
        for (const auto& entry : fs::directory_iterator(from)) {
            const fs::path target = to / entry.path().filename();
            if (entry.is_directory()) {
                copy_folder(entry.path(), target, made);
            } else if (const auto inode = inode_of(entry.path()); made.contains(inode)) {
                fs::create_hard_link(made[inode], target);
            } else {
                make_file(target, image_of(entry.path()));
                made.emplace(inode, target);
            }
        }
    }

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

// The names under a folder, relative, each on a line ("" when it is missing).
std::string names_under(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            names.insert(fs::relative(entry.path(), folder).string());
        }
    }
    std::string list;
    for (const std::string& name : names) {
        list += name + " ";
    }
    return list;
}

// What is wrong with the scene after a death, or "" when everything held. `finished`: the
// run had ended by itself, so only its new text may be found.
std::string check_after_death(const Scene& scene, Path path, const Protections& old,
                              bool finished) {
    const bool existed = path != Path::new_output;
    const bool recoverable = path != Path::journal_unrecoverable;
    const fs::path output = scene.output();
    // A named journal always holds the whole old text.
    bool journal = false;
    if (fs::exists(scene.journals())) {
        for (const auto& entry : fs::directory_iterator(scene.journals())) {
            if (entry.path().filename().string().starts_with("kelpa-journal-")) {
                journal = true;
                if (read_file(entry.path()) != old_text) {
                    return "the journal " + entry.path().filename().string() +
                           " does not hold the old text";
                }
            }
        }
    }
    const auto old_or_new = [&](const char* when) -> std::string {
        const bool present = fs::exists(output);
        const std::string text = present ? read_file(output) : "";
        const bool is_old = existed ? present && text == old_text : !present;
        const bool is_new = present && text == new_text;
        if (!recoverable) {
            return present ? std::string(when) + ": an output appeared" : "";
        }
        if (finished && !is_new) {
            return std::string(when) + ": the finished run's text is lost (" +
                   (is_old    ? "old text"
                    : present ? "a mixture"
                              : "no output") +
                   ")";
        }
        if (!is_old && !is_new) {
            return std::string(when) + ": the output holds " +
                   (present ? "a mixture of " + std::to_string(text.size()) + " bytes" : "nothing");
        }
        if (existed && present && protections_of(output) != old) {
            return std::string(when) + ": the output's protections are " +
                   describe(protections_of(output));
        }
        return "";
    };
    if (!journal) {
        if (std::string wrong = old_or_new("after the death"); !wrong.empty()) {
            return wrong;
        }
    }
    // The journal stays until its output is there to take it.
    if (!recoverable && !journal) {
        return "the journal that could not be rolled back is gone";
    }

    // Where a rewrite in place may have begun, a run whose template is missing: only the
    // roll-back can make the output whole.
    if (path == Path::in_place || path == Path::roll_back || !recoverable) {
        const RunResult missing = scene.run(scene.root() / "missing.tml");
        const std::string expected_error =
            recoverable ? "cannot open the template: " : "cannot roll back an interrupted rewrite";
        if (missing.status != 2 || !missing.error.starts_with(expected_error)) {
            return "the run without a template: status " + std::to_string(missing.status) + ", " +
                   missing.error;
        }
        if (std::string wrong = old_or_new("after the run without a template"); !wrong.empty()) {
            return wrong;
        }
    }

    // A normal run.
    const RunResult normal = scene.run(scene.root() / "t.tml");
    if (!recoverable) {
        if (normal.status != 2 || fs::exists(output) || names_under(scene.journals()).empty()) {
            return "the journal that cannot be rolled back: status " +
                   std::to_string(normal.status) + ", " + normal.error;
        }
    } else {
        if (normal.status != 0) {
            return "the next run failed: " + normal.error;
        }
        if (read_file(output) != new_text) {
            return "the next run's output is not the new text";
        }
        const Protections now = protections_of(output);
        if (existed && now != old) {
            return "the next run's output has " + describe(now);
        }
        if (!existed && (now.mode != 0644 || !now.acl.empty() || !now.note.empty())) {
            return "the new output has " + describe(now) + ", not what a new file gets";
        }
        if (path == Path::in_place || path == Path::roll_back) {
            if (inode_of(output) != inode_of(scene.other_link())) {
                return "the other hard link no longer names the output";
            }
        }
        if (!names_under(scene.journals()).empty()) {
            return "left in the journal folder: " + names_under(scene.journals());
        }
    }
    const std::string expected_names = path == Path::in_place || path == Path::roll_back
                                           ? std::string(output_name) + " other.xml "
                                       : recoverable ? std::string(output_name) + " "
                                                     : "";
    if (names_under(scene.root() / "out") != expected_names) {
        return "left beside the output: " + names_under(scene.root() / "out");
    }
    if (!names_under(scene.root() / "tmp").empty()) {
        return "left in the temporary folder: " + names_under(scene.root() / "tmp");
    }
    return "";
}

// Every name under `folder` with what it holds and carries, and which names share a file.
std::string fingerprint(const fs::path& folder) {
    std::set<std::string> lines;
    std::map<std::uint64_t, std::string> first_name;
    std::set<fs::path> paths; // in order of name, so that a link names the same first file
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.insert(entry.path());
    }
    for (const fs::path& path : paths) {
        const std::string name = fs::relative(path, folder).string();
        if (!fs::is_regular_file(path)) {
            lines.insert(name + " folder");
            continue;
        }
        const FileImage image = image_of(path);
        std::string line = name + " " + std::to_string(std::hash<std::string>{}(image.bytes)) +
                           " " + std::to_string(image.bytes.size()) + " " +
                           std::to_string(image.mode) + " " + std::to_string(image.uid) + " " +
                           std::to_string(image.gid);
        for (const auto& [attribute_name, value] : image.attributes) {
            line += " " + attribute_name + "=" + std::to_string(std::hash<std::string>{}(value));
        }
        const auto [first, added] = first_name.emplace(inode_of(path), name);
        if (!added) {
            line += " linked to " + first->second;
        }
        lines.insert(line);
    }
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

struct Mode {
    const char* name;
    std::optional<PowerLoss> loss;
};

class CrashPoints : public ::testing::TestWithParam<Path> {
protected:
    void run_every_point(const Mode& mode) {
        const Path path = GetParam();
        test::ScratchFolder folder;
        const Scene scene{folder.path() / "scene"};
        ::umask(022);

        // One run to count the calls, and the old output's protections to compare with.
        Protections old;
        try {
            old = scene.set_up(path);
        } catch (const NoProtections&) {
            GTEST_SKIP() << "the temporary folder's filesystem takes no ACL or user attribute";
        }
        const fs::path trace = folder.path() / "trace";
        const RunResult counting = scene.run(scene.root() / "t.tml", 0, trace);
        ASSERT_FALSE(counting.killed);
        std::vector<std::string> calls;
        {
            std::istringstream lines(read_file(trace));
            for (std::string line; std::getline(lines, line);) {
                calls.push_back(line);
            }
        }
        ASSERT_FALSE(calls.empty()) << "the library counted no calls";

        std::vector<std::string> failures;
        std::set<std::string> states; // what the losses left, each checked once
        const long last = static_cast<long>(calls.size());
        // Past the last call: the run ends by itself; under the power-loss model its result
        // must then be on the disk.
        const long end = mode.loss ? last + 1 : last;
        for (long point = 1; point <= end; ++point) {
            scene.restore();
            const bool finished = point > last;
            const RunResult run =
                scene.run(scene.root() / "t.tml", finished ? 0 : point, {}, mode.loss.has_value());
            std::string wrong;
            if (!finished && !run.killed) {
                wrong = "the run did not die there (status " + std::to_string(run.status) + ")";
            } else {
                bool seen = false;
                if (mode.loss) {
                    const fs::path rebuilt = folder.path() / "rebuilt";
                    fs::remove_all(rebuilt);
                    Rebuild(scene.root(), scene.model(), *mode.loss).into(rebuilt);
                    fs::remove_all(scene.root());
                    fs::rename(rebuilt, scene.root());
                    // Between two flushes a loss often leaves the same files: those are
                    // checked once (the end is checked whatever it leaves).
                    seen = !states.insert(fingerprint(scene.root())).second && !finished;
                }
                if (!seen) {
                    wrong = check_after_death(scene, path, old,
                                              finished && path != Path::journal_unrecoverable);
                }
            }
            if (!wrong.empty()) {
                failures.push_back(
                    (finished ? std::string("after the run ended")
                              : "after call " + calls[static_cast<std::size_t>(point - 1)]) +
                    ": " + wrong);
            }
        }
        std::cout << name_of(path) << ", " << mode.name << ": " << end << " crash points"
                  << (mode.loss ? " (" + std::to_string(states.size()) + " states after the loss)"
                                : "")
                  << ", "
                  << (failures.empty() ? "all held" : std::to_string(failures.size()) + " failed")
                  << std::endl;
        for (std::size_t i = 0; i < failures.size() && i < 8; ++i) {
            ADD_FAILURE() << failures[i];
        }
    }
};

TEST_P(CrashPoints, KilledAtEachCall) {
    run_every_point({"killed", std::nullopt});
}

TEST_P(CrashPoints, PowerLostAtEachCallNothingUnflushedKept) {
    run_every_point({"power lost, nothing unflushed kept", PowerLoss::nothing_unflushed});
}

TEST_P(CrashPoints, PowerLostAtEachCallUnflushedBytesKept) {
    run_every_point({"power lost, unflushed bytes kept", PowerLoss::bytes_kept});
}

TEST_P(CrashPoints, PowerLostAtEachCallUnflushedNamesKept) {
    run_every_point({"power lost, unflushed names kept", PowerLoss::names_kept});
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashPoints,
                         ::testing::Values(Path::new_output, Path::replaced, Path::in_place,
                                           Path::roll_back, Path::journal_unrecoverable),
                         [](const auto& info) {
                             std::string name = name_of(info.param);
                             name.erase(std::remove_if(name.begin(), name.end(),
                                                       [](char c) { return !std::isalnum(c); }),
                                        name.end());
                             return name;
                         });

} // namespace
} // namespace kelpa
