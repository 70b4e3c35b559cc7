// UTF-8 (the control layer's text) to UTF-16 (the wide Win32 API) and back, and the
// mapping between character counts and UTF-16 positions for carets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpa::ui::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Number of characters (code points) in the first `units` UTF-16 units of `text`.
std::size_t characters_before(std::wstring_view text, std::size_t units);
// UTF-16 position after the first `characters` characters of `text`, at most its end.
std::size_t units_for(std::wstring_view text, std::size_t characters);

} // namespace kelpa::ui::win32
