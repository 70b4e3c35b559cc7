#include "settings/settings.h"

#include "settings/profile_reader.h"
#include "text/wide_text_win32.h"

#include <memory>
#include <system_error>
#include <windows.h>

namespace kelpa {

namespace {

// A handle closed when it goes.
using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;
Handle handle(HANDLE h) {
    return {h == INVALID_HANDLE_VALUE ? nullptr : h, &CloseHandle};
}

} // namespace

// The profile API converts a file in the code page with MultiByteToWideChar: a double-byte
// character, or one of UTF-8 when that is the code page, must not be cut at a piece's end.
std::size_t whole_in_code_page(std::string_view bytes) {
    static const UINT code_page = GetACP();
    static const bool double_byte = [] {
        CPINFO info{};
        return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2;
    }();
    if (code_page == CP_UTF8) {
        return whole_in_utf8(bytes);
    }
    std::size_t p = 0;
    while (double_byte && p < bytes.size()) {
        // A lead byte takes the next byte with it, whatever that is.
        p += IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[p])) ? 2 : 1;
    }
    return double_byte && p > bytes.size() ? bytes.size() - 1 : bytes.size();
}

// As the profile API reads it: a file in the code page or in UTF-8 converted, UTF-16 as it is
// (an unpaired surrogate stays).
NativeText file_text(std::string_view bytes, FileEncoding encoding) {
    if (encoding == FileEncoding::code_page || encoding == FileEncoding::utf8) {
        return widen(bytes, encoding == FileEncoding::utf8 ? CP_UTF8 : CP_ACP);
    }
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<wchar_t>(encoding == FileEncoding::utf16le ? first | second << 8
                                                                         : first << 8 | second);
    }
    return text;
}

// The API takes its arguments from the code page, whatever the file.
NativeText name_text(std::string_view name, FileEncoding) {
    return widen(name, CP_ACP);
}

namespace {

class WindowsProfileFile : public ProfileFile {
public:
    explicit WindowsProfileFile(Handle file) : file_(std::move(file)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        return ReadFile(file_.get(), buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
    }

private:
    Handle file_;
};

} // namespace

// First opened for no reading, which asks nothing of a device; a disk file is then reopened
// through that handle to be read, so the name is looked up once, and held while it is read, so
// that nothing replaces it. No disk file (a device such as NUL, a pipe) counts as a file that
// does not open, as a folder does; a missing one reads as an empty one.
OpenedProfile open_profile(const std::string& path) {
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE; // as the API shares it
    const std::wstring wide = to_utf16(path);
    const Handle held =
        handle(CreateFileW(wide.c_str(), 0, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!held) {
        return {GetLastError() == ERROR_FILE_NOT_FOUND, nullptr};
    }
    Handle file =
        handle(GetFileType(held.get()) == FILE_TYPE_DISK
                   ? ReOpenFile(held.get(), GENERIC_READ, sharing, FILE_FLAG_SEQUENTIAL_SCAN)
                   : INVALID_HANDLE_VALUE);
    // A disk file that cannot be read does not open, to the API either.
    if (!file) {
        return {};
    }
    return {true, std::make_unique<WindowsProfileFile>(std::move(file))};
}

// What the API copies a value into: 2048 characters.
std::size_t kept_value_length() {
    return max_setting_length + 1;
}

// The outer quotes are removed after the copy, as the API removes them.
NativeText kept_value(const LineValue& value) {
    std::wstring copy = value.text.substr(value.quoted ? 1 : 0, max_setting_length);
    copy.resize(copy.size() - (value.quoted && value.length - 1 <= max_setting_length + 1 ? 1 : 0));
    return copy;
}

std::string SettingsFile::text(const Value& value, ValueText as) const {
    // Narrowed here by the project's rule on what the code page lacks (the narrow API would give
    // a look-alike); text from the code page gets its bytes back.
    return as == ValueText::utf8 ? to_utf8(*value.text)
                                 : narrow(*value.text, CP_ACP).substr(0, max_setting_length);
}

// A path value goes from the UTF-16 text read to the path as it is, never through the code page.
std::filesystem::path SettingsFile::path(const SettingKey& key) const {
    const Value* value = found(key.name);
    return value ? *value->text : widen(this->value(key.name, key.fallback), CP_ACP);
}

std::string_view path_separators() {
    return "\\:";
}

std::string executable_path() {
    for (std::wstring path(MAX_PATH, L'\0');; path.resize(path.size() * 2)) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot tell the program's own path");
        }
        if (length < path.size()) {
            return to_utf8(path.substr(0, length));
        }
    }
}

// The Windows program keeps its settings beside it, in its own folder alone.
SettingsFiles settings_sources(const std::string& program_settings) {
    return {program_settings};
}

// "~" is an ordinary character of a Windows path.
std::optional<std::string> home_meant_by(std::string_view) {
    return std::nullopt;
}

std::filesystem::path path_from_setting(NativeText value) {
    return value;
}

} // namespace kelpa
