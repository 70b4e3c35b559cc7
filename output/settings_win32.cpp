#include "output/settings.h"

#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

std::string_view path_separators() {
    return "\\:";
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            path.resize(length);
            return to_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback, ValueText as) {
    // The wide call reads a file with a byte-order mark as Unicode and any other in the code
    // page, as the narrow call does; narrowing its answer here keeps the project's rule for
    // what the code page lacks (the narrow call would give a look-alike). Text that came from
    // the code page goes back to the same bytes.
    const std::wstring section_w = widen(section, CP_ACP);
    const std::wstring key_w = widen(key, CP_ACP);
    const std::wstring fallback_w = widen(fallback, CP_ACP);
    const std::wstring path_w = to_utf16(ini_path);
    wchar_t buffer[max_setting_length + 1];
    const DWORD length =
        GetPrivateProfileStringW(section_w.c_str(), key_w.c_str(), fallback_w.c_str(), buffer,
                                 max_setting_length + 1, path_w.c_str());
    if (as == ValueText::utf8) {
        return to_utf8({buffer, length});
    }
    std::string value = narrow({buffer, length}, CP_ACP);
    if (value.size() > max_setting_length) {
        value.resize(max_setting_length);
    }
    return value;
}

std::optional<std::string> read_setting_if_set(const std::string& ini_path,
                                               std::string_view section, std::string_view key,
                                               ValueText as) {
    // The API tells a missing key only by giving the default: a key is unset when two
    // different defaults both come back.
    const std::string first = read_setting(ini_path, section, key, "\x01", as);
    if (first != "\x01" || read_setting(ini_path, section, key, "\x02", as) != "\x02") {
        return first;
    }
    return std::nullopt;
}

// The Windows program keeps its settings beside it, in its own folder alone.
SettingsFiles settings_sources(const std::string& program_settings) {
    return {program_settings};
}

// "~" is an ordinary character of a Windows path.
std::optional<std::string> home_meant_by(std::string_view) {
    return std::nullopt;
}

// The value's bytes are in the code page; the path is the system's own UTF-16 spelling of them.
std::filesystem::path path_from_setting(std::string_view value) {
    return widen(value, CP_ACP);
}

} // namespace kelpa
