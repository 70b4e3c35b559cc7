#include "output/settings.h"

#include "output/files.h"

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

namespace {

std::string read_key(const std::string& settings_file, const SettingKey& key) {
    return read_setting(settings_file, settings_section, key.name, key.fallback);
}

} // namespace

std::string read_help_text(const std::string& settings_file) {
    return read_key(settings_file, help_text_key);
}

GenerationSettings read_generation_settings(const std::string& settings_file,
                                            bool language_wanted) {
    GenerationSettings settings;
    settings.template_path = native_path(read_key(settings_file, template_key));
    settings.output_path = native_path(read_key(settings_file, output_key));
    if (language_wanted) {
        settings.language = read_key(settings_file, language_key);
    }
    return settings;
}

} // namespace kelpa
