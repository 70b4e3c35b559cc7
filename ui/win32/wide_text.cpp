/*
 * Hands UTF-8 and UTF-16 conversion to the shared text functions, and counts characters by one
 * rule in both directions: a low surrogate starts a character only as the text's first unit.
 */
#include "ui/win32/wide_text.h"

#include "text/wide_text_win32.h"

#include <windows.h>

#include <algorithm>

namespace kelpa::ui::win32 {
namespace {

bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::wstring widen(std::string_view utf8) {
    return to_utf16(utf8);
}

std::string narrow(std::wstring_view utf16) {
    return to_utf8(utf16);
}

std::size_t characters_before(std::wstring_view text, std::size_t units) {
    // Clamped so that a position past the end counts the whole text.
    units = std::min(units, text.size());
    std::size_t characters = 0;
    for (std::size_t i = 0; i < units; ++i) {
        // The second half of a surrogate pair continues the character before it.
        if (!(i > 0 && is_low_surrogate(text[i]))) {
            ++characters;
        }
    }
    return characters;
}

std::size_t units_for(std::wstring_view text, std::size_t characters) {
    std::size_t i = 0;
    for (std::size_t counted = 0; i < text.size() && counted < characters; ++counted) {
        ++i;
        // Keeps the position from splitting a pair: in 0061 D83D DE00 0062, two characters end at
        // 3, not 2.
        while (i < text.size() && is_low_surrogate(text[i])) {
            ++i;
        }
    }
    return i;
}

} // namespace kelpa::ui::win32
