// Text in a Windows code page to UTF-16 (the wide Win32 API) and back.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

// `text`, in the code page `code_page` (CP_UTF8, CP_ACP, ...), as UTF-16.
std::wstring widen(std::string_view text, unsigned int code_page);

// UTF-16 `wide` in the code page `code_page`. A character the code page lacks becomes '?',
// never a look-alike ("best fit").
std::string narrow(std::wstring_view wide, unsigned int code_page);

} // namespace kelpa
