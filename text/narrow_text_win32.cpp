#include "text/narrow_text.h"

#include "text/code_page_win32.h"

#include <windows.h>

namespace kelpa {
namespace {

// `wide` in `code_page`; `lost`, when given, is set when a character had to become the
// code page's default character.
std::string narrow_telling(std::wstring_view wide, UINT code_page, BOOL* lost) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // A character the code page lacks becomes '?', never a look-alike ("best fit"). UTF-8
    // takes neither the flag nor the question whether anything was lost.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    if (utf8) {
        lost = nullptr;
    }
    const int length =
        WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, lost);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), length, nullptr, lost);
    return text;
}

bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

} // namespace

std::wstring widen(std::string_view text, unsigned code_page) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view wide, unsigned code_page) {
    return narrow_telling(wide, code_page, nullptr);
}

std::string to_narrow(std::string_view utf8, LostCharacter stand_in) {
    const std::wstring wide = widen(utf8, CP_UTF8);
    const UINT code_page = GetACP();
    BOOL lost = FALSE;
    std::string text = narrow_telling(wide, code_page, &lost);
    if (!lost || stand_in == question_marks) {
        return text;
    }
    // Something was lost: character by character, to give each lost one its stand-in.
    text.clear();
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair =
            i + 1 < wide.size() && is_high_surrogate(wide[i]) && is_low_surrogate(wide[i + 1]);
        const std::size_t units = pair ? 2 : 1;
        BOOL this_lost = FALSE;
        const std::string piece = narrow_telling({wide.data() + i, units}, code_page, &this_lost);
        if (this_lost) {
            const char32_t code =
                pair ? 0x10000 + ((char32_t{wide[i]} - 0xD800) << 10) + (wide[i + 1] - 0xDC00)
                     : char32_t{wide[i]};
            stand_in(code, text);
        } else {
            text += piece;
        }
        i += units;
    }
    return text;
}

std::string from_narrow(std::string_view narrow_text) {
    return narrow(widen(narrow_text, GetACP()), CP_UTF8);
}

} // namespace kelpa
