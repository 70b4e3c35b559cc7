#include "output/settings.h"

#include "text/wide_text_win32.h"

#include <algorithm>
#include <system_error>
#include <windows.h>

namespace kelpa {

namespace {

// Blanks the profile API trims from its arguments (0x1A is the DOS end-of-file mark).
std::wstring_view name_argument(std::wstring_view s) {
    constexpr std::wstring_view blanks = L" \t\n\v\f\r\x1a";
    s = s.substr(0, s.find(L'\0'));
    s.remove_prefix(std::min(s.size(), s.find_first_not_of(blanks)));
    return s.substr(0, s.find_last_not_of(blanks) + 1);
}

// Only ASCII letters are folded, as the API does.
bool same_name(std::wstring_view a, std::wstring_view b) {
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// A value as the API copies it into a buffer of 2048 characters: the outer quotes go after
// the copy, so a closing quote that does not fit takes none of the value's text along.
std::wstring copied(std::wstring_view value) {
    const bool quoted =
        value.size() > 1 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
    value.remove_prefix(quoted ? 1 : 0);
    std::wstring copy{value.substr(0, max_setting_length)};
    if (quoted && value.size() <= max_setting_length + 1) {
        copy.pop_back();
    }
    return copy;
}

struct Handle {
    HANDLE handle;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

} // namespace

SettingsFile::SettingsFile(const std::string& ini_path, std::string_view section,
                           const std::vector<std::string_view>& keys) {
    for (const std::string_view key : keys) {
        values_.emplace_back(key, std::nullopt);
    }
    // Opened for no reading, which asks nothing of a device, and held while the API reads: it
    // keeps the file from being replaced meanwhile. What is no disk file (a device such as
    // NUL or COM1, a pipe) counts as a file that does not open, as a folder does.
    const std::wstring path = to_utf16(ini_path);
    const Handle file{CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        opened_ = GetLastError() == ERROR_FILE_NOT_FOUND; // a missing file reads as an empty one
        return;
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK) {
        return;
    }
    opened_ = true;
    // One read of the whole section, its key lines as the API parsed them: "name=value", or
    // "name" for a line without '='.
    const std::wstring section_w = widen(section, CP_ACP);
    std::wstring lines(32768, L'\0');
    DWORD length = 0;
    while ((length = GetPrivateProfileSectionW(std::wstring(name_argument(section_w)).c_str(),
                                               lines.data(), static_cast<DWORD>(lines.size()),
                                               path.c_str())) >= lines.size() - 2) {
        lines.resize(lines.size() * 2);
    }
    std::vector<bool> decided(keys.size());
    for (std::wstring_view rest{lines.data(), length}; !rest.empty();) {
        const std::wstring_view line = rest.substr(0, rest.find(L'\0'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        const auto equals = line.find(L'=');
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!decided[i] &&
                same_name(line.substr(0, equals), name_argument(widen(keys[i], CP_ACP)))) {
                decided[i] = true;
                if (equals != std::wstring_view::npos) {
                    values_[i].second = copied(line.substr(equals + 1));
                }
            }
        }
    }
}

std::string SettingsFile::text(const NativeText& value, ValueText as) const {
    // Narrowed here, not by the narrow API, for the project's rule on what the code page lacks
    // (the narrow call would give a look-alike). Text from the code page gets its bytes back.
    if (as == ValueText::utf8) {
        return to_utf8(value);
    }
    std::string narrowed = narrow(value, CP_ACP);
    narrowed.resize(std::min(narrowed.size(), max_setting_length));
    return narrowed;
}

// A path value goes from the API's UTF-16 to the path as it is, never through the code page.
std::filesystem::path SettingsFile::path(const SettingKey& key) const {
    const std::optional<NativeText>* value = found(key.name);
    return value && *value ? **value : widen(this->value(key.name, key.fallback), CP_ACP);
}

std::string_view path_separators() {
    return "\\:";
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot tell the program's own path");
        }
        if (length < size) {
            path.resize(length);
            return to_utf8(path);
        }
        path.resize(path.size() * 2);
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
