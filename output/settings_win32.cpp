#include "output/settings.h"

#include <windows.h>

namespace kelpa {

std::string_view path_separators() {
    return "\\:";
}

std::string executable_path() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback) {
    // The API takes C strings; the copies give the views their terminators.
    const std::string section_z{section};
    const std::string key_z{key};
    const std::string fallback_z{fallback};
    char buffer[max_setting_length + 1];
    const DWORD length =
        GetPrivateProfileStringA(section_z.c_str(), key_z.c_str(), fallback_z.c_str(), buffer,
                                 sizeof buffer, ini_path.c_str());
    return std::string(buffer, length);
}

} // namespace kelpa
