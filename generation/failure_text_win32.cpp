#include "generation/failure_text.h"

#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

namespace {

// The system's words for `code` in `language`; empty when it has none there.
std::string message_in(std::uint32_t code, DWORD language) {
    // The wide call: the words reach the box as Unicode whatever the code page.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? to_utf8({text, length}) : std::string{};
    LocalFree(text);
    // The system's text ends with a line end (and often a full stop): one line here.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

} // namespace

std::string full_failure_path(const std::string& path) {
    // The system's own resolution: against the current folder, "." and ".." taken away, a
    // device name such as CON becoming \\.\CON.
    const std::wstring wide = to_utf16(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < full.size()) {
            full.resize(length);
            return to_utf8(full);
        }
        full.resize(length);
    }
}

std::string system_message(std::uint32_t code) {
    // Language 0: the user's own, as the rest of Windows speaks to them.
    const std::string message = message_in(code, 0);
    return message.empty() ? "error " + std::to_string(code) : message;
}

std::string system_message_in_english(std::uint32_t code) {
    const std::string message = message_in(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    return message.empty() ? system_message(code) : message;
}

std::uint32_t out_of_memory_error() {
    return ERROR_NOT_ENOUGH_MEMORY;
}

// A GUI program has no console: the File Error box is all the user sees.
void report_on_console(const GenerationFailure&) {}

} // namespace kelpa
