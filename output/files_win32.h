// The pieces that the Windows answers to file_system.h share: handles, paths as the system
// names them, the user's own files, the temporary file, the whole-file copy, and what each
// object of the interface holds here.
//
// The settings' paths come in as the system's own UTF-16 paths (path_from_setting), and the
// paths these files work out from them (final paths, temporary names) stay UTF-16, as the
// system's wide-character calls take them. A path becomes UTF-8 only to be named: in a
// failure, or where the platform-free story shows it.
#pragma once

#include "output/file_system.h"
#include "output/generation_failure.h"
#include "output/journal_record.h"
#include "text/wide_text_win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <windows.h>

namespace kelpa {

[[noreturn]] inline void fail(GenerationStep step, const std::string& path,
                              DWORD error = GetLastError()) {
    throw GenerationFailure{step, path, error};
}

[[noreturn]] inline void fail(GenerationStep step, const std::wstring& path,
                              DWORD error = GetLastError()) {
    throw GenerationFailure{step, to_utf8(path), error};
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() { close(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (*this) {
            CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }

private:
    HANDLE handle_;
};

// Which file a handle is: its volume and its number there, the same under every name.
std::optional<FileIdentity> identity_of(HANDLE file);

// `path` itself, never what a link or reparse point there leads to, for `access` and
// reading its owner; no one else may open it meanwhile, so a running instance's file, held
// without sharing, does not open.
Handle open_unfollowed(const std::wstring& path, DWORD access);

// Whether the open file or folder belongs to the user this program runs as: to the user, or
// to the owner the user's files get (an elevated administrator's files belong to the
// Administrators group).
bool owned_by_user(HANDLE file);

// Access rules that let the user alone in (under Wine: Unix mode 0600), for the files this
// program keeps in the temporary folder; null when they cannot be made, which fails safe
// where it is used.
class PrivateSecurity {
public:
    PrivateSecurity();
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    ~PrivateSecurity() { LocalFree(descriptor_); }
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof attributes_, nullptr, FALSE};
};

// A name in `folder` that nothing has yet, hard to guess, by the shared rule of leftovers.
std::string random_part();
std::wstring unused_name(const std::wstring& folder, const char* prefix);

// Gives the open `file` the name `path`, which nothing may have yet; the file must have been
// opened with DELETE access.
bool rename_open_file(HANDLE file, const std::wstring& path);

// A file made exclusively under an unpredictable name, and removed when this object goes
// unless kept. It is held open without any sharing, delete included, so that another run's
// cleanup of leftovers cannot remove it while it is in use.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }
    // False, with the system's error set, when no file could be made in `folder`. The file
    // gets `security` when given, else what the folder passes on.
    bool create(const std::wstring& folder, const char* prefix,
                SECURITY_ATTRIBUTES* security = nullptr, DWORD more_access = 0);
    HANDLE handle() const { return handle_.get(); }
    void close() { handle_.close(); }
    const std::wstring& path() const { return path_; }
    // The path in UTF-8, as a failure names it.
    const std::string& name() const { return name_; }
    // Gives the open file the name `path`, which nothing may have yet; the file must have
    // been made with DELETE access. It stays held all the while.
    bool rename_to(const std::wstring& path);
    // The file stays when this object goes.
    void keep() {
        path_.clear();
        name_.clear();
    }
    void remove();

private:
    std::wstring path_;
    std::string name_;
    Handle handle_;
};

// The folder part of a full path, with its trailing separator.
std::wstring folder_of(const std::wstring& full);

// The path of the open file as the system finally names it; empty when it cannot tell.
// Wine shows a Unix symbolic link only here: opened, it is its target.
std::wstring final_path_of(HANDLE file);

// The final path of a folder, with its separator.
std::wstring final_folder(const std::wstring& folder);

std::wstring system_temporary_folder();

bool write_all(HANDLE file, std::string_view bytes);

// Whether the open `file`, listed as `path`, may be taken for one of this program's own
// files: a regular file under that very name (not a link or a reparse point; Wine shows a Unix
// link only by a final path that is another), with no other name, owned by the user.
bool is_own_plain_file(HANDLE file, const std::wstring& path);

// Removes the files in `folder` (a final path, with its separator) that carry a temporary name
// of ours and that no running instance holds: a run that was killed, or a backup that could
// not go at once, left them. A running instance holds its files without sharing, so they do
// not open here, and stay. Only the user's own plain files go, through the handle that was
// checked, never what a link leads to, and never `output`, whatever its name.
void remove_leftovers(const std::wstring& folder, const std::optional<FileIdentity>& output);

// Holds an existing output locked against other runs for as long as it lives.
class OutputLock {
public:
    // Waits a little for another run that holds `path`, then fails saying it is in use.
    explicit OutputLock(const std::wstring& path);

    // The output's identity, while it could be opened.
    std::optional<FileIdentity> identity() const;

private:
    Handle file_; // closing it ends the lock
};

namespace file_system {

struct ExistingOutput::State {
    std::wstring target; // the output's final path: the file that gets the new text
    std::string name;    // the same in UTF-8, as path() shows it
    bool exists = false;
    DWORD attributes = 0;
    std::optional<OutputLock> lock;
    // The existing output's identity: no cleanup removes it, and recovery compares with it.
    std::optional<FileIdentity> identity;
};

struct NewText::State {
    const std::string* target = nullptr;
    TemporaryFile file;
    bool beside = false;
};

} // namespace file_system

} // namespace kelpa
