// The window speaks UTF-8; files, paths and settings are bytes in the system's narrow
// code page (the ANSI code page on Windows, the locale's character set on Linux). These
// convert between them, for the window and for the settings reader alike, and into the
// character set an XML output declares.
//
// One rule on both systems: the C/POSIX locale counts as UTF-8, and a character that the
// narrow set cannot hold becomes one '?' for each UTF-16 unit it takes (a character outside
// the Basic Multilingual Plane gives "??"), never a look-alike. A byte that is no UTF-8 at
// all counts as one character. (An XML output keeps '?' too: the client reads a numeric
// character reference as nothing at all.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpa {

std::string to_narrow(std::string_view utf8);
std::string from_narrow(std::string_view narrow);

// `utf8` in the character set called `encoding` (a name of text/encoding_names.h, in any
// letter case), by the same rule for what that set cannot hold; nothing when this program
// cannot write that set here.
std::optional<std::string> to_encoding(std::string_view encoding, std::string_view utf8);

} // namespace kelpa
