#include "text/narrow_text.h"

#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {
namespace {

bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

} // namespace

std::string to_narrow(std::string_view utf8, LostCharacter stand_in) {
    const std::wstring wide = widen(utf8, CP_UTF8);
    if (stand_in == question_marks) {
        return narrow(wide, CP_ACP);
    }
    // Character by character: one the code page lacks comes out as nothing but '?'.
    std::string text;
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair =
            i + 1 < wide.size() && is_high_surrogate(wide[i]) && is_low_surrogate(wide[i + 1]);
        const std::size_t units = pair ? 2 : 1;
        const std::string piece = narrow({wide.data() + i, units}, CP_ACP);
        if (wide[i] != L'?' && piece.find_first_not_of('?') == std::string::npos) {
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
    return narrow(widen(narrow_text, CP_ACP), CP_UTF8);
}

} // namespace kelpa
