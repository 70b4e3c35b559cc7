// The Windows temporary file and the new text kept in one, the user's own files, and the
// cleanup of those that earlier runs left.
#include "output/files_win32.h"

#include "output/leftovers.h"
#include "output/rewrite_in_place.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace kelpa {

namespace {

// A security identifier of this process's token: `which` is TokenUser or TokenOwner.
std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which) {
    // Returns a copy of the identifier's bytes, or an empty vector on any failure, which callers
    // must test before using it as a SID.
    std::vector<unsigned char> result;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return result;
    }
    DWORD size = 0;
    // Called without a buffer, this fails by design and only reports the size needed.
    GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size > 0 && GetTokenInformation(token, which, information.data(), size, &size)) {
        // TOKEN_USER and TOKEN_OWNER both begin with the SID's address.
        const PSID found = which == TokenUser
                               ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
        // The SID lies inside `information`, which is gone on return, so its bytes are copied out.
        const auto* first = static_cast<const unsigned char*>(found);
        result.assign(first, first + GetLengthSid(found));
    }
    CloseHandle(token);
    return result;
}

// The user this program runs as.
const std::vector<unsigned char>& user_sid() {
    // Asked once and kept for the life of the process, an empty result included.
    static const std::vector<unsigned char> sid = token_sid(TokenUser);
    return sid;
}

// The output's access rules (its DACL), for the file that is to take its place; empty when
// they cannot be read.
std::vector<unsigned char> access_rules_of(const std::wstring& path) {
    // The first call only asks for the size. The second fills in a self-relative descriptor, one
    // block without outside pointers, so the vector can be handed on as it is.
    DWORD size = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> rules(size);
    if (size == 0 ||
        !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, rules.data(), size, &size)) {
        rules.clear();
    }
    return rules;
}

// OPEN_EXISTING neither creates nor truncates, so the trial leaves the contents as they are; the
// handle closes at once.
bool can_write(const std::wstring& path) {
    return static_cast<bool>(
        Handle{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr)});
}

} // namespace

// Opens a link itself, not what it points to, and FILE_FLAG_BACKUP_SEMANTICS lets directories open
// too, so that the caller can recognize and refuse both. Sharing nothing makes the open fail while
// another program has the file open for reading or writing. READ_CONTROL is what owned_by_user
// needs to read the owner.
Handle open_unfollowed(const std::wstring& path, DWORD access) {
    return Handle{CreateFileW(path.c_str(), access | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

// Two identities count as the user: the account itself and the token's default owner. They differ
// in an elevated process, for example, where new files may belong to the Administrators group.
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
    // `owner` points into this descriptor, so it is freed only after the comparisons.
    LocalFree(descriptor);
    return mine;
}

// Builds a descriptor with a single entry, for the current user. The P in the rules makes the list
// protected, so the folder's inheritable entries are not added. If any step fails, attributes_
// gets no descriptor from here.
PrivateSecurity::PrivateSecurity() {
    const std::vector<unsigned char>& user = user_sid();
    wchar_t* sid = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(const_cast<unsigned char*>(user.data()), &sid)) {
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

std::string random_part() {
    static std::random_device random;
    unsigned char bytes[random_part_length];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return random_part_from(bytes);
}

// `folder` must end in a separator, since the name is appended directly. An answer is only a
// guess, as another process may take the name next; TemporaryFile::create therefore insists on
// CREATE_NEW. Any error in the query ends the loop too, so a missing folder shows up when the file
// is made.
std::wstring unused_name(const std::wstring& folder, const char* prefix) {
    for (;;) {
        // The prefix and the random part are ASCII, the same in either spelling.
        std::wstring name = folder + to_utf16(prefix + random_part());
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return name;
        }
    }
}

// Renames through the handle, so the file that moves is the one held open, which must have been
// opened with DELETE access. An existing file at `path` makes it fail.
bool rename_open_file(HANDLE file, const std::wstring& path) {
    // The structure already contains one character of the name, so the sum leaves room for a
    // terminating zero, which the zeroed buffer provides. FileNameLength counts bytes without it:
    // 40 for a path of 20 characters.
    const std::size_t size = sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::copy(path.begin(), path.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size));
}

bool TemporaryFile::create(const std::wstring& folder, const char* prefix,
                           SECURITY_ATTRIBUTES* security, DWORD more_access) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = unused_name(folder, prefix);
        // Sharing nothing plays the part of a lock: while this handle is open, another run's
        // remove_leftovers cannot open the file and passes over it.
        Handle file{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | more_access, 0,
                                security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file) {
            name_ = to_utf8(path);
            path_ = std::move(path);
            handle_ = std::move(file);
            return true;
        }
        // Only a name taken in the meantime is worth another attempt; a missing folder or denied
        // access would fail each time.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

bool TemporaryFile::rename_to(const std::wstring& path) {
    if (!rename_open_file(handle_.get(), path)) {
        return false;
    }
    // Both spellings follow the rename, so that remove() deletes the file where it now is and
    // messages name it correctly.
    path_ = path;
    name_ = to_utf8(path);
    return true;
}

void TemporaryFile::remove() {
    // The handle was opened without sharing deletion, so DeleteFileW would fail while it is still
    // open.
    handle_.close();
    if (!path_.empty()) {
        DeleteFileW(path_.c_str());
        keep();
    }
}

bool write_all(HANDLE file, std::string_view bytes) {
    // 40 MiB, for example, go out as 16, 16 and 8 MiB. A call that succeeds but writes nothing
    // counts as failure, which keeps the loop finite.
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

// Comparing the final path shows that no link on the way led somewhere else. `path` must therefore
// be spelled as final_path_of spells it, or the user's own file is refused too.
bool is_own_plain_file(HANDLE file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file, &information) &&
           !(information.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           information.nNumberOfLinks == 1 && final_path_of(file) == path && owned_by_user(file);
}

// Removes what earlier runs left in `folder`, which must end in a separator. Each doubtful file is
// skipped and no failure is reported.
void remove_leftovers(const std::wstring& folder, const std::optional<FileIdentity>& output) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + to_utf16(temporary_prefix) + L"*";
    std::unique_ptr<void, decltype(&FindClose)> search{FindFirstFileW(pattern.c_str(), &found),
                                                       FindClose};
    if (search.get() == INVALID_HANDLE_VALUE) {
        // INVALID_HANDLE_VALUE is not null, so the pointer would pass it to FindClose if it were
        // not let go first.
        search.release();
        return;
    }
    do {
        // The pattern fixes only the beginning of the name, and Windows may match it against short
        // names too, so the whole name is tested here.
        if (!is_leftover_name(to_utf8(found.cFileName))) {
            continue;
        }
        const std::wstring path = folder + found.cFileName;
        // This open fails while a running program holds its temporary file, which is how files in
        // use are spared. DELETE access is needed for the disposition below.
        const Handle file = open_unfollowed(path, DELETE);
        // The output itself could bear a matching name, so it is told apart by its identity, not
        // its path.
        if (!file || !is_own_plain_file(file.get(), path) ||
            (output && identity_of(file.get()) == output)) {
            continue;
        }
        FILE_DISPOSITION_INFO remove{TRUE};
        // The mark is set on the open handle and the file goes when that closes, so what is
        // removed is the very file that was checked, whatever its name means by then.
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    } while (FindNextFileW(search.get(), &found));
}

namespace file_system {

NewText::NewText() : state_(std::make_unique<State>()) {}

NewText::~NewText() = default;

// The new text beside the output gets the output's access rules from the start, so that no
// one reads it who may not read the output; a new output's, what the folder passes on. In the
// temporary folder the text is the user's alone.
bool NewText::create(ExistingOutput& output, bool exists) {
    State& s = *state_;
    s.target = &output.path();
    const std::wstring& target = output.state().target;
    std::vector<unsigned char> rules =
        exists ? access_rules_of(target) : std::vector<unsigned char>{};
    // Points into `rules`, which has to stay unchanged until the file is made. FALSE keeps child
    // processes from inheriting the handle.
    SECURITY_ATTRIBUTES security{sizeof security, rules.empty() ? nullptr : rules.data(), FALSE};
    PrivateSecurity private_security;
    const std::wstring beside = folder_of(target);
    const std::wstring temporary = system_temporary_folder();
    const std::string beside_name = to_utf8(beside);
    // The shared rule picks a folder by the name a failure gives it; the file is made in that
    // folder as the system spells it.
    struct Creator {
        // An adapter between create_text_file, which passes folders as UTF-8 text, and
        // TemporaryFile::create, which takes wide paths and security attributes. It holds
        // references to the locals above, so it must not outlive this call.
        TemporaryFile& file;
        const std::wstring& beside;
        const std::wstring& temporary;
        const std::string& beside_name;
        SECURITY_ATTRIBUTES* security;
        SECURITY_ATTRIBUTES* private_security;
        bool create(const std::string& folder, const char* prefix) {
            // If both folders are the same, this branch wins and the output's rules apply.
            if (folder == beside_name) {
                return file.create(beside, prefix, security);
            }
            // Without private rules the temporary folder is refused, since the text would
            // otherwise get whatever access that folder passes on.
            if (private_security == nullptr) {
                SetLastError(ERROR_INVALID_SECURITY_DESCR);
                return false;
            }
            return file.create(temporary, prefix, private_security);
        }
    } creator{s.file,
              beside,
              temporary,
              beside_name,
              rules.empty() ? nullptr : &security,
              private_security.get()};
    // GetLastError goes in as a function, so that the code is read when a step fails. The trial
    // write ignores the name it is given and uses the system's own spelling of the target.
    s.beside = create_text_file(creator, output.path(), exists, beside_name,
                                temporary_prefix.data(), to_utf8(temporary), GetLastError,
                                [&target](const std::string&) { return can_write(target); });
    return s.beside;
}

const std::string& NewText::shown_name() const {
    return state_->beside ? *state_->target : state_->file.name();
}

// Successive pieces follow one another at the handle's own file position, so no offset is kept
// here.
void NewText::write(std::string_view bytes) {
    if (!write_all(state_->file.handle(), bytes)) {
        fail(GenerationStep::write, shown_name());
    }
}

} // namespace file_system

} // namespace kelpa
