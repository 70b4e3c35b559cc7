// The Windows output: found as the system finally names it, claimed, checked, and at the end
// replaced by the new text in one step, with the old one put back should that fail.
#include "output/files_win32.h"

#include "output/leftovers.h"
#include "output/replace_call_win32.h"

#include <vector>

namespace kelpa {

namespace {

// The full path of `path`, as the system spells it: a trailing dot or space of the file name,
// which the system drops, is gone here too.
std::wstring full_path(const std::filesystem::path& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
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

// The file that the full path `full` finally names, through every link, as the system spells
// it; a name that does not exist yet is the final path of its folder with that name. A chain
// of links that never ends fails.
std::wstring final_path(const std::wstring& full) {
    const Handle file{CreateFileW(full.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANT_RESOLVE_FILENAME) {
            fail(GenerationStep::replace, full, error);
        }
        const std::wstring folder = folder_of(full);
        if (error != ERROR_FILE_NOT_FOUND || folder.empty() || folder.size() == full.size()) {
            return full;
        }
        std::wstring final_folder = final_path(folder);
        if (!final_folder.ends_with(L'\\')) {
            final_folder += L'\\';
        }
        return final_folder + full.substr(folder.size());
    }
    const std::wstring final = final_path_of(file.get());
    return final.empty() ? full : final;
}

DWORD link_count(const std::wstring& path) {
    const Handle file{CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr)};
    BY_HANDLE_FILE_INFORMATION information{};
    return file && GetFileInformationByHandle(file.get(), &information) ? information.nNumberOfLinks
                                                                        : 1;
}

// After a failed replacement the old output (the file `output`) is either still in place or
// under the backup name, whichever error the system gave. From the backup name it goes back
// under its own name only while that name is free: never over another file, such as one whose
// name differs only in case where names are matched ignoring it (Wine on a Unix folder). Where
// it cannot go back, it takes a name of its own that no cleanup removes, and the failure
// names that.
void put_back(const std::wstring& target, const std::wstring& backup,
              const std::optional<FileIdentity>& output) {
    {
        const Handle moved = open_unfollowed(backup, 0);
        if (!moved || !output || identity_of(moved.get()) != output) {
            return; // the old output never left its name
        }
    }
    if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return;
    }
    const DWORD why = GetLastError();
    for (int number = 1; number < 100; ++number) {
        const std::wstring kept = target + L".old" + (number > 1 ? std::to_wstring(number) : L"");
        if (MoveFileExW(backup.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::restore, kept, why);
        }
    }
    fail(GenerationStep::restore, backup, why);
}

} // namespace

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

std::wstring folder_of(const std::wstring& full) {
    const auto separator = full.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring{} : full.substr(0, separator + 1);
}

std::wstring final_path_of(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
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

std::wstring final_folder(const std::wstring& folder) {
    std::wstring final = final_path(folder);
    if (!final.ends_with(L'\\')) {
        final += L'\\';
    }
    return final;
}

std::wstring system_temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return length > 0 && length <= MAX_PATH ? std::wstring{folder, length} : std::wstring{};
}

namespace file_system {

// Windows sends a GUI program no request to end that a run could hold off.
struct EndRequests::State {};

EndRequests::EndRequests() = default;

EndRequests::~EndRequests() = default;

void EndRequests::stop_here_if_asked(const std::string&) const {}

ExistingOutput::ExistingOutput() : state_(std::make_unique<State>()) {}

ExistingOutput::~ExistingOutput() = default;

const std::string& ExistingOutput::path() const {
    return state_->name;
}

void ExistingOutput::find(const std::filesystem::path& path) {
    State& s = *state_;
    s.target = path.empty() ? std::wstring{} : full_path(path);
    if (s.target.empty()) {
        fail(GenerationStep::replace, failure_path(path), ERROR_PATH_NOT_FOUND);
    }
    s.target = final_path(s.target);
    s.name = to_utf8(s.target);
    s.attributes = GetFileAttributesW(s.target.c_str());
    if (s.attributes != INVALID_FILE_ATTRIBUTES) {
        // Only a file is replaced (the replacement call would move a folder aside), and never
        // a read-only one.
        if (s.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            fail(GenerationStep::replace, s.name, ERROR_ACCESS_DENIED);
        }
        s.exists = true;
    }
}

std::optional<FileIdentity> ExistingOutput::claim() {
    State& s = *state_;
    if (s.exists) {
        s.lock.emplace(s.target);
        s.identity = s.lock->identity();
    }
    return s.identity;
}

ExistingOutput::Writable ExistingOutput::check_writable() {
    const State& s = *state_;
    return {s.exists, s.exists && link_count(s.target) > 1};
}

void ExistingOutput::remove_leftovers_beside() {
    remove_leftovers(folder_of(state_->target), state_->identity);
}

// The access rules came with the new text's making; the attributes go with the replacement.
bool carry_protections(ExistingOutput&, NewText&) {
    return true;
}

void replace_in_one_step(ExistingOutput& existing, NewText& new_text, bool exists) {
    const ExistingOutput::State& s = existing.state();
    TemporaryFile& text = new_text.state().file;
    if (!FlushFileBuffers(text.handle())) {
        fail(GenerationStep::flush, s.name);
    }
    text.close();
    if (!exists) {
        if (!MoveFileExW(text.path().c_str(), s.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(GenerationStep::replace, s.name);
        }
        text.keep();
        return;
    }
    // The output's attributes (hidden, system, archive) stay with the new content.
    const DWORD kept =
        s.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW(text.path().c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    const std::wstring backup = unused_name(folder_of(s.target), temporary_prefix.data());
    if (!replace_output(s.target.c_str(), text.path().c_str(), backup.c_str())) {
        const DWORD why = GetLastError();
        put_back(s.target, backup, s.identity);
        fail(GenerationStep::replace, s.name, why);
    }
    text.keep();
    // Another program that holds the old output with delete sharing keeps it from going now:
    // it is then a leftover, which a later run removes.
    DeleteFileW(backup.c_str());
}

} // namespace file_system

} // namespace kelpa
