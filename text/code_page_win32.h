// Conversions between a Windows code page and UTF-16, for the Windows code that talks to
// the wide-character API. narrow() follows the project's rule: a character the code page
// lacks becomes '?' per UTF-16 unit, never a look-alike.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

std::wstring widen(std::string_view text, unsigned code_page);
std::string narrow(std::wstring_view wide, unsigned code_page);

} // namespace kelpa
