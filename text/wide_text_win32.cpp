/*
 * Converts through the Win32 API in two calls, one that measures the result and one that fills a
 * string of that size. The UTF-8 pair is the same code with CP_UTF8.
 */
#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

std::wstring widen(std::string_view text, unsigned int code_page) {
    // The API treats a size of 0 as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With an explicit size no terminating null is expected or counted, so the length is exactly
    // the string's.
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view wide, unsigned int code_page) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // UTF-8 holds every character, and takes no best-fit flag.
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length =
        WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

std::wstring to_utf16(std::string_view utf8) {
    return widen(utf8, CP_UTF8);
}

std::string to_utf8(std::wstring_view utf16) {
    return narrow(utf16, CP_UTF8);
}

} // namespace kelpa
