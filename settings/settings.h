// The settings file beside the executable (and on Linux the user's own over it): where they
// are, what they hold and how they are read.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa {

// Longest value the profile reader hands back, in bytes (its buffer holds one more for the NUL).
inline constexpr std::size_t max_setting_length = 2047;

// The executable's path with the extension of its file name replaced by ".INI";
// a file name without a "." gets ".INI" appended.
std::string settings_path(std::string_view executable_path);

// The same with the characters that end a folder part given: the file name is what
// follows the last of them.
std::string settings_path(std::string_view executable_path, std::string_view separators);

// Characters that end a folder part of a path here: "\\:" on Windows, "\\:/" on Linux.
std::string_view path_separators();

// The program's own paths (the executable's, the settings file's) hold any folder name: UTF-8
// on Windows, bytes as the system gives them on Linux. Values read from the settings file are
// bytes in the narrow code page on both.

// The running program's full path; std::system_error when the system cannot tell it (never a
// guess such as the current folder, whose settings file is not the program's).
std::string executable_path();

// The one section the program reads, and each key with the value used when it is missing.
inline constexpr std::string_view settings_section = "Main";

struct SettingKey {
    std::string_view name;
    std::string_view fallback;
};

inline constexpr SettingKey help_text_key{"helptext", ""};
inline constexpr SettingKey template_key{"ifile", ".\\DCPlusPlus.tml"};
inline constexpr SettingKey output_key{"ofile", ".\\DCPlusPlus.xml"};
inline constexpr SettingKey language_key{"langfile", ".\\russian.xml"};

// Every key the program reads.
inline constexpr std::array setting_keys{help_text_key, template_key, output_key, language_key};

// How a value comes back: as bytes in the narrow code page (paths, the output's texts), or as
// UTF-8 for the window, which keeps every character of a Unicode settings file (one with a
// byte-order mark). Names and the fallback are given in the code page either way.
enum class ValueText { code_page, utf8 };

// Text as this platform's paths hold it: bytes on Linux, UTF-16 on Windows.
using NativeText = std::filesystem::path::string_type;

// The settings files the program reads, the one whose keys win first: on Linux the user's
// $XDG_CONFIG_HOME/kelpa/kelpa.INI (~/.config/kelpa/kelpa.INI when that variable is unset or
// not absolute) and then `program_settings`, the file beside the program; on Windows that alone.
using SettingsFiles = std::vector<std::string>;
SettingsFiles settings_sources(const std::string& program_settings);

// Settings files read once each, as the profile API reads them (profile_reader.h), keeping only
// the values of `keys` in the first section called `section`. A key's value comes from the first
// file that sets it; else the last file gives the default. A file that does not open or is no
// regular file (a folder, a pipe, a device) sets nothing; opening never waits for a writer.
class SettingsFile {
public:
    SettingsFile(const SettingsFiles& files, std::string_view section,
                 const std::vector<std::string_view>& keys);
    // The value of `key` (one of `keys`), else `fallback` the way the API gives a default back;
    // at most 2047 bytes.
    std::string value(std::string_view key, std::string_view fallback,
                      ValueText as = ValueText::code_page) const;
    // A path value as the system's own path (path_from_setting).
    std::filesystem::path path(const SettingKey& key) const;

private:
    struct Value {
        std::string key;
        std::optional<NativeText> text; // nothing while no file sets the key
        bool unicode = false; // from a file with a byte-order mark (Linux then holds UTF-8)
    };
    void read(const std::string& ini_path, std::string_view section); // fills unset values
    const Value* found(std::string_view key) const;
    std::string text(const Value& value, ValueText as) const;
    bool opened_ = false; // whether the last file opened: if not, a default keeps its quotes
    std::vector<Value> values_;
};

// One value from the INI file at `ini_path`, read afresh by each call (edits are seen).
std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback,
                         ValueText as = ValueText::code_page);

// The same from `files`, as SettingsFile takes it.
std::string read_setting(const SettingsFiles& files, std::string_view section, std::string_view key,
                         std::string_view fallback, ValueText as = ValueText::code_page);

// The home folder that a value beginning with "~/" means: on Linux the user's home ($HOME, else
// the password database's), on Windows none (nothing is expanded there).
std::optional<std::string> home_meant_by(std::string_view value);

// The extra line for the hint about typing the address, as UTF-8 text for the window.
std::string read_help_text(const SettingsFiles& files);

// A path value as the system's own path, made once where it is read: on Linux the bytes with
// '\' taken for '/' and a leading "~/" for the home folder; on Windows the API's UTF-16 text.
std::filesystem::path path_from_setting(NativeText value);

// What the settings files give the generation, defaults filled in: the paths of the template
// and the output (path_from_setting) and the text for KELPA_LANG in the code page, its "~/"
// taken as the home folder where the platform has one; empty when not wanted.
struct GenerationSettings {
    std::filesystem::path template_path;
    std::filesystem::path output_path;
    std::string language;
};

// What the generation takes from `files`, each read once.
GenerationSettings read_generation_settings(const SettingsFiles& files, bool language_wanted);

} // namespace kelpa
