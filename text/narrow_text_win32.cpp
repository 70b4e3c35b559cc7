#include "text/narrow_text.h"

#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

std::string to_narrow(std::string_view utf8) {
    return narrow(widen(utf8, CP_UTF8), CP_ACP);
}

std::string from_narrow(std::string_view narrow_text) {
    return narrow(widen(narrow_text, CP_ACP), CP_UTF8);
}

} // namespace kelpa
