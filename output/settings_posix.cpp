// Our own reader of the Windows profile (INI) format. It follows the profile API as Wine
// implements it, so the Linux build reads a settings file the way the Windows build does.
#include "output/settings.h"

#include "output/file_descriptor_posix.h"
#include "output/folder_of_posix.h"
#include "text/narrow_text.h"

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

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t replacement_character = 0xFFFD;

// UTF-8 re-encoded cleanly: every malformed byte becomes U+FFFD.
std::string clean_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                             : lead >= 0xE0                ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool good = length != 0 && i + length <= in.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(in[i + k]);
            good = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (good && length > 1 && (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
            good = false;
        }
        if (good) {
            append_utf8(out, c);
            i += length;
        } else {
            append_utf8(out, replacement_character);
            ++i;
        }
    }
    return out;
}

std::string utf16_to_utf8(std::string_view in, bool big_endian) {
    std::string out;
    const std::size_t units = in.size() / 2; // an odd last byte is no character
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(in[2 * i]);
        const auto b = static_cast<unsigned char>(in[2 * i + 1]);
        return big_endian ? (a << 8) | b : (b << 8) | a;
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = replacement_character;
        }
        append_utf8(out, c);
    }
    return out;
}

// Files with a byte-order mark at their very start are Unicode; others are taken as they are.
std::string to_local_bytes(const std::string& bytes) {
    const std::string_view view{bytes};
    if (view.starts_with("\xEF\xBB\xBF")) {
        return to_narrow(clean_utf8(view.substr(3)));
    }
    if (view.starts_with("\xFF\xFE")) {
        return to_narrow(utf16_to_utf8(view.substr(2), false));
    }
    if (view.starts_with("\xFE\xFF")) {
        return to_narrow(utf16_to_utf8(view.substr(2), true));
    }
    return bytes;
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
                         std::string_view key, std::string_view fallback) {
    // The default loses its trailing spaces, but never its first character.
    fallback = up_to_nul(fallback);
    while (fallback.size() > 1 && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    const FileText file = load(ini_path);
    if (file.state == FileState::unopenable) {
        return std::string(fallback.substr(0, max_setting_length));
    }
    const std::string text = to_local_bytes(file.bytes);
    const auto value = find_value(text, trim(up_to_nul(section)), trim(up_to_nul(key)));
    return copy_entry(value ? *value : fallback);
}

} // namespace kelpa
