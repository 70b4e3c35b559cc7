#include "text/narrow_text.h"

#include <windows.h>

namespace kelpa {
namespace {

std::wstring widen(std::string_view text, UINT code_page) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring& wide, UINT code_page) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // A character the code page lacks becomes '?', never a look-alike ("best fit").
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length =
        WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

} // namespace

std::string to_narrow(std::string_view utf8) {
    return narrow(widen(utf8, CP_UTF8), CP_ACP);
}

std::string from_narrow(std::string_view narrow_text) {
    return narrow(widen(narrow_text, CP_ACP), CP_UTF8);
}

} // namespace kelpa
