// What the output tests need that each platform does its own way.
#pragma once

#include "output/journal_record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelpa::test {

// Whether the tests run in the Windows build (natively or under Wine).
bool runs_on_windows();

// Length of the value read for key=" + 2047 characters + ".
std::size_t quoted_longest_value_length();

// Each returns an empty string on success, or why the platform or the process cannot.
std::string mount_small_filesystem(const std::string& folder); // 64 KiB
std::string mount_read_only(const std::string& folder);        // the folder itself, read-only
void unmount(const std::string& folder);

// Unmounts a folder that the test mounted, whatever happens.
class Mounted {
public:
    explicit Mounted(std::string folder) : folder_(std::move(folder)) {}
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted() { unmount(folder_); }

private:
    std::string folder_;
};
// A symbolic link `link` to `target` for as long as the object lives; why_not() is empty, or
// tells why the platform cannot make one. Under Wine, whose own call makes nothing, the link
// is made and removed on the Unix side (Wine's delete would remove its target instead).
class SymbolicLink {
public:
    SymbolicLink(const std::string& target, const std::string& link);
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;
    ~SymbolicLink();
    const std::string& why_not() const { return why_not_; }

private:
    std::string link_;
    std::string why_not_;
};
bool is_symbolic_link(const std::string& path);

// Gives a file a distinctive permission (POSIX mode 0604) or attribute (hidden).
void mark_file(const std::string& path);
bool is_marked(const std::string& path);

// System error codes as this platform reports them in the cases the tests make.
struct SystemErrors {
    std::uint32_t missing_file;
    std::uint32_t missing_folder;
    std::uint32_t template_is_folder;
    std::uint32_t output_is_folder;
    std::uint32_t read_only;
    std::uint32_t busy; // the output is the template, which is held open
    std::uint32_t disk_full;
    std::uint32_t read_only_volume;
};
const SystemErrors& system_errors();

// Runs `work` in a child process as the unprivileged user "nobody", with `temporary_folder`
// as the system's temporary folder, and stores what it returns in `result`. Returns an empty
// string, or why the platform or the process cannot.
std::string run_as_nobody(const std::string& temporary_folder,
                          const std::function<std::string()>& work, std::string& result);

// The Unix name of `path`, whose folder exists: `path` itself on Linux, Wine's name for it
// under Wine; empty on Windows itself.
std::string unix_path(const std::string& path);

// Runs `command` with the Unix shell and waits for it: natively, or under Wine on its Unix
// side, where a test makes what Wine's own calls cannot (a name differing from another only in
// case, a file of another owner). Returns an empty string, or why it could not or failed.
std::string run_unix_shell(const std::string& command);

// The numeric user and group of "nobody", which run_as_nobody() uses.
inline constexpr unsigned nobody_id = 65534;

// The numeric owner of a file (0 where the platform has none to tell).
unsigned owner_of(const std::string& path);

// Sets an environment variable of this process, or removes it given nothing.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// An environment variable set (or removed) until the object goes, then as it was.
class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, const std::optional<std::string>& value);
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    ~EnvironmentVariable();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points this process's state folder, where its runs keep their journals, and its runtime
// folder, where they keep their locks, at `folder` (made here) until the object goes: POSIX
// takes them from $XDG_STATE_HOME and $XDG_RUNTIME_DIR. Windows keeps journals in the user's
// temporary folder, which this leaves as it is, and locks on the output itself.
class StateFolder {
public:
    explicit StateFolder(const std::string& folder);
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;
    ~StateFolder();

private:
    std::optional<std::string> previous_;
    std::optional<std::string> previous_runtime_;
};

// The files a run on the existing file `output` keeps while it works: its journal first, then
// (POSIX only) its lock, each named for the output's identity.
std::vector<std::string> run_files_of(const std::string& output);
inline std::string journal_for(const std::string& output) {
    return run_files_of(output).front();
}

// A file that opens but cannot be read, where the platform has one.
std::optional<std::string> unreadable_file();

// The system's identity of an existing file, which every name of the file shares.
FileIdentity identity_of(const std::string& path);

// Holds a file as a running instance holds its files (POSIX: an exclusive lock; Windows: open
// without delete sharing) until release() or the object goes.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { release(); }
    void release();

private:
    std::intptr_t handle_;
};

// Sets the mask of the modes that new files and folders lose; returns the one before. Windows
// has none: 0.
unsigned set_creation_mask(unsigned mask);

// The permission bits of a file or folder (0 where the platform has none to tell).
unsigned mode_of(const std::string& path);

// This user's home folder as /etc/passwd names it; empty where there is none.
std::string home_in_password_file();

} // namespace kelpa::test
