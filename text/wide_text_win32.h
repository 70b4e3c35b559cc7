// Text in a Windows code page, UTF-8 among them, to UTF-16 (the wide Win32 API) and back.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

// `text`, in the code page `code_page` (CP_UTF8, CP_ACP, ...), as UTF-16.
std::wstring widen(std::string_view text, unsigned int code_page);

// UTF-8 as UTF-16 and back: the one pair for the window's text, the system's paths and its
// messages.
std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// UTF-16 `wide` in the code page `code_page`. A character the code page lacks becomes '?',
// never a look-alike ("best fit").
std::string narrow(std::wstring_view wide, unsigned int code_page);

} // namespace kelpa
