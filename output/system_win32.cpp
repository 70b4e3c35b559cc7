// The Windows answers to system.h. Paths stay UTF-16, as the system's wide calls take them;
// a path becomes UTF-8 only to be named in a failure.
#include "output/system.h"

#include "output/replace_call_win32.h"
#include "output/run_files.h"
#include "text/wide_text_win32.h"

#include <aclapi.h>
#include <algorithm>
#include <memory>
#include <sddl.h>
#include <vector>
#include <windows.h>

namespace kelpa {

std::string failure_path(const std::filesystem::path& path) {
    return to_utf8(path.native());
}

namespace sys {

namespace {

// Whether this program runs under Wine, told as Wine's own FAQ tells it: by an export of its
// ntdll. Wine maps access rules to Unix modes (wine_mode_rules) and leaves the Unix file-size
// limit to end a program whose write starts at it (File::write_at).
bool under_wine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

HANDLE handle_of(const File& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

File file_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? File{} : File{reinterpret_cast<std::intptr_t>(handle)};
}

std::string name_of(const fs::path& path) {
    return to_utf8(path.native());
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle that asks for no access at all, which the system grants whatever sharing other
// handles allow: enough to tell which file a name leads to.
File open_for_identity(const fs::path& path) {
    return file_of(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// `path` itself, never what a link or reparse point there leads to; no one else may open it
// meanwhile, so a running instance's file, held without sharing, does not open.
File open_unfollowed(const fs::path& path, DWORD access) {
    return file_of(CreateFileW(path.c_str(), access | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// `path` without the "\\?\" that the system puts before a final path, where the rest is short
// enough for every call.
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

// The path of the open file as the system finally names it; empty when it cannot tell. Wine
// shows a Unix symbolic link only here: opened, it is its target.
std::wstring final_path_of(const File& file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle_of(file), final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return {};
        }
        if (length < final.size()) {
            final.resize(length);
            return without_long_prefix(std::move(final));
        }
        final.resize(length);
    }
}

// The file that the full path `full` finally names, through every link, as the system spells
// it; a name that does not exist yet is the final path of its folder with that name. A chain
// of links that never ends fails.
fs::path final_path(const fs::path& full) {
    if (const File file = open_for_identity(full)) {
        const std::wstring final = final_path_of(file);
        return final.empty() ? full : fs::path{final};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_CANT_RESOLVE_FILENAME) {
        fail(GenerationStep::replace, name_of(full), error);
    }
    const fs::path folder = full.parent_path();
    if (error != ERROR_FILE_NOT_FOUND || folder.empty() || folder == full) {
        return full;
    }
    return final_path(folder) / full.filename();
}

// The full path of `path`, as the system spells it: a trailing dot or space of the file name,
// which the system drops, is gone here too.
fs::path full_path(const fs::path& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        const bool fits = length < full.size();
        full.resize(length);
        if (fits) {
            return full;
        }
    }
}

bool is_device(const fs::path& full) {
    return full.native().starts_with(L"\\\\.\\");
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
        const PSID found = which == TokenUser
                               ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
        const auto* first = static_cast<const unsigned char*>(found);
        result.assign(first, first + GetLengthSid(found));
    }
    CloseHandle(token);
    return result;
}

const std::vector<unsigned char>& user_sid() {
    static const std::vector<unsigned char> sid = token_sid(TokenUser);
    return sid;
}

// Whether the open file or folder belongs to the user this program runs as: to the user, or
// to the owner the user's files get (an elevated administrator's files belong to the
// Administrators group).
bool owned_by_user(const File& file) {
    static const std::vector<unsigned char> default_owner = token_sid(TokenOwner);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle_of(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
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

// Access rules that let the user alone in (under Wine: Unix mode 0600); null when they cannot
// be made, which fails safe where it is used.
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
        // Wine gives the rights of a rule that names the user to the file's group too, and
        // those of the owner's rights to the owner alone (wine_mode_rules).
        const std::wstring rules = under_wine() ? L"O:OWD:P(A;;FRFWSD;;;OW)"
                                                : L"D:P(A;;FRFWSD;;;" + std::wstring(sid) + L")";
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

// The output's access rules (its DACL), for the file that is to take its place; empty when
// they cannot be read.
std::vector<unsigned char> access_rules_of(const fs::path& path) {
    DWORD size = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> rules(size);
    if (size == 0 ||
        !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, rules.data(), size, &size)) {
        rules.clear();
    }
    return rules;
}

// Access rules as a security descriptor of their own, with an owner; it points into the two
// buffers.
struct OwnedRules {
    SECURITY_DESCRIPTOR descriptor{};
    std::vector<unsigned char> owner;
    std::vector<unsigned char> rules; // the ACL
};

// Under Wine a file's access rules are only a view of its Unix mode, made of the user's and
// everyone's rights (never the group's, and reading always counts as executing too), and rules
// given to a file become its mode again: a rule that names the user grants its rights to the
// group too, one that names the owner's rights (OWNER RIGHTS, made the owner as well, which
// Wine ignores for a file) to the owner alone, and executing sets the execute bits. So the
// output's rules, with every rule of the user's made the owner's and no execution, give the
// output's mode back for the user and everyone, and the group gets everyone's bits: 0600,
// 0644 and 0666 stay, 0640 becomes 0600 and 0664 0644, never wider, and no execute bit stays.
// Nothing when the rules cannot be read or made.
std::unique_ptr<OwnedRules> wine_mode_rules(const fs::path& output) {
    std::vector<unsigned char> rules = access_rules_of(output);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL old = nullptr;
    if (rules.empty() || !GetSecurityDescriptorDacl(rules.data(), &present, &old, &defaulted) ||
        !present || old == nullptr) {
        return nullptr;
    }
    auto made = std::make_unique<OwnedRules>();
    made->owner.resize(SECURITY_MAX_SID_SIZE);
    DWORD owner_size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, made->owner.data(), &owner_size)) {
        return nullptr;
    }
    const std::vector<unsigned char>& user = user_sid();
    // No rule grows here: the owner's rights are a SID no longer than the user's.
    made->rules.resize(old->AclSize);
    const auto acl = reinterpret_cast<PACL>(made->rules.data());
    if (!InitializeAcl(acl, old->AclSize, ACL_REVISION)) {
        return nullptr;
    }
    GENERIC_MAPPING file_rights{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                FILE_ALL_ACCESS};
    for (DWORD index = 0; index < old->AceCount; ++index) {
        void* rule = nullptr;
        if (!GetAce(old, index, &rule)) {
            return nullptr;
        }
        const auto* header = static_cast<const ACE_HEADER*>(rule);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_DENIED_ACE_TYPE) {
            continue; // nothing that Wine makes a mode bit of
        }
        // An allowed and a denied rule share their layout.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(rule);
        DWORD rights = allowed->Mask;
        MapGenericMask(&rights, &file_rights);
        rights &= ~FILE_EXECUTE;
        PSID sid = &allowed->SidStart;
        if (!user.empty() && EqualSid(sid, const_cast<unsigned char*>(user.data()))) {
            sid = made->owner.data();
        }
        const bool added =
            header->AceType == ACCESS_ALLOWED_ACE_TYPE
                ? AddAccessAllowedAceEx(acl, ACL_REVISION, header->AceFlags, rights, sid)
                : AddAccessDeniedAceEx(acl, ACL_REVISION, header->AceFlags, rights, sid);
        if (!added) {
            return nullptr;
        }
    }
    SECURITY_DESCRIPTOR* descriptor = &made->descriptor;
    return InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorOwner(descriptor, made->owner.data(), FALSE) &&
                   SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)
               ? std::move(made)
               : nullptr;
}

// A name in `folder` that nothing has yet, by the shared rule of temporary names.
fs::path unused_name(const fs::path& folder) {
    for (;;) {
        fs::path name = folder / temporary_name();
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return name;
        }
    }
}

// Gives the open `file` the name `path`, which nothing may have yet; the file must have been
// opened with DELETE access.
bool rename_open_file(const File& file, const fs::path& path) {
    const std::wstring& name = path.native();
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    return SetFileInformationByHandle(handle_of(file), FileRenameInfo, rename,
                                      static_cast<DWORD>(size));
}

bool remove_open_file(const File& file) {
    FILE_DISPOSITION_INFO remove{TRUE};
    return SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &remove, sizeof remove);
}

// Whether the open `file`, listed as `path`, may be taken for one of this program's own files:
// a regular file under that very name (not a link or a reparse point; Wine shows a Unix link
// only by a final path that is another), with no other name, owned by the user.
bool is_own_plain_file(const File& file, const fs::path& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle_of(file), &information) &&
           !(information.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           information.nNumberOfLinks == 1 && final_path_of(file) == path.native() &&
           owned_by_user(file);
}

// After a failed replacement the old output (the file `output`) is either still in place or
// under the backup name, whichever error the system gave. From the backup name it goes back
// under its own name only while that name is free: never over another file, such as one whose
// name differs only in case where names are matched ignoring it (Wine on a Unix folder). Where
// it cannot go back, it takes a name of its own that no cleanup removes, and the failure names
// that.
void put_back(const fs::path& target, const fs::path& backup,
              const std::optional<FileIdentity>& output) {
    if (const File moved = open_unfollowed(backup, 0);
        !moved || !output || moved.identity() != output) {
        return; // the old output never left its name
    }
    if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return;
    }
    const DWORD why = GetLastError();
    for (int number = 1; number < 100; ++number) {
        fs::path kept = target;
        kept += L".old" + (number > 1 ? std::to_wstring(number) : L"");
        if (MoveFileExW(backup.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::restore, name_of(kept), why);
        }
    }
    fail(GenerationStep::restore, name_of(backup), why);
}

} // namespace

std::uint32_t last_error() {
    return GetLastError();
}

std::uint32_t code_of(Cause cause) {
    switch (cause) {
    case Cause::missing:
        return ERROR_PATH_NOT_FOUND;
    case Cause::denied:
        return ERROR_ACCESS_DENIED;
    case Cause::changed:
        return ERROR_SHARING_VIOLATION;
    case Cause::already_exists:
        return ERROR_ALREADY_EXISTS;
    case Cause::not_regular:
        return ERROR_ACCESS_DENIED;
    case Cause::interrupted:
        return ERROR_OPERATION_ABORTED;
    }
    return ERROR_INVALID_FUNCTION;
}

std::optional<std::size_t> File::read_at(std::uint64_t offset, char* buffer,
                                         std::size_t size) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 24));
    if (!ReadFile(handle_of(*this), buffer, wanted, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::nullopt;
    }
    return got;
}

// A write to a disk file that comes back short was cut at a limit on the file's size (under
// Wine the Unix one, ulimit -f): it fails as such, never written on at the limit, where Wine's
// write would end the program by SIGXFSZ. For the same reason every write under Wine after the
// file's start begins below where the last one ended: one byte early, with that byte again, and
// past the file's end at its end, with the zeros that the gap reads as. Should the limit lie
// there, it comes back short.
bool File::write_at(std::uint64_t offset, std::string_view bytes) const {
    const bool wine = under_wine();
    std::string early; // the bytes written again before `offset`
    if (wine && offset > 0) {
        const std::optional<std::uint64_t> end = size();
        if (!end) {
            return false;
        }
        const std::uint64_t from = std::min(offset - 1, *end);
        early.assign(static_cast<std::size_t>(offset - from), '\0');
        if (from < *end && !read_at(from, early.data(), 1)) {
            return false;
        }
    }
    while (!bytes.empty()) {
        // Pieces well below the 32-bit limit of a single call.
        const std::size_t taken = std::min<std::size_t>(bytes.size(), 1u << 24);
        std::string_view piece = bytes.substr(0, taken);
        if (!early.empty()) {
            early += piece;
            piece = early;
        }
        const std::uint64_t start = offset + taken - piece.size();
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        const auto size = static_cast<DWORD>(piece.size());
        DWORD written = 0;
        if (!WriteFile(handle_of(*this), piece.data(), size, &written, &at)) {
            return false;
        }
        if (written < size) {
            SetLastError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        offset += taken;
        if (wine) {
            early.assign(1, bytes[taken - 1]);
        }
        bytes.remove_prefix(taken);
    }
    return true;
}

bool File::set_size(std::uint64_t size) const {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle_of(*this), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle_of(*this));
}

void File::start_writeback(std::uint64_t, std::uint64_t) const {}

bool File::sync() const {
    return FlushFileBuffers(handle_of(*this));
}

std::optional<std::uint64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(*this), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileIdentity> File::identity() const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(*this), &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

bool File::close() {
    return !*this || CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, invalid)));
}

// Windows sends a GUI program no request to end that a run could hold off.
EndRequests::EndRequests() = default;

EndRequests::~EndRequests() = default;

bool EndRequests::asked() const {
    return false;
}

// Only a file is replaced (the replacement call would move a folder aside), and never a
// read-only one or a device (NUL, COM1, CON: the system's full path of such a name is
// "\\.\NUL").
FoundOutput find_output(const fs::path& given) {
    const fs::path full = given.empty() ? fs::path{} : full_path(given);
    if (full.empty()) {
        fail(GenerationStep::replace, failure_path(given), ERROR_PATH_NOT_FOUND);
    }
    if (is_device(full)) {
        fail_not_a_file(GenerationStep::replace, failure_path(given), FailureCause::device_name);
    }
    FoundOutput output{final_path(full), {}, false};
    output.name = name_of(output.path);
    const DWORD attributes = GetFileAttributesW(output.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            fail(GenerationStep::replace, output.name, ERROR_ACCESS_DENIED);
        }
        output.exists = true;
    }
    return output;
}

fs::path temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return length > 0 && length <= MAX_PATH ? fs::path{std::wstring{folder, length}} : fs::path{};
}

// The user's temporary folder, which the system does not clear at start-up, as its final path.
StateFolder state_folder() {
    const fs::path temporary = temporary_folder();
    if (temporary.empty()) {
        return {};
    }
    StateFolder folder{final_path(temporary)};
    const File opened = open_unfollowed(folder.path, 0);
    BY_HANDLE_FILE_INFORMATION information{};
    folder.own = opened && GetFileInformationByHandle(handle_of(opened), &information) &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && owned_by_user(opened);
    return folder;
}

void remove_empty_folder(const fs::path& folder) {
    RemoveDirectoryW(folder.c_str());
}

OutputLock::OutputLock(const FoundOutput& output) {
    output_ = file_of(CreateFileW(output.path.c_str(), GENERIC_READ, share_all, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

// A byte-range lock on a handle of the output's own, far past its text.
void OutputLock::take(const FoundOutput& output) {
    const HANDLE file = handle_of(output_);
    const bool locked = lock_within_wait(
        [file] {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(output_lock_offset);
            at.OffsetHigh = static_cast<DWORD>(output_lock_offset >> 32);
            return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                              &at) != FALSE;
        },
        [](int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); });
    if (!locked) {
        fail(GenerationStep::output_in_use, output.name, ERROR_LOCK_VIOLATION);
    }
}

// Closing the handle ends the lock.
OutputLock::~OutputLock() = default;

std::optional<FileIdentity> OutputLock::identity() const {
    return output_ ? output_.identity() : std::nullopt;
}

// The held output is asked; one that the lock could not open, by its name.
Writable check_writable(const FoundOutput& output, const OutputLock* lock) {
    if (!output.exists) {
        return {};
    }
    const bool held = lock != nullptr && lock->output();
    const File opened = held ? File{} : open_for_identity(output.path);
    const File& file = held ? lock->output() : opened;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool linked = file && GetFileInformationByHandle(handle_of(file), &information) &&
                        information.nNumberOfLinks > 1;
    return {true, linked};
}

bool may_write(const fs::path& output) {
    return static_cast<bool>(
        file_of(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr)));
}

// Held open without any sharing, delete included, so that another run's cleanup of leftovers
// cannot remove it while it is in use. A temporary file beside an existing output gets the
// output's access rules from the start, so that no one reads it who may not read the output.
bool TemporaryFile::create(const fs::path& folder, Access access, const fs::path& output) {
    remove();
    folder_ = folder;
    // Under Wine the output's mode comes with carry_protections; until then the user's alone.
    if (access == Access::like_output && under_wine()) {
        access = Access::private_file;
    }
    std::vector<unsigned char> rules =
        access == Access::like_output ? access_rules_of(output) : std::vector<unsigned char>{};
    SECURITY_ATTRIBUTES like_output{sizeof like_output, rules.data(), FALSE};
    PrivateSecurity private_security;
    SECURITY_ATTRIBUTES* security = rules.empty() ? nullptr : &like_output;
    if (access == Access::private_file) {
        security = private_security.get();
        if (security == nullptr) {
            SetLastError(ERROR_INVALID_SECURITY_DESCR);
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = unused_name(folder);
        file_ = file_of(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                    security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_) {
            path_ = std::move(path);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

// Every temporary file has its name from the start.
bool TemporaryFile::name_it() {
    return true;
}

bool TemporaryFile::name_exactly(const fs::path& name) {
    if (!rename_open_file(file_, name)) {
        return false;
    }
    path_ = name;
    return true;
}

bool TemporaryFile::remove() {
    file_.close();
    const bool removed = !path_.empty() && DeleteFileW(path_.c_str());
    path_.clear();
    return removed;
}

// The access rules came with the temporary file's making; the attributes go with the
// replacement. Under Wine the file was made the user's alone: the rules that stand for the
// output's mode are given now, which sets that mode whole, whatever the user's umask.
bool carry_protections(const FoundOutput& output, const OutputLock&, TemporaryFile& text) {
    if (!under_wine()) {
        return true;
    }
    const std::unique_ptr<OwnedRules> rules = wine_mode_rules(output.path);
    return rules && SetFileSecurityW(text.path().c_str(),
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &rules->descriptor);
}

// The existing output is replaced with ReplaceFileW, which keeps the old one under a backup
// name until the new one is in place, and puts it back should that fail.
void replace(const FoundOutput& output, TemporaryFile& text) {
    const std::optional<FileIdentity> old = [&] {
        const File file = open_for_identity(output.path);
        return file ? file.identity() : std::nullopt;
    }();
    // A late write error shows at the close, before the file takes the output's place.
    if (!text.file().close()) {
        fail(GenerationStep::flush, output.name);
    }
    if (!output.exists) {
        if (!MoveFileExW(text.path().c_str(), output.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::replace, output.name);
        }
        text.keep();
        return;
    }
    // The output's attributes (hidden, system, archive) stay with the new content.
    const DWORD kept = GetFileAttributesW(output.path.c_str()) &
                       (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW(text.path().c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    const fs::path backup = unused_name(folder_of(output.path));
    if (!replace_output(output.path.c_str(), text.path().c_str(), backup.c_str())) {
        const DWORD why = GetLastError();
        put_back(output.path, backup, old);
        fail(GenerationStep::replace, output.name, why);
    }
    text.keep();
    // Another program that holds the old output with delete sharing keeps it from going now:
    // it is then a leftover, which a later run removes.
    DeleteFileW(backup.c_str());
}

// Shared for reading only with this run's own lock handle; no other writer gets in.
File open_for_rewrite(const fs::path& output) {
    return file_of(CreateFileW(output.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr));
}

// Windows drops nothing when a file is written.
DroppedOnWrite::DroppedOnWrite(const File&) {}

void DroppedOnWrite::restore(const File&) const {}

// The output, locked first, is held open by this run: an output that is the template would
// keep the template from opening without sharing, so that case is told first. When the files
// cannot be told apart, they count as the same: that fails safely.
File open_template(const fs::path& path, const std::string& name, const fs::path& output) {
    if (is_device(full_path(path))) {
        fail_not_a_file(GenerationStep::open_template, name, FailureCause::device_name);
    }
    const auto identity_at = [](const fs::path& at) {
        const File file = open_for_identity(at);
        return file ? file.identity() : std::nullopt;
    };
    const std::optional<FileIdentity> output_identity = identity_at(output);
    if (const auto template_identity = identity_at(path);
        template_identity && output_identity && *template_identity == *output_identity) {
        fail(GenerationStep::same_file, failure_path(output), ERROR_SHARING_VIOLATION);
    }
    File file = file_of(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        fail(GenerationStep::open_template, name);
    }
    // A pipe (Wine shows a Unix one so) or a device: its text might never end.
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
        fail_not_a_file(GenerationStep::open_template, name);
    }
    const std::optional<FileIdentity> mine = file.identity();
    const File other = open_for_identity(output);
    const std::optional<FileIdentity> theirs = other ? other.identity() : std::nullopt;
    if (!mine || (other && (!theirs || *theirs == *mine))) {
        // What creating the output would meet: the template is held without sharing.
        fail(GenerationStep::same_file, failure_path(output), ERROR_SHARING_VIOLATION);
    }
    return file;
}

// Without sharing: a run still at work holds its journal the same way. Only a plain file of
// the user's own, in the user's own folder, is ever read into the output.
std::optional<File> open_journal(const StateFolder& folder, const fs::path& path,
                                 const std::string& output_name) {
    File file = open_unfollowed(path, GENERIC_READ | DELETE);
    if (!file) {
        const DWORD error = GetLastError();
        // A temporary folder that is not one holds no journal.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_DIRECTORY) {
            return std::nullopt;
        }
        if (error == ERROR_SHARING_VIOLATION) {
            // Its run is still at work on another name of the same file.
            fail(GenerationStep::output_in_use, output_name, error);
        }
        fail(GenerationStep::roll_back, name_of(path), error);
    }
    if (!folder.own || !is_own_plain_file(file, path)) {
        fail(GenerationStep::untrusted_journal, name_of(path), ERROR_ACCESS_DENIED);
    }
    return file;
}

// Through the handle that was checked.
bool rename_aside(File& file, const fs::path&, const fs::path& to) {
    if (rename_open_file(file, to)) {
        return true;
    }
    if (GetLastError() == ERROR_FILE_EXISTS) {
        SetLastError(ERROR_ALREADY_EXISTS);
    }
    return false;
}

bool remove_file(File& file, const fs::path&) {
    return remove_open_file(file);
}

// A name that MoveFileExW or SetFileInformationByHandle gave is written through already.
void sync_folder(const fs::path&) {}

// A running instance holds its files without sharing, so they do not open here, and stay. Only
// the user's own plain files go, through the handle that was checked, never what a link leads
// to.
void remove_leftovers(const fs::path& folder, bool (*is_ours)(std::string_view),
                      const std::optional<FileIdentity>& except) {
    WIN32_FIND_DATAW found{};
    const fs::path pattern = folder / (to_utf16(temporary_prefix) + L"*");
    const HANDLE first = FindFirstFileW(pattern.c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::unique_ptr<void, decltype(&FindClose)> search{first, FindClose};
    do {
        if (!is_ours(to_utf8(found.cFileName))) {
            continue;
        }
        const fs::path path = folder / found.cFileName;
        const File file = open_unfollowed(path, DELETE);
        if (file && is_own_plain_file(file, path) && file.identity() != except) {
            remove_open_file(file);
        }
    } while (FindNextFileW(search.get(), &found));
}

// The Windows program sits in its client's own folder: it makes no folder.
OutputFolders::OutputFolders(const fs::path&) {}

OutputFolders::~OutputFolders() = default;

} // namespace sys

} // namespace kelpa
