#include "output/generation_failure.h"

#include "text/wide_text_win32.h"

#include <windows.h>

namespace kelpa {

std::string failure_path(const std::filesystem::path& path) {
    return to_utf8(path.native());
}

std::string system_message(std::uint32_t code) {
    // The wide call: the words reach the box as Unicode whatever the code page.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? to_utf8({text, length}) : "error " + std::to_string(code);
    LocalFree(text);
    // The system's text ends with a line end (and often a full stop): one line here.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

std::uint32_t out_of_memory_error() {
    return ERROR_NOT_ENOUGH_MEMORY;
}

// A GUI program has no console: the File Error box is all the user sees.
void report_on_console(const GenerationFailure&) {}

std::string cause_in_file_error_box(const GenerationFailure& failure) {
    return describe(failure);
}

} // namespace kelpa
