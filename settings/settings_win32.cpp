#include "settings/settings.h"

#include "text/wide_text_win32.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <windows.h>

namespace kelpa {

namespace {

// An argument as the API compares it: up to its NUL, less the blanks around it.
std::wstring name_argument(std::string_view narrow) {
    constexpr std::wstring_view blanks = L" \t\n\v\f\r\x1a";
    const std::wstring wide = widen(narrow.substr(0, narrow.find('\0')), CP_ACP);
    const std::size_t start = std::min(wide.size(), wide.find_first_not_of(blanks));
    return wide.substr(start, wide.find_last_not_of(blanks) + 1 - start);
}

// A value as the API copies it into 2048 characters, the outer quotes removed after the copy.
std::wstring copied(std::wstring_view value) {
    const bool quoted =
        value.size() > 1 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
    value.remove_prefix(quoted ? 1 : 0);
    std::wstring copy{value.substr(0, max_setting_length)};
    copy.resize(copy.size() - (quoted && value.size() <= max_setting_length + 1 ? 1 : 0));
    return copy;
}

} // namespace

void SettingsFile::read(const std::string& ini_path, std::string_view section) {
    // Opened for no reading, which asks nothing of a device, and held while the API reads, so
    // that nothing replaces the file. No disk file (a device such as NUL, a pipe) counts as a
    // file that does not open, as a folder does.
    const std::wstring path = to_utf16(ini_path);
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    opened_ = handle == INVALID_HANDLE_VALUE ? GetLastError() == ERROR_FILE_NOT_FOUND
                                             : GetFileType(handle) == FILE_TYPE_DISK;
    const std::unique_ptr<void, decltype(&CloseHandle)> file(
        handle == INVALID_HANDLE_VALUE ? nullptr : handle, &CloseHandle);
    // One read of the section: its key lines as the API parsed them, "name" or "name=value".
    std::wstring lines(opened_ && file ? 32768 : 0, L'\0');
    DWORD length = 0;
    while (!lines.empty() &&
           (length = GetPrivateProfileSectionW(name_argument(section).c_str(), lines.data(),
                                               static_cast<DWORD>(lines.size()), path.c_str())) >=
               lines.size() - 2) {
        lines.resize(lines.size() * 2);
    }
    for (Value& value : values_) {
        const std::wstring name = name_argument(value.key);
        for (std::wstring_view rest{lines.data(), length}; !value.text && !rest.empty();) {
            const std::wstring_view line = rest.substr(0, rest.find(L'\0'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            // The first line of the key decides; only ASCII letters are folded, as the API does.
            const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; };
            const std::size_t equals = std::min(line.find(L'='), line.size());
            if (std::ranges::equal(line.substr(0, equals), name, {}, lower, lower)) {
                value.text = equals < line.size() ? std::optional(copied(line.substr(equals + 1)))
                                                  : std::nullopt;
                break;
            }
        }
    }
}

std::string SettingsFile::text(const Value& value, ValueText as) const {
    // Narrowed here by the project's rule on what the code page lacks (the narrow API would give
    // a look-alike); text from the code page gets its bytes back.
    return as == ValueText::utf8 ? to_utf8(*value.text)
                                 : narrow(*value.text, CP_ACP).substr(0, max_setting_length);
}

// A path value goes from the API's UTF-16 to the path as it is, never through the code page.
std::filesystem::path SettingsFile::path(const SettingKey& key) const {
    const Value* value = found(key.name);
    return value ? *value->text : widen(this->value(key.name, key.fallback), CP_ACP);
}

std::string_view path_separators() {
    return "\\:";
}

std::string executable_path() {
    for (std::wstring path(MAX_PATH, L'\0');; path.resize(path.size() * 2)) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot tell the program's own path");
        }
        if (length < path.size()) {
            return to_utf8(path.substr(0, length));
        }
    }
}

// The Windows program keeps its settings beside it, in its own folder alone.
SettingsFiles settings_sources(const std::string& program_settings) {
    return {program_settings};
}

// "~" is an ordinary character of a Windows path.
std::optional<std::string> home_meant_by(std::string_view) {
    return std::nullopt;
}

std::filesystem::path path_from_setting(NativeText value) {
    return value;
}

} // namespace kelpa
