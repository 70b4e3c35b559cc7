/*
 * Works out where the settings file lies and turns its keys into values, with fallbacks for what
 * is not set. A SettingsFile takes in the wanted keys of one section when it is constructed, and
 * the lookups here answer from those kept values without going back to the file. Where several
 * files are given, read_all loads them in order and giver picks, key by key, the one that answers.
 * The constructor, text() and path() differ by platform; the fallback rules here are shared.
 */
#include "output/settings.h"

#include "text/narrow_text.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace kelpa {

std::string settings_path(std::string_view executable_path, std::string_view separators) {
    const auto last_separator = executable_path.find_last_of(separators);
    const auto name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
    const auto dot = executable_path.rfind('.');
    std::string path{executable_path};
    // A dot before the file name belongs to a folder: "C:\my.app\kelpa" has its dot at 5 and its
    // name at 10, so it becomes "C:\my.app\kelpa.INI", while "a.b.exe" becomes "a.b.INI".
    if (dot != std::string_view::npos && dot >= name_start) {
        path.resize(dot);
    }
    return path + ".INI";
}

std::string settings_path(std::string_view executable_path) {
    return settings_path(executable_path, path_separators());
}

std::vector<std::string_view> SettingsFile::program_keys() {
    std::vector<std::string_view> names;
    std::ranges::transform(setting_keys, std::back_inserter(names), &SettingKey::name);
    return names;
}

// Null means the key was not among those given to the constructor; a pointer to an empty optional
// means it was, but the file gives it no value. Keys compare exactly here, case included. The
// pointer leads into values_, so it must not outlive this object.
const std::optional<NativeText>* SettingsFile::found(std::string_view key) const {
    const auto value = std::ranges::find(values_, key, [](const auto& kept) { return kept.first; });
    return value == values_.end() ? nullptr : &value->second;
}

std::optional<std::string> SettingsFile::value_if_set(std::string_view key, ValueText as) const {
    const std::optional<NativeText>* value = found(key);
    return value && *value ? std::optional(text(**value, as)) : std::nullopt;
}

std::string SettingsFile::value(std::string_view key, std::string_view fallback,
                                ValueText as) const {
    if (std::optional<std::string> value = value_if_set(key, as)) {
        return std::move(*value);
    }
    // The API's default loses its trailing spaces, never its first character, and (when the
    // file opened, or is just missing) one pair of outer quotes.
    fallback = fallback.substr(0, fallback.find('\0'));
    // Stopping at one character leaves " " from a fallback of spaces alone. Trimming comes before
    // the quote test, so the quotes of "'a' " are still found.
    while (fallback.size() > 1 && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    if (opened_ && fallback.size() > 1 && (fallback.front() == '"' || fallback.front() == '\'') &&
        fallback.back() == fallback.front()) {
        fallback = fallback.substr(1, fallback.size() - 2);
    }
    // The cut follows the removal of quotes, so they take no room from the 2047 bytes, and
    // precedes the conversion, so UTF-8 text may come out longer.
    fallback = fallback.substr(0, max_setting_length);
    return as == ValueText::utf8 ? from_narrow(fallback) : std::string(fallback);
}

std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback, ValueText as) {
    return SettingsFile(ini_path, section, {key}).value(key, fallback, as);
}

std::optional<std::string> read_setting_if_set(const std::string& ini_path,
                                               std::string_view section, std::string_view key,
                                               ValueText as) {
    return SettingsFile(ini_path, section, {key}).value_if_set(key, as);
}

namespace {

// Each file read once, for `keys` of `section`.
std::vector<SettingsFile> read_all(const SettingsFiles& files, std::string_view section,
                                   const std::vector<std::string_view>& keys) {
    std::vector<SettingsFile> read;
    for (const std::string& file : files) {
        read.emplace_back(file, section, keys);
    }
    return read;
}

// The file whose answer for `key` counts: the first that sets it, else the last one.
const SettingsFile& giver(const std::vector<SettingsFile>& read, std::string_view key) {
    // An empty value ("ofile=") counts as set and ends the search; a key without "=" does not.
    const auto setting = std::ranges::find_if(
        read, [key](const SettingsFile& file) { return file.value_if_set(key).has_value(); });
    // back() needs at least one file, so callers deal with an empty list first.
    return setting == read.end() ? read.back() : *setting;
}

} // namespace

std::string read_setting(const SettingsFiles& files, std::string_view section, std::string_view key,
                         std::string_view fallback, ValueText as) {
    if (files.empty()) {
        // With no file, the fallback skips the trimming, unquoting and cutting that value() does.
        return as == ValueText::utf8 ? from_narrow(fallback) : std::string(fallback);
    }
    return giver(read_all(files, section, {key}), key).value(key, fallback, as);
}

std::string read_help_text(const SettingsFiles& files) {
    const SettingKey& key = help_text_key;
    // Text for the label alone: never narrowed, so a Unicode settings file shows as it is.
    return read_setting(files, settings_section, key.name, key.fallback, ValueText::utf8);
}

GenerationSettings read_generation_settings(const SettingsFiles& files, bool language_wanted) {
    if (files.empty()) {
        throw std::invalid_argument("no settings file to read");
    }
    // One reading serves all three keys, yet each is chosen on its own: the template may come from
    // the first file and the output from the second.
    const std::vector<SettingsFile> read =
        read_all(files, settings_section, {template_key.name, output_key.name, language_key.name});
    GenerationSettings settings;
    settings.template_path = giver(read, template_key.name).path(template_key);
    settings.output_path = giver(read, output_key.name).path(output_key);
    if (language_wanted) {
        // Text for the output, not a path: only its "~/" changes.
        settings.language =
            giver(read, language_key.name).value(language_key.name, language_key.fallback);
        if (const std::optional<std::string> home = home_meant_by(settings.language)) {
            // Dropping just the "~" keeps the slash: "~/ru.xml" with home "/home/u" gives
            // "/home/u/ru.xml".
            settings.language = *home + settings.language.substr(1);
        }
    }
    return settings;
}

} // namespace kelpa
