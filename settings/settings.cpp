#include "settings/settings.h"

#include "settings/profile_reader.h"
#include "text/narrow_text.h"

#include <algorithm>
#include <iterator>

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

SettingsFile::SettingsFile(const SettingsFiles& files, std::string_view section,
                           const std::vector<std::string_view>& keys) {
    std::ranges::transform(keys, std::back_inserter(values_), [](std::string_view key) {
        return Value{std::string(key), {}};
    });
    for (const std::string& file : files) {
        read(file, section);
    }
}

void SettingsFile::read(const std::string& ini_path, std::string_view section) {
    const OpenedProfile profile = open_profile(ini_path);
    opened_ = profile.opened;
    if (!profile.file) {
        return;
    }
    std::vector<std::string> keys;
    std::ranges::transform(values_, std::back_inserter(keys), &Value::key);
    const ProfileRead read = read_profile(
        [&profile](char* buffer, std::size_t size) { return profile.file->read(buffer, size); },
        section, keys, kept_value_length());
    for (std::size_t k = 0; k < values_.size(); ++k) {
        const std::optional<KeyLine>& line = read.lines[k];
        if (!values_[k].text && line && *line) {
            values_[k].text = kept_value(**line);
            values_[k].unicode = read.encoding != FileEncoding::code_page;
        }
    }
}

const SettingsFile::Value* SettingsFile::found(std::string_view key) const {
    const auto value = std::ranges::find(values_, key, &Value::key);
    return value != values_.end() && value->text ? &*value : nullptr;
}

std::string SettingsFile::value(std::string_view key, std::string_view fallback,
                                ValueText as) const {
    if (const Value* value = found(key)) {
        return text(*value, as);
    }
    // The API's default loses its trailing spaces (never its first character) and, when the
    // file opened or is just missing, one pair of outer quotes.
    fallback = fallback.substr(0, fallback.find('\0'));
    while (fallback.size() > 1 && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    if (opened_ && fallback.size() > 1 && (fallback[0] == '"' || fallback[0] == '\'') &&
        fallback.back() == fallback[0]) {
        fallback = fallback.substr(1, fallback.size() - 2);
    }
    fallback = fallback.substr(0, max_setting_length);
    return as == ValueText::utf8 ? from_narrow(fallback) : std::string(fallback);
}

std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback, ValueText as) {
    return read_setting(SettingsFiles{ini_path}, section, key, fallback, as);
}

std::string read_setting(const SettingsFiles& files, std::string_view section, std::string_view key,
                         std::string_view fallback, ValueText as) {
    return SettingsFile(files, section, {key}).value(key, fallback, as);
}

std::string read_help_text(const SettingsFiles& files) {
    // Text for the label alone: never narrowed, so a Unicode settings file shows as it is.
    const SettingKey& key = help_text_key;
    return read_setting(files, settings_section, key.name, key.fallback, ValueText::utf8);
}

GenerationSettings read_generation_settings(const SettingsFiles& files, bool language_wanted) {
    const SettingsFile read(files, settings_section,
                            {template_key.name, output_key.name, language_key.name});
    GenerationSettings settings{read.path(template_key), read.path(output_key), ""};
    // The language is text for the output, not a path: only its "~/" changes.
    const SettingKey& key = language_key;
    settings.language = language_wanted ? read.value(key.name, key.fallback) : "";
    if (const std::optional<std::string> home = home_meant_by(settings.language)) {
        settings.language = *home + settings.language.substr(1);
    }
    return settings;
}

} // namespace kelpa
