// The settings file beside the executable: where it is, what it holds and how it is read.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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

// The program's own paths (the executable's, the settings file's) are text that holds any
// folder name: UTF-8 on Windows, where the code page may lack a letter of it; bytes as the
// system gives them on Linux. Values read from the settings file are bytes in the narrow
// code page on both.

// The running program's full path.
std::string executable_path();

// One value from the INI file at `ini_path` (one of the program's own paths), read the way the
// platform's profile API reads it: `fallback` when the file, the section or the key is missing; at
// most 2047 bytes. Every call reads the file afresh, so edits made meanwhile are seen.
std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback);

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

// The extra line for the hint about typing the address, in the system's narrow code page.
std::string read_help_text(const std::string& settings_file);

// What the settings file gives the generation, defaults filled in.
struct GenerationSettings {
    std::string template_path; // in this platform's spelling
    std::string output_path;   // likewise
    std::string language;      // the text for KELPA_LANG; empty when not wanted
};

// The template, the output and, when the language is wanted, the language text.
GenerationSettings read_generation_settings(const std::string& settings_file, bool language_wanted);

} // namespace kelpa
