// What the output's files ask of the system: operations on files, folders and the program's
// own state, answered by each platform in one file (system_posix.cpp, system_win32.cpp) with
// system calls and nothing of the order in which the generation makes them (output_file.cpp).
// Paths are the platform's own (bytes on Linux, UTF-16 on Windows); `name` arguments are
// paths as a failure names them (failure_path). Calls that return false or nothing leave the
// system's error for last_error().
#pragma once

#include "output/generation_failure.h"
#include "output/journal_record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpa::sys {

namespace fs = std::filesystem;

// errno on Linux, GetLastError() on Windows.
std::uint32_t last_error();

// The system's code for what the generation itself finds wrong.
enum class Cause {
    missing,        // a file or folder is not there
    denied,         // no one may write it, or it is not the user's own
    changed,        // the file changed while it was copied
    already_exists, // the name is taken
    not_regular,    // a folder, a device or a pipe where a file belongs
    interrupted,    // a request to end the program came
};
std::uint32_t code_of(Cause cause);

[[noreturn]] void fail(GenerationStep step, const std::string& name,
                       std::uint32_t error = last_error());
// Fails naming `name` as something that is not a regular file (a folder, a pipe, a device), or
// as a device name.
[[noreturn]] void fail_not_a_file(GenerationStep step, const std::string& name,
                                  FailureCause cause = FailureCause::not_a_file);

// The folder that holds `path`: its parent, or "." for a bare name.
fs::path folder_of(const fs::path& path);

// An open file or folder, closed when this object goes.
class File {
public:
    File() = default;
    explicit File(std::intptr_t native) : native_(native) {}
    File(File&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}
    File& operator=(File&& other) noexcept {
        std::swap(native_, other.native_);
        return *this;
    }
    ~File() { close(); }
    explicit operator bool() const { return native_ != invalid; }
    // The descriptor or handle, for the platform's own calls.
    std::intptr_t native() const { return native_; }

    // Bytes read at `offset`, fewer than `size` only at the end; nothing when the read failed.
    std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
    bool write_at(std::uint64_t offset, std::string_view bytes) const;
    bool set_size(std::uint64_t size) const;
    // Asks the disk to start on what was written from `offset` on; the sync is still needed.
    void start_writeback(std::uint64_t offset, std::uint64_t length) const;
    bool sync() const;
    std::optional<std::uint64_t> size() const;
    std::optional<FileIdentity> identity() const;
    // Closes now, reporting what the close reports (a late write error, for one).
    bool close();

private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t native_ = invalid;
};

// While this lives, the requests to end the program (TERM, HUP and INT on Linux) are held off,
// and they act only once it goes, when the run's files are gone; and a file-size limit
// (SIGXFSZ) makes a write fail instead of ending the program. Windows has neither.
class EndRequests {
public:
    EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;
    ~EndRequests();
    // Whether such a request has come since: the run stops then.
    bool asked() const;

private:
    std::vector<int> before_; // the requests that were held off already
    void (*size_limit_before_)(int) = nullptr;
};

// The output as the system finally names it: through links (a link followed only where the
// system would follow it for this user), without what the system drops from a name.
struct FoundOutput {
    fs::path path;
    std::string name; // the same, as a failure names it
    bool exists = false;
};
// Fails (replacing it) when what is there may never be replaced: a folder, a device, a pipe
// (on Windows, a read-only file).
FoundOutput find_output(const fs::path& given);

// The user's own folder for the program's journals; `path` is empty where there is none, and
// `own` false where it is not the user's alone. On Linux the folders are made as needed, and
// no usable one fails the generation (state_folder).
struct StateFolder {
    fs::path path;
    bool own = false;
    bool temporary = false; // a fallback in the system's temporary folder, removed once empty
};
StateFolder state_folder();
// Removes `folder` if it is empty.
void remove_empty_folder(const fs::path& folder);

// An existing output held open and, once taken, locked against other runs of this program for
// as long as this lives. A second run waits a little for the first, then fails with
// output_in_use. An output that does not open is neither held nor locked (the steps that need
// it say why later).
class OutputLock {
public:
    explicit OutputLock(const FoundOutput& output);
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock();
    // Locks the held output; on Linux through a lock file in the user's runtime folder.
    void take(const FoundOutput& output);
    // The output's identity while it is held, which names its journal.
    std::optional<FileIdentity> identity() const;
    // The output, open to read its protections.
    const File& output() const { return output_; }

private:
    File output_;
    File lock_;
    fs::path lock_path_;
    StateFolder folder_;
};

// Fails (replacing it) when this run may not write the existing output, which `lock` holds
// where it opens. `other_names`: it has other hard links, which keep its file.
struct Writable {
    bool exists = false;
    bool other_names = false;
};
Writable check_writable(const FoundOutput& output, const OutputLock* lock);
// Whether the output opens for writing.
bool may_write(const fs::path& output);

// Who may read and write a temporary file.
enum class Access {
    like_output, // the existing output's, where making it can give them (Windows)
    as_new_file, // what any new file in the folder gets
    private_file // the user's alone
};

fs::path temporary_folder();

// A file of this run that no other run takes for a leftover while this object lives: unnamed
// where the system allows (Linux), else made exclusively under a temporary name. Its name
// goes when this object goes, unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }
    // False, with the system's error, when no file could be made in `folder`; `output` is
    // the existing output whose access rules `like_output` copies.
    bool create(const fs::path& folder, Access access, const fs::path& output = {});
    const File& file() const { return file_; }
    File& file() { return file_; }
    const fs::path& folder() const { return folder_; }
    // Empty while the file has none.
    const fs::path& path() const { return path_; }
    // Gives an unnamed file a temporary name in its folder.
    bool name_it();
    // Gives the file the name `name` in its folder, failing when that name is taken.
    bool name_exactly(const fs::path& name);
    // The name stays when this object goes.
    void keep() { path_.clear(); }
    // Closes the file and removes its name, if it has one and it is not kept; says whether a
    // name went.
    bool remove();

private:
    fs::path folder_;
    fs::path path_;
    File file_;
};

// Gives the temporary file what protects the output (its owner, permissions, access rules and
// attributes) where making it did not already; false when some of it cannot be kept, so that
// the output must be rewritten in place instead.
bool carry_protections(const FoundOutput& output, const OutputLock& lock, TemporaryFile& text);

// Puts the complete, flushed temporary file in the output's place in one step and makes that
// last; an existing output that stays is as it was.
void replace(const FoundOutput& output, TemporaryFile& text);

// The output opened to be written over in place; an empty File when it does not open.
File open_for_rewrite(const fs::path& output);

// The protections that writing a file makes the system drop (Linux: the set-user-ID and
// set-group-ID bits and a file capability), given back after a rewrite in place.
class DroppedOnWrite {
public:
    explicit DroppedOnWrite(const File& file);
    void restore(const File& file) const;

private:
    std::uint32_t mode_ = 0;
    std::string capability_;
};

// The template, opened to be read; fails naming the step when it does not open, and, before
// or after (whichever the system allows first), when `output` is this very file.
File open_template(const fs::path& path, const std::string& name, const fs::path& output);

// A journal left in the state folder under `path`, opened without following a link; nothing
// when there is none. Fails when something that this user alone cannot have made has its name
// (untrusted_journal), or when the run that made it still works on the output.
std::optional<File> open_journal(const StateFolder& folder, const fs::path& path,
                                 const std::string& output_name);
// Gives the open journal at `from` the name `to`, which must be free.
bool rename_aside(File& file, const fs::path& from, const fs::path& to);
// Removes the open file at `path`.
bool remove_file(File& file, const fs::path& path);
// Makes a name given or taken in `folder` last.
void sync_folder(const fs::path& folder);

// Removes the files in `folder` that `is_ours` takes by their name, are the running user's
// own plain files with no other name, are held by no running instance and are not `except`:
// a run that was killed, or whose machine stopped, left them.
void remove_leftovers(const fs::path& folder, bool (*is_ours)(std::string_view),
                      const std::optional<FileIdentity>& except);

// The output's missing folders, made when they lie inside the user's home folder (Linux),
// parents first, as `mkdir -p` makes them, 0700 under the user's configuration folder; the
// folders made go again with this object unless kept. Windows makes none.
class OutputFolders {
public:
    // Fails (make_folder) when a folder cannot be made.
    explicit OutputFolders(const fs::path& output);
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;
    ~OutputFolders();
    void keep() { made_.clear(); }

private:
    std::vector<fs::path> made_; // parents first
};

} // namespace kelpa::sys
