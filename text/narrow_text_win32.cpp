#include "text/narrow_text.h"

#include "text/encoding_names.h"
#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

std::string to_narrow(std::string_view utf8) {
    return narrow(to_utf16(utf8), CP_ACP);
}

std::string from_narrow(std::string_view narrow_text) {
    return to_utf8(widen(narrow_text, CP_ACP));
}

std::optional<std::string> to_encoding(std::string_view encoding, std::string_view utf8) {
    const std::optional<KnownEncoding> known = known_encoding(encoding);
    // A set Windows has no code page for, or one not installed here, cannot be written.
    if (!known || known->code_page == 0 || !IsValidCodePage(known->code_page)) {
        return std::nullopt;
    }
    return narrow(to_utf16(utf8), known->code_page);
}

} // namespace kelpa
