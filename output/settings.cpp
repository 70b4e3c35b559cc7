#include "output/settings.h"

namespace kelpa {

std::string settings_path(std::string_view executable_path, std::string_view separators) {
    const auto last_separator = executable_path.find_last_of(separators);
    const auto name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
    const auto dot = executable_path.rfind('.');
    std::string path{executable_path};
    if (dot != std::string_view::npos && dot >= name_start) {
        path.resize(dot);
    }
    return path + ".INI";
}

std::string settings_path(std::string_view executable_path) {
    return settings_path(executable_path, path_separators());
}

} // namespace kelpa
