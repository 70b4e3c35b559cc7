#include "output/settings.h"

#include "text/narrow_text.h"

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

std::string read_setting(const SettingsFiles& files, std::string_view section, std::string_view key,
                         std::string_view fallback, ValueText as) {
    if (files.empty()) {
        return as == ValueText::utf8 ? from_narrow(fallback) : std::string(fallback);
    }
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        if (std::optional<std::string> value = read_setting_if_set(files[i], section, key, as)) {
            return std::move(*value);
        }
    }
    return read_setting(files.back(), section, key, fallback, as);
}

namespace {

std::string read_key(const SettingsFiles& files, const SettingKey& key) {
    return read_setting(files, settings_section, key.name, key.fallback);
}

} // namespace

std::string read_help_text(const SettingsFiles& files) {
    // Text for the label alone: never narrowed, so a Unicode settings file shows as it is.
    return read_setting(files, settings_section, help_text_key.name, help_text_key.fallback,
                        ValueText::utf8);
}

GenerationSettings read_generation_settings(const SettingsFiles& files, bool language_wanted) {
    GenerationSettings settings;
    settings.template_path = path_from_setting(read_key(files, template_key));
    settings.output_path = path_from_setting(read_key(files, output_key));
    if (language_wanted) {
        // Text for the output, not a path: only its "~/" changes.
        settings.language = read_key(files, language_key);
        if (const std::optional<std::string> home = home_meant_by(settings.language)) {
            settings.language = *home + settings.language.substr(1);
        }
    }
    return settings;
}

} // namespace kelpa
