/*
 * Meets the same needs in the Windows build, telling Wine from Windows at run time by whether
 * kernel32 exports Wine's path call. Under Wine, links and shell commands are handed to Unix
 * programs: unix_name translates the paths and start_unix launches the program. The callers then
 * poll the file system until the effect shows or their tries run out. What the platform lacks is
 * answered with a reason, 0 or an empty value.
 */
#include "tests/output/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <windows.h>

namespace kelpa::test {

bool runs_on_windows() {
    return true;
}

// The Windows build copies a value as Wine's profile API does: a quoted value that fills the whole
// buffer loses one character more than the quotes (Windows itself presumably does not).
std::size_t quoted_longest_value_length() {
    // One of the 2047 characters between the quotes is lost.
    return 2046;
}

// The text returned is never empty, so a caller always learns that nothing was mounted; unmount()
// accordingly has nothing to do.
std::string mount_small_filesystem(const std::string&) {
    return "a small volume cannot be made from inside a Windows program";
}

std::string mount_read_only(const std::string&) {
    return "Windows ignores a folder's read-only attribute, and a program cannot mount one";
}

void unmount(const std::string&) {}

namespace {

// Wine's own call that gives the Unix name of a Windows path; null on Windows.
using UnixNameCall = char* (*)(const wchar_t*);
UnixNameCall unix_name_call() {
    // Through void*: a FARPROC has no arguments of its own to match.
    return reinterpret_cast<UnixNameCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
}

std::wstring wide(const std::string& text) {
    // Sized for the longest result: text in the code page never needs more UTF-16 units than it
    // has bytes. The resize then cuts it to the count really converted.
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()))));
    return out;
}

// The Unix name of `path` (whose folder exists) under Wine; empty when there is none.
std::string unix_name(const std::string& path) {
    const UnixNameCall call = unix_name_call();
    const auto separator = path.find_last_of("\\/");
    if (call == nullptr || separator == std::string::npos) {
        return {};
    }
    // Only the folder is translated and the last part is appended as spelled, so the file itself
    // need not exist yet. For "C:\t\o.xml" the call gets "C:\t" and "/o.xml" is added to its
    // answer.
    char* folder = call(wide(path.substr(0, separator)).c_str());
    if (folder == nullptr) {
        return {};
    }
    std::string name = std::string(folder) + "/" + path.substr(separator + 1);
    // Wine allocates the name on the process heap, which makes the caller its owner.
    HeapFree(GetProcessHeap(), 0, folder);
    return name;
}

// Starts a Unix program under Wine, which starts it like any other but gives no handle to
// wait on or to ask for its status.
bool start_unix(const wchar_t* program, const std::string& arguments) {
    // A separate, writable string, because CreateProcessW may modify the command line it is given.
    std::wstring command = wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    return CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Whether opening `path` leads to a file of another name: a link, as Wine shows one.
bool leads_elsewhere(const std::string& path) {
    const std::wstring name = wide(path);
    // No access rights are asked for and all sharing is allowed, so the check does not disturb
    // other users of the file; the backup flag lets folders open too.
    const HANDLE file =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, 0);
    CloseHandle(file);
    wchar_t full[MAX_PATH + 1];
    const DWORD full_length = GetFullPathNameW(name.c_str(), MAX_PATH + 1, full, nullptr);
    const std::wstring_view prefix = L"\\\\?\\";
    // With too small a buffer the call returns the size it needs, and a view of that length would
    // run past the array.
    std::wstring_view final_view{final, length < MAX_PATH + 8 ? length : 0};
    // The final path comes as "\\?\Z:\t\real.xml" while the full path has no such prefix, so the
    // two could never match unless it is removed.
    if (final_view.starts_with(prefix)) {
        final_view.remove_prefix(prefix.size());
    }
    // Compared without regard to case, so a name merely spelled in other capitals is not taken for
    // a link.
    return length > 0 && full_length > 0 &&
           CompareStringOrdinal(final_view.data(), static_cast<int>(final_view.size()), full,
                                static_cast<int>(full_length), TRUE) != CSTR_EQUAL;
}

} // namespace

// On Windows the system call makes the link; under Wine, ln makes it and the constructor waits up
// to 100 * 50 ms, about 5 seconds, for it to appear. Every failure sets why_not_ and empties
// link_, so the destructor removes nothing.
SymbolicLink::SymbolicLink(const std::string& target, const std::string& link) : link_(link) {
    if (unix_name_call() == nullptr) {
        if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
            why_not_ = "cannot make a symbolic link, error " + std::to_string(GetLastError());
            link_.clear();
        }
        return;
    }
    const std::string unix_target = unix_name(target);
    const std::string unix_link = unix_name(link);
    if (unix_target.empty() || unix_link.empty()) {
        why_not_ = "no Unix names under Wine for " + target + " and " + link;
    } else if (!start_unix(L"Z:\\bin\\ln",
                           "ln -s " + quoted(unix_target) + " " + quoted(unix_link))) {
        why_not_ = "cannot start ln on the Unix side";
    } else {
        // The Unix program gives no handle to wait on: the link is there once it leads on.
        for (int wait = 0; wait < 100; ++wait) {
            if (leads_elsewhere(link)) {
                return;
            }
            Sleep(50);
        }
        why_not_ = "ln -s made no link on the Unix side";
    }
    link_.clear();
}

SymbolicLink::~SymbolicLink() {
    if (link_.empty()) {
        return;
    }
    if (unix_name_call() == nullptr) {
        DeleteFileA(link_.c_str());
        return;
    }
    const std::string unix_link = unix_name(link_);
    if (start_unix(L"Z:\\bin\\rm", "rm -f " + quoted(unix_link))) {
        // Waits for rm to take effect, so that the link is normally gone before the test goes on
        // to remove or list its folder.
        for (int wait = 0; wait < 100 && leads_elsewhere(link_); ++wait) {
            Sleep(50);
        }
    }
}

bool is_symbolic_link(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return true;
    }
    // Wine shows a Unix link as the file it leads to, under the link's name.
    return unix_name_call() != nullptr && leads_elsewhere(path);
}

void mark_file(const std::string& path) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

bool is_marked(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

const SystemErrors& system_errors() {
    // In the order of the members of SystemErrors. Several cases share ERROR_ACCESS_DENIED, so the
    // code alone does not tell a folder from a read-only file.
    static const SystemErrors errors{
        ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
        ERROR_ACCESS_DENIED,  ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,     ERROR_WRITE_PROTECT};
    return errors;
}

std::string unix_path(const std::string& path) {
    return unix_name(path);
}

// Runs the command through sh and learns its end from a file: the shell writes its exit status
// there, and this side polls for the file up to 200 * 50 ms, about 10 seconds.
std::string run_unix_shell(const std::string& command) {
    if (unix_name_call() == nullptr) {
        return "Windows itself has no Unix side";
    }
    // The Unix program gives no handle to wait on: it leaves its status in a file once done.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    wchar_t marker[MAX_PATH + 1];
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"sh", 0, marker)) {
        return "no temporary file for the shell's status";
    }
    // GetTempFileNameW has created the file to reserve its name. It must go, because its presence
    // is the sign that the shell has finished.
    DeleteFileW(marker);
    char narrow_marker[4 * MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, marker, -1, narrow_marker, sizeof narrow_marker, nullptr,
                        nullptr);
    const std::string status_file = unix_name(narrow_marker);
    if (status_file.empty() ||
        !start_unix(L"Z:\\bin\\sh",
                    "sh -c " + quoted(command + "; echo $? > '" + status_file + ".part'; mv '" +
                                      status_file + ".part' '" + status_file + "'"))) {
        return "cannot start the Unix shell";
    }
    for (int wait = 0; wait < 200; ++wait) {
        const HANDLE file =
            CreateFileW(marker, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char status[16] = {};
            DWORD got = 0;
            ReadFile(file, status, sizeof status - 1, &got, nullptr);
            CloseHandle(file);
            DeleteFileW(marker);
            // The newline is part of the test: "0\n" means success, while a status such as "127\n"
            // is returned in the message.
            return std::string(status, got).starts_with("0\n")
                       ? std::string{}
                       : "'" + command + "' ended with " + std::string(status, got);
        }
        Sleep(50);
    }
    return "the Unix shell did not finish '" + command + "'";
}

std::string run_as_nobody(const std::string&, const std::function<std::string()>&, std::string&) {
    return "Wine runs every program as the one user who started it";
}

unsigned owner_of(const std::string&) {
    return 0;
}

// Since an empty value removes the variable, setting it to "" has the same result as passing
// nothing.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    // The C library's own copy, which getenv reads; an empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

unsigned set_creation_mask(unsigned) {
    return 0;
}

unsigned mode_of(const std::string&) {
    return 0;
}

std::string home_in_password_file() {
    return {};
}

// Changes nothing, so both stored values stay empty and the destructor has nothing to restore.
StateFolder::StateFolder(const std::string&) {}

StateFolder::~StateFolder() = default;

std::vector<std::string> run_files_of(const std::string& output) {
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    // Holds the journal alone, so callers must not expect a second entry. The output has to exist,
    // as its name here comes from its identity.
    return {(std::filesystem::path(temporary) / journal_file_name(identity_of(output))).string()};
}

std::optional<std::string> unreadable_file() {
    return std::nullopt;
}

FileIdentity identity_of(const std::string& path) {
    const HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    EXPECT_TRUE(GetFileInformationByHandle(file, &information)) << path;
    CloseHandle(file);
    // Joins the two halves of the file index into 64 bits: high 1 and low 2 give 4294967298.
    // Without widening first, the shift by 32 would not fit the 32-bit type.
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// Leaving out FILE_SHARE_DELETE is what holds the file: others may still read and write it, but
// deleting or renaming it fails until the handle is closed.
HeldFile::HeldFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr))) {
    EXPECT_NE(reinterpret_cast<HANDLE>(handle_), INVALID_HANDLE_VALUE) << path;
}

void HeldFile::release() {
    const auto file = reinterpret_cast<HANDLE>(
        std::exchange(handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)));
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

} // namespace kelpa::test
