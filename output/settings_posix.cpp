// Our own reader of the Windows profile (INI) format. It follows the profile API as Wine
// implements it, so the Linux build reads a settings file the way the Windows build does.
#include "output/settings.h"

#include "output/file_descriptor_posix.h"
#include "output/folder_of_posix.h"
#include "output/home_posix.h"
#include "text/narrow_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpa {

namespace {

// Blanks trimmed from lines, names, values and arguments (0x1A is the DOS end-of-file mark).
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Names and values are C strings to the profile API: they end at their first NUL.
std::string_view up_to_nul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Only ASCII letters are folded; other bytes compare exactly.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

enum class FileState {
    read,      // the file's bytes are at hand
    missing,   // no such file in an existing folder: an empty profile
    unopenable // a folder, a missing folder, no access: the open itself fails
};

struct FileText {
    FileState state;
    std::string bytes;
};

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileText load(const std::string& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.get() < 0) {
        const bool missing = errno == ENOENT && is_directory(folder_of(path));
        return {missing ? FileState::missing : FileState::unopenable, {}};
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return {FileState::unopenable, {}};
    }
    FileText text{FileState::read, {}};
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A read error after a good open leaves what was read, as an empty tail would.
            break;
        }
        text.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// A file's text as `as` asks for it: files with a byte-order mark at their very start are
// Unicode, others are taken as they are. `utf8` tells whether the text is already UTF-8.
struct FileValues {
    std::string text;
    bool utf8 = false;
};
FileValues readable_text(const std::string& bytes, ValueText as) {
    const std::optional<std::string> unicode = unicode_to_utf8(bytes);
    if (!unicode) {
        return {bytes, false};
    }
    if (as == ValueText::utf8) {
        return {*unicode, true};
    }
    return {to_narrow(*unicode), false};
}

// A value copied from code-page text or from UTF-8 text, as `as` asks for it. UTF-8 text cut
// to the longest value may end inside a character: that part goes.
std::string as_asked(std::string value, bool utf8, ValueText as) {
    if (as != ValueText::utf8) {
        return value;
    }
    if (!utf8) {
        return from_narrow(value);
    }
    std::size_t start = value.size();
    while (start > 0 && is_utf8_continuation(value[start - 1])) {
        --start;
    }
    if (start > 0 && utf8_sequence_length(static_cast<unsigned char>(value[start - 1])) >
                         value.size() - (start - 1)) {
        value.resize(start - 1);
    }
    return value;
}

// The value of `key` in the first section called `section`, or nothing when the section or
// the key is missing or the key's line has no '='. Keys before the first header form a
// nameless section that comes first.
std::optional<std::string_view> find_value(std::string_view text, std::string_view section,
                                           std::string_view key) {
    bool in_section = section.empty();
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        const auto close = line.rfind(']');
        if (line.front() == '[' && close != std::string_view::npos && close > 0) {
            if (in_section) {
                return std::nullopt; // the first matching section is over
            }
            in_section = same_name(up_to_nul(trim(line.substr(1, close - 1))), section);
            continue;
        }
        if (!in_section) {
            continue;
        }
        const auto equals = line.find('=');
        if (same_name(up_to_nul(trim(line.substr(0, equals))), key)) {
            if (equals == std::string_view::npos) {
                return std::nullopt;
            }
            return trim(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// A value as the API copies it: up to its NUL, one pair of outer quotes removed, cut to fit.
std::string copy_entry(std::string_view value) {
    value = up_to_nul(value);
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value.substr(0, max_setting_length));
}

} // namespace

std::string_view path_separators() {
    return "\\:/";
}

std::string executable_path() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string read_setting(const std::string& ini_path, std::string_view section,
                         std::string_view key, std::string_view fallback, ValueText as) {
    // The default loses its trailing spaces, but never its first character.
    fallback = up_to_nul(fallback);
    while (fallback.size() > 1 && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    const FileText file = load(ini_path);
    if (file.state == FileState::unopenable) {
        return as_asked(std::string(fallback.substr(0, max_setting_length)), false, as);
    }
    const FileValues values = readable_text(file.bytes, as);
    const auto value = find_value(values.text, trim(up_to_nul(section)), trim(up_to_nul(key)));
    if (!value) {
        return as_asked(copy_entry(fallback), false, as);
    }
    return as_asked(copy_entry(*value), values.utf8, as);
}

std::optional<std::string> read_setting_if_set(const std::string& ini_path,
                                               std::string_view section, std::string_view key,
                                               ValueText as) {
    const FileText file = load(ini_path);
    if (file.state != FileState::read) {
        return std::nullopt;
    }
    const FileValues values = readable_text(file.bytes, as);
    const auto value = find_value(values.text, trim(up_to_nul(section)), trim(up_to_nul(key)));
    if (!value) {
        return std::nullopt;
    }
    return as_asked(copy_entry(*value), values.utf8, as);
}

SettingsFiles settings_sources(const std::string& program_settings) {
    if (const std::optional<std::string> config = config_folder()) {
        return {*config + "/kelpa/kelpa.INI", program_settings};
    }
    return {program_settings};
}

std::optional<std::string> home_meant_by(std::string_view value) {
    if (!value.starts_with("~/")) {
        return std::nullopt;
    }
    return home_folder();
}

std::filesystem::path path_from_setting(std::string_view value) {
    std::string rest{value};
    const std::optional<std::string> home = home_meant_by(value);
    if (home) {
        rest.erase(0, 2);
    }
    // The settings file is shared with Windows, where '\' separates folders.
    std::ranges::replace(rest, '\\', '/');
    return home ? *home + "/" + rest : rest;
}

} // namespace kelpa
