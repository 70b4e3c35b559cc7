// The window speaks UTF-8; files, paths and settings are bytes in the system's narrow
// code page (the ANSI code page on Windows, the locale's character set on Linux). These
// two convert between them, for the window and for the settings reader alike.
//
// One rule on both systems: the C/POSIX locale counts as UTF-8, and a character that the
// narrow set cannot hold becomes one '?' for each UTF-16 unit it takes (a character outside
// the Basic Multilingual Plane gives "??"), never a look-alike. A caller that can keep such
// a character another way (an XML output: a numeric character reference) gives its own
// stand-in instead. A byte that is no UTF-8 at all counts as one character, U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

// Appends to `out` what stands for `code`, a character the narrow set lacks.
using LostCharacter = void (*)(char32_t code, std::string& out);

// The default stand-in: one '?' per UTF-16 unit of `code`.
void question_marks(char32_t code, std::string& out);

std::string to_narrow(std::string_view utf8, LostCharacter stand_in = question_marks);
std::string from_narrow(std::string_view narrow);

} // namespace kelpa
