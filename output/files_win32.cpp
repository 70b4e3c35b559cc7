#include "output/files.h"
#include "output/rewrite_in_place.h"

#include "output/journal_record.h"
#include "output/leftovers.h"
#include "output/output_lock.h"
#include "output/output_lock_win32.h"
#include "output/replace_call_win32.h"
#include "text/wide_text_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>
#include <windows.h>

// Paths here are UTF-8, so that a folder outside the code page keeps its name; they become
// UTF-16 for each call of the system's wide-character API. Paths from the settings file come
// in as bytes in the code page and are read as such once, where they enter.

namespace kelpa {

namespace {

std::wstring wide(const std::string& path) {
    return widen(path, CP_UTF8);
}

std::string utf8(std::wstring_view path) {
    return narrow(path, CP_UTF8);
}

// A path from the settings file, in the code page, as a path of this file.
std::string from_settings(const std::string& path) {
    return utf8(widen(path, CP_ACP));
}

[[noreturn]] void fail(GenerationStep step, const std::string& path, DWORD error = GetLastError()) {
    throw GenerationFailure{step, path, error};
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
std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

// `path` itself, never what a link or reparse point there leads to, for `access` and
// reading its owner; no one else may open it meanwhile, so a running instance's file, held
// without sharing, does not open.
Handle open_unfollowed(const std::string& path, DWORD access) {
    return Handle{CreateFileW(wide(path).c_str(), access | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

// A security identifier of this process's token: `which` is TokenUser or TokenOwner.
std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which) {
    std::vector<unsigned char> result;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return result;
    }
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size > 0 && GetTokenInformation(token, which, information.data(), size, &size)) {
        // TOKEN_USER and TOKEN_OWNER both begin with the SID's address.
        const PSID found = which == TokenUser
                               ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
        const auto* first = static_cast<const unsigned char*>(found);
        result.assign(first, first + GetLengthSid(found));
    }
    CloseHandle(token);
    return result;
}

// The user this program runs as.
const std::vector<unsigned char>& user_sid() {
    static const std::vector<unsigned char> sid = token_sid(TokenUser);
    return sid;
}

// Whether the open file or folder belongs to the user this program runs as: to the user, or
// to the owner the user's files get (an elevated administrator's files belong to the
// Administrators group).
bool owned_by_user(HANDLE file) {
    static const std::vector<unsigned char> default_owner = token_sid(TokenOwner);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool mine = false;
    for (const std::vector<unsigned char>* sid : {&user_sid(), &default_owner}) {
        mine = mine || (owner != nullptr && !sid->empty() &&
                        EqualSid(owner, const_cast<unsigned char*>(sid->data())) != FALSE);
    }
    LocalFree(descriptor);
    return mine;
}

// Access rules that let the user alone in (under Wine: Unix mode 0600), for the files this
// program keeps in the temporary folder; null when they cannot be made, which fails safe
// where it is used.
class PrivateSecurity {
public:
    PrivateSecurity() {
        const std::vector<unsigned char>& user = user_sid();
        wchar_t* sid = nullptr;
        if (user.empty() ||
            !ConvertSidToStringSidW(const_cast<unsigned char*>(user.data()), &sid)) {
            return;
        }
        // Reading, writing and removing: no execution, which Wine would show as a mode bit.
        const std::wstring rules = L"D:P(A;;FRFWSD;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                 &descriptor_, nullptr)) {
            attributes_.lpSecurityDescriptor = descriptor_;
        }
    }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    ~PrivateSecurity() { LocalFree(descriptor_); }
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof attributes_, nullptr, FALSE};
};

BOOL replace_file(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

ReplaceCall replace_call = replace_file;

// A name in `folder` that nothing has yet, hard to guess, by the shared rule of leftovers.
std::string random_part() {
    static std::random_device random;
    unsigned char bytes[random_part_length];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return random_part_from(bytes);
}

std::string unused_name(const std::string& folder, const char* prefix) {
    for (;;) {
        std::string name = folder + prefix + random_part();
        if (GetFileAttributesW(wide(name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return name;
        }
    }
}

// Gives the open `file` the name `path`, which nothing may have yet; the file must have been
// opened with DELETE access.
bool rename_open_file(HANDLE file, const std::string& path) {
    const std::wstring name = wide(path);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size));
}

// A file made exclusively under an unpredictable name, and removed when this object goes
// unless kept. It is held open without any sharing, delete included, so that another run's cleanup
// of leftovers cannot remove it while it is in use.
class TemporaryFile {
public:
    ~TemporaryFile() { remove(); }
    // False, with the system's error set, when no file could be made in `folder`. The file
    // gets `security` when given, else what the folder passes on.
    bool create(const std::string& folder, const char* prefix,
                SECURITY_ATTRIBUTES* security = nullptr, DWORD more_access = 0) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = unused_name(folder, prefix);
            Handle file{CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | more_access,
                                    0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
            if (file) {
                path_ = std::move(name);
                handle_ = std::move(file);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS) {
                return false;
            }
        }
        return false;
    }
    HANDLE handle() const { return handle_.get(); }
    void close() { handle_.close(); }
    const std::string& path() const { return path_; }
    // Gives the open file the name `path`, which nothing may have yet; the file must have
    // been made with DELETE access. It stays held all the while.
    bool rename_to(const std::string& path) {
        if (!rename_open_file(handle_.get(), path)) {
            return false;
        }
        path_ = path;
        return true;
    }
    // The file stays when this object goes.
    void keep() { path_.clear(); }
    void remove() {
        handle_.close();
        if (!path_.empty()) {
            DeleteFileW(wide(path_).c_str());
            path_.clear();
        }
    }

private:
    std::string path_;
    Handle handle_;
};

// The full path of `path`, as the system spells it: a trailing dot or space of the file name,
// which the system drops, is gone here too.
std::string full_path(const std::string& path) {
    const std::wstring name = wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return utf8(full);
        }
        full.resize(length);
    }
}

// The folder part of a full path, with its trailing separator.
std::string folder_of(const std::string& full) {
    const auto separator = full.find_last_of("\\/");
    return separator == std::string::npos ? std::string{} : full.substr(0, separator + 1);
}

// `path` without the "\\?\" that the system puts before a final path, where the rest is
// short enough for every call.
std::wstring without_long_prefix(std::wstring path) {
    const std::wstring_view prefix = L"\\\\?\\";
    const std::wstring_view unc = L"\\\\?\\UNC\\";
    if (path.starts_with(unc) && path.size() - unc.size() + 2 < MAX_PATH) {
        return L"\\\\" + path.substr(unc.size());
    }
    if (path.starts_with(prefix) && path.size() - prefix.size() < MAX_PATH) {
        return path.substr(prefix.size());
    }
    return path;
}

// The path of the open file as the system finally names it; empty when it cannot tell.
// Wine shows a Unix symbolic link only here: opened, it is its target.
std::string final_path_of(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return {};
        }
        if (length < final.size()) {
            final.resize(length);
            return utf8(without_long_prefix(std::move(final)));
        }
        final.resize(length);
    }
}

// The file that the full path `full` finally names, through every link, as the system spells
// it; a name that does not exist yet is the final path of its folder with that name. A chain
// of links that never ends fails.
std::string final_path(const std::string& full) {
    const Handle file{CreateFileW(wide(full).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANT_RESOLVE_FILENAME) {
            fail(GenerationStep::replace, full, error);
        }
        const std::string folder = folder_of(full);
        if (error != ERROR_FILE_NOT_FOUND || folder.empty() || folder.size() == full.size()) {
            return full;
        }
        std::string final_folder = final_path(folder);
        if (!final_folder.ends_with('\\')) {
            final_folder += '\\';
        }
        return final_folder + full.substr(folder.size());
    }
    const std::string final = final_path_of(file.get());
    return final.empty() ? full : final;
}

// The final path of a folder, with its separator.
std::string final_folder(const std::string& folder) {
    std::string final = final_path(folder);
    if (!final.ends_with('\\')) {
        final += '\\';
    }
    return final;
}

// The output's access rules (its DACL), for the file that is to take its place; empty when
// they cannot be read.
std::vector<unsigned char> access_rules_of(const std::string& path) {
    const std::wstring name = wide(path);
    DWORD size = 0;
    GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> rules(size);
    if (size == 0 ||
        !GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, rules.data(), size, &size)) {
        rules.clear();
    }
    return rules;
}

std::string system_temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return length > 0 && length <= MAX_PATH ? utf8({folder, length}) : std::string{};
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // Pieces well below the 32-bit limit of a single call.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool seek(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

// Makes the file `to`, from `to_offset` on, hold exactly the bytes of `from` from `from_offset`
// on, and flushes it to the disk. A failure names the file that failed and the step.
void copy_over(HANDLE from, const std::string& from_name, std::uint64_t from_offset, HANDLE to,
               const std::string& to_name, std::uint64_t to_offset) {
    if (!seek(from, from_offset)) {
        fail(GenerationStep::replace, from_name);
    }
    if (!seek(to, to_offset)) {
        fail(GenerationStep::write, to_name);
    }
    constexpr DWORD piece = 1u << 20;
    const auto buffer = std::make_unique<char[]>(piece);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.get(), piece, &got, nullptr)) {
            fail(GenerationStep::replace, from_name);
        }
        if (got == 0) {
            break;
        }
        if (!write_all(to, {buffer.get(), got})) {
            fail(GenerationStep::write, to_name);
        }
    }
    if (!SetEndOfFile(to)) {
        fail(GenerationStep::write, to_name);
    }
    if (!FlushFileBuffers(to)) {
        fail(GenerationStep::flush, to_name);
    }
}

// An open file read by position, for the journal's record.
class HandleReader : public PositionedReader {
public:
    HandleReader(HANDLE file, const std::string& name) : file_(file), name_(name) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 24));
        if (!ReadFile(file_, buffer, wanted, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                return 0;
            }
            fail(GenerationStep::read_copy, name_);
        }
        return got;
    }

private:
    HANDLE file_;
    const std::string& name_;
};

std::uint64_t size_of(HANDLE file, const std::string& name) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        fail(GenerationStep::read_copy, name);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Whether the open `file`, listed as `path`, may be taken for one of this program's own
// files: a regular file under that very name (not a link or a reparse point; Wine shows a Unix
// link only by a final path that is another), with no other name, owned by the user.
bool is_own_plain_file(HANDLE file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file, &information) &&
           !(information.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           information.nNumberOfLinks == 1 && final_path_of(file) == path && owned_by_user(file);
}

// Removes the files in `folder` (a final path, with its separator) that carry a temporary name
// of ours and that no running instance holds: a run that was killed, or a backup that could
// not go at once, left them. A running instance holds its files without sharing, so they do
// not open here, and stay. Only the user's own plain files go, through the handle that was
// checked, never what a link leads to, and never `output`, whatever its name.
void remove_leftovers(const std::string& folder, const std::optional<FileIdentity>& output) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = wide(folder + std::string{temporary_prefix} + "*");
    std::unique_ptr<void, decltype(&FindClose)> search{FindFirstFileW(pattern.c_str(), &found),
                                                       FindClose};
    if (search.get() == INVALID_HANDLE_VALUE) {
        search.release();
        return;
    }
    do {
        const std::string name = utf8(found.cFileName);
        if (!is_leftover_name(name)) {
            continue;
        }
        const std::string path = folder + name;
        const Handle file = open_unfollowed(path, DELETE);
        if (!file || !is_own_plain_file(file.get(), path) ||
            (output && identity_of(file.get()) == output)) {
            continue;
        }
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    } while (FindNextFileW(search.get(), &found));
}

} // namespace

ReplaceCall set_replace_call(ReplaceCall call) {
    return std::exchange(replace_call, call);
}

std::string native_path(std::string path) {
    return path;
}

struct TemplateFile::State {
    Handle file;
    std::string path;
};

namespace {

// A handle that asks for no access at all, which the system grants whatever sharing other
// handles allow: enough to tell which file a name leads to.
HANDLE open_for_identity(const std::string& path) {
    return CreateFileW(wide(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file's identity; nothing when it cannot be opened or told.
std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path) {
    const Handle file{open_for_identity(path)};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    return information;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

TemplateFile::TemplateFile(const std::string& settings_path, const std::string& output_path)
    : state_(std::make_unique<State>()) {
    state_->path = from_settings(settings_path);
    const std::string output = from_settings(output_path);
    // The output, claimed first, is held open by this run: an output that is the template
    // would keep the template from opening without sharing, so that case is told first.
    const auto template_identity = identity_of(state_->path);
    const auto output_identity = identity_of(output);
    if (template_identity && output_identity &&
        same_identity(*template_identity, *output_identity)) {
        fail(GenerationStep::same_file, output, ERROR_SHARING_VIOLATION);
    }
    state_->file =
        Handle{CreateFileW(wide(state_->path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!state_->file) {
        fail(GenerationStep::open_template, state_->path);
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    const Handle other{open_for_identity(output)};
    BY_HANDLE_FILE_INFORMATION theirs{};
    // When the files cannot be told apart, they count as the same: that fails safely.
    const bool same = !GetFileInformationByHandle(state_->file.get(), &mine) ||
                      (other && (!GetFileInformationByHandle(other.get(), &theirs) ||
                                 same_identity(mine, theirs)));
    if (same) {
        // What creating the output would meet: the template is held without sharing.
        fail(GenerationStep::same_file, output, ERROR_SHARING_VIOLATION);
    }
}

TemplateFile::~TemplateFile() = default;

std::size_t TemplateFile::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        fail(GenerationStep::read_template, state_->path);
    }
    return got;
}

// Holds an existing output locked against other runs for as long as it lives.
class OutputLock {
public:
    // Waits a little for another run that holds `path`, then fails saying it is in use.
    explicit OutputLock(const std::string& path) {
        file_ = Handle{CreateFileW(wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr)};
        if (!file_) {
            return; // what keeps it closed fails the generation later, with its own cause
        }
        const bool locked = lock_within_wait(
            [this] {
                OVERLAPPED at{};
                at.Offset = static_cast<DWORD>(output_lock_offset);
                at.OffsetHigh = static_cast<DWORD>(output_lock_offset >> 32);
                return LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                  0, 1, 0, &at) != FALSE;
            },
            [](int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); });
        if (!locked) {
            fail(GenerationStep::output_in_use, path, ERROR_LOCK_VIOLATION);
        }
    }

    // The output's identity, while it could be opened.
    std::optional<FileIdentity> identity() const {
        return file_ ? identity_of(file_.get()) : std::nullopt;
    }

private:
    Handle file_; // closing it ends the lock
};

struct OutputFile::State {
    std::string target; // the output's final path: the file that gets the new text
    bool exists = false;
    DWORD attributes = 0;
    TemporaryFile text;  // the new text
    bool beside = false; // the new text is in the output's folder and can take its place
    bool in_place = false;
    std::optional<OutputLock> lock;
    // The existing output's identity: no cleanup removes it, and recovery compares with it.
    std::optional<FileIdentity> identity;
    std::optional<GenerationFailure> refused; // why the output cannot be claimed

    // The file that the new text goes into, as the user knows it.
    const std::string& text_name() const { return beside ? target : text.path(); }
};

namespace {

// Where journals live: the user's temporary folder, which the system does not clear at
// start-up, as its final path. `users` tells whether it belongs to the user; no journal
// is kept in or taken from a folder of anyone else's.
struct JournalFolder {
    std::string path; // empty when there is none
    bool users = false;
};

JournalFolder journal_folder() {
    const std::string temporary = system_temporary_folder();
    if (temporary.empty()) {
        return {};
    }
    JournalFolder folder{final_folder(temporary)};
    const Handle opened = open_unfollowed(folder.path, 0);
    BY_HANDLE_FILE_INFORMATION information{};
    folder.users = opened && GetFileInformationByHandle(opened.get(), &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   owned_by_user(opened.get());
    return folder;
}

// The kept copy of an output's old bytes during a rewrite in place: its record, which names
// the output and tells its old and new texts apart, then the old text. Under a temporary name
// while it is being written, then, once complete, under its journal name, held all the while
// without sharing and readable by the user alone. It goes when this object goes, once the
// output is whole, unless kept.
class Journal {
public:
    Journal(const std::string& target, HANDLE output, const FileIdentity& identity, HANDLE new_text,
            const std::string& new_text_name)
        : target_(target), output_(output), identity_(identity), new_text_(new_text),
          new_text_name_(new_text_name) {
        const JournalFolder folder = journal_folder();
        if (folder.path.empty()) {
            fail(GenerationStep::keep_old, target, ERROR_PATH_NOT_FOUND);
        }
        if (!folder.users) {
            fail(GenerationStep::keep_old, folder.path, ERROR_ACCESS_DENIED);
        }
        path_ = folder.path + journal_file_name(identity);
        remove_leftovers(folder.path, identity);
        PrivateSecurity private_security;
        if (private_security.get() == nullptr) {
            fail(GenerationStep::keep_old, path_, ERROR_INVALID_SECURITY_DESCR);
        }
        if (!file_.create(folder.path, temporary_prefix.data(), private_security.get(), DELETE)) {
            fail(GenerationStep::keep_old, path_);
        }
        old_length_ = size_of(output, target);
        new_length_ = size_of(new_text, new_text_name);
        text_offset_ = journal_record_size(old_length_, new_length_);
    }
    HANDLE handle() const { return file_.handle(); }
    const std::string& path() const { return file_.path(); }
    // Where the old text starts in the journal.
    std::uint64_t text_offset() const { return text_offset_; }
    // The old text is in: the record goes before it, and the journal, complete and on the
    // disk, takes its name.
    void complete() {
        HandleReader old_text{output_, target_};
        HandleReader new_text{new_text_, new_text_name_};
        const std::string record =
            serialise(make_journal_record(identity_, old_text, old_length_, new_text, new_length_));
        if (!seek(file_.handle(), 0) || !write_all(file_.handle(), record) ||
            !FlushFileBuffers(file_.handle())) {
            fail(GenerationStep::keep_old, path());
        }
        if (!file_.rename_to(path_)) {
            fail(GenerationStep::keep_old, path_);
        }
    }
    void keep() { file_.keep(); }

private:
    std::string target_;
    HANDLE output_;
    FileIdentity identity_;
    HANDLE new_text_;
    std::string new_text_name_;
    std::uint64_t old_length_ = 0;
    std::uint64_t new_length_ = 0;
    std::uint64_t text_offset_ = 0;
    std::string path_;
    TemporaryFile file_;
};

// Gives the open journal `file` a name under which no run applies or removes it.
void set_aside(HANDLE file, const std::string& journal, const std::string& folder,
               const FileIdentity& output) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (rename_open_file(file, folder + set_aside_file_name(output, random_part()))) {
            return;
        }
    }
    fail(GenerationStep::roll_back, journal);
}

// Puts back an output whose rewrite in place was cut short, from the journal its run left,
// before anything else happens to it. A journal that cannot be put back stays and is named.
// Only a plain file of the user's own, in the user's own folder, is ever read into the output:
// anything else under the journal's name fails the generation, naming it, and stays as it is.
void roll_back_interrupted_rewrite(const std::string& target,
                                   const std::optional<FileIdentity>& output_identity) {
    if (!output_identity) {
        return; // no output, or one that cannot be told: it has no journal
    }
    const JournalFolder folder = journal_folder();
    if (folder.path.empty()) {
        return;
    }
    const std::string journal = folder.path + journal_file_name(*output_identity);
    // Without sharing: a run still at work holds its journal the same way.
    Handle file = open_unfollowed(journal, GENERIC_READ | DELETE);
    if (!file) {
        const DWORD error = GetLastError();
        // A temporary folder that is not one holds no journal.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_DIRECTORY) {
            return;
        }
        if (error == ERROR_SHARING_VIOLATION) {
            // Its run is still at work on another name of the same file.
            fail(GenerationStep::output_in_use, target, error);
        }
        fail(GenerationStep::roll_back, journal, error);
    }
    if (!folder.users || !is_own_plain_file(file.get(), journal)) {
        fail(GenerationStep::untrusted_journal, journal, ERROR_ACCESS_DENIED);
    }
    const Handle output{CreateFileW(wide(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!output) {
        fail(GenerationStep::roll_back, journal);
    }
    try {
        // Put back only onto what the interrupted rewrite itself left: a mixture of its own
        // old and new texts. Anything else wrote the output since; the journal no longer
        // belongs to it and is set aside, and the generation goes on.
        HandleReader journal_reader{file.get(), journal};
        const std::optional<JournalRecord> record =
            read_journal(journal_reader, size_of(file.get(), journal));
        HandleReader output_reader{output.get(), target};
        if (!record || record->output != *output_identity ||
            !holds_mixture(*record, output_reader, size_of(output.get(), target))) {
            set_aside(file.get(), journal, folder.path, *output_identity);
            return;
        }
        copy_over(file.get(), journal, journal_record_size(record->old_length, record->new_length),
                  output.get(), target, 0);
    } catch (const GenerationFailure& failure) {
        fail(GenerationStep::roll_back, journal, failure.system_error);
    }
    // A journal that stayed would put these old bytes back once more, over a later text.
    // It goes through the handle that was checked.
    FILE_DISPOSITION_INFO remove{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove)) {
        fail(GenerationStep::roll_back, journal);
    }
}

DWORD link_count(const std::string& path) {
    const Handle file{CreateFileW(wide(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr)};
    BY_HANDLE_FILE_INFORMATION information{};
    return file && GetFileInformationByHandle(file.get(), &information) ? information.nNumberOfLinks
                                                                        : 1;
}

bool can_write(const std::string& path) {
    return static_cast<bool>(
        Handle{CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr)});
}

} // namespace

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    try {
        s.target = path.empty() ? std::string{} : full_path(from_settings(path));
        if (s.target.empty()) {
            fail(GenerationStep::replace, from_settings(path), ERROR_PATH_NOT_FOUND);
        }
        s.target = final_path(s.target);
        s.attributes = GetFileAttributesW(wide(s.target).c_str());
        if (s.attributes != INVALID_FILE_ATTRIBUTES) {
            // Only a file is replaced (the replacement call would move a folder aside), and
            // never a read-only one.
            if (s.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
                fail(GenerationStep::replace, s.target, ERROR_ACCESS_DENIED);
            }
            s.exists = true;
        }
    } catch (const GenerationFailure& failure) {
        // No output to claim: prepare() says why, after the template's own failures.
        s.refused = failure;
        return;
    }
    if (s.exists) {
        s.lock.emplace(s.target);
        s.identity = s.lock->identity();
    }
    roll_back_interrupted_rewrite(s.target, s.identity);
}

void OutputFile::prepare() {
    State& s = *state_;
    if (s.refused) {
        throw *s.refused;
    }
    if (s.exists) {
        // A new file would leave the output's other names with the old text.
        s.in_place = link_count(s.target) > 1;
    }
    // The new text beside the output gets the output's access rules from the start, so that
    // no one reads it who may not read the output; a new output's, what the folder passes on.
    std::vector<unsigned char> rules =
        s.exists ? access_rules_of(s.target) : std::vector<unsigned char>{};
    SECURITY_ATTRIBUTES security{sizeof security, rules.empty() ? nullptr : rules.data(), FALSE};
    const std::string beside = folder_of(s.target);
    remove_leftovers(beside, s.identity);
    // In the temporary folder the text is the user's alone.
    PrivateSecurity private_security;
    struct Creator {
        TemporaryFile& file;
        const std::string& beside;
        SECURITY_ATTRIBUTES* security;
        SECURITY_ATTRIBUTES* private_security;
        bool create(const std::string& folder, const char* prefix) {
            if (folder == beside) {
                return file.create(folder, prefix, security);
            }
            if (private_security == nullptr) {
                SetLastError(ERROR_INVALID_SECURITY_DESCR);
                return false;
            }
            return file.create(folder, prefix, private_security);
        }
    } creator{s.text, beside, rules.empty() ? nullptr : &security, private_security.get()};
    s.beside = create_text_file(creator, s.target, s.exists, beside, temporary_prefix.data(),
                                system_temporary_folder(), GetLastError, can_write);
    s.in_place = s.in_place || !s.beside;
}

OutputFile::~OutputFile() = default;

const std::string& OutputFile::name() const {
    return state_->target;
}

void OutputFile::write(std::string_view bytes) {
    if (!write_all(state_->text.handle(), bytes)) {
        fail(GenerationStep::write, state_->text_name());
    }
}

namespace {

// After a failed replacement the old output (the file `output`) is either still in place or
// under the backup name, whichever error the system gave. From the backup name it goes back
// under its own name only while that name is free: never over another file, such as one whose
// name differs only in case where names are matched ignoring it (Wine on a Unix folder). Where
// it cannot go back, it takes a name of its own that no cleanup removes, and the failure
// names that.
void put_back(const std::string& target, const std::string& backup,
              const std::optional<FileIdentity>& output) {
    {
        const Handle moved = open_unfollowed(backup, 0);
        if (!moved || !output || identity_of(moved.get()) != output) {
            return; // the old output never left its name
        }
    }
    if (MoveFileExW(wide(backup).c_str(), wide(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return;
    }
    const DWORD why = GetLastError();
    for (int number = 1; number < 100; ++number) {
        const std::string kept = target + ".old" + (number > 1 ? std::to_string(number) : "");
        if (MoveFileExW(wide(backup).c_str(), wide(kept).c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::restore, kept, why);
        }
    }
    fail(GenerationStep::restore, backup, why);
}

void replace_in_one_step(OutputFile::State& s) {
    if (!FlushFileBuffers(s.text.handle())) {
        fail(GenerationStep::flush, s.target);
    }
    s.text.close();
    if (!s.exists) {
        if (!MoveFileExW(wide(s.text.path()).c_str(), wide(s.target).c_str(),
                         MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::replace, s.target);
        }
        s.text.keep();
        return;
    }
    // The output's attributes (hidden, system, archive) stay with the new content.
    const DWORD kept =
        s.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW(wide(s.text.path()).c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    const std::string backup = unused_name(folder_of(s.target), temporary_prefix.data());
    if (!replace_call(wide(s.target).c_str(), wide(s.text.path()).c_str(), wide(backup).c_str())) {
        const DWORD why = GetLastError();
        put_back(s.target, backup, s.identity);
        fail(GenerationStep::replace, s.target, why);
    }
    s.text.keep();
    // Another program that holds the old output with delete sharing keeps it from going now:
    // it is then a leftover, which a later run removes.
    DeleteFileW(wide(backup).c_str());
}

void rewrite_in_place(OutputFile::State& s) {
    // Shared for reading only with this run's own lock handle; no other writer gets in.
    const Handle output{CreateFileW(wide(s.target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!output) {
        fail(GenerationStep::replace, s.target);
    }
    const std::optional<FileIdentity> identity = identity_of(output.get());
    if (!identity) {
        fail(GenerationStep::keep_old, s.target);
    }
    Journal journal{s.target, output.get(), *identity, s.text.handle(), s.text.path()};
    // The old text sits in the journal after its record.
    const auto copy = [&journal](HANDLE from, const std::string& from_name, HANDLE to,
                                 const std::string& to_name) {
        copy_over(from, from_name, from == journal.handle() ? journal.text_offset() : 0, to,
                  to_name, to == journal.handle() ? journal.text_offset() : 0);
    };
    rewrite_with_way_back(output.get(), s.target, s.text.handle(), s.text.path(), journal.handle(),
                          journal, copy);
}

} // namespace

void OutputFile::commit() {
    if (state_->in_place) {
        rewrite_in_place(*state_);
    } else {
        replace_in_one_step(*state_);
    }
}

} // namespace kelpa
