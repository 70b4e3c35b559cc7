// The window speaks UTF-8; files, paths and settings are bytes in the system's narrow
// code page (the ANSI code page on Windows, the locale's character set on Linux).
// These two convert at the window's edge and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

std::string to_narrow(std::string_view utf8);
std::string from_narrow(std::string_view narrow);

} // namespace kelpa
