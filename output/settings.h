// The settings file beside the executable: where it is and how one value is read.
#pragma once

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

} // namespace kelpa
