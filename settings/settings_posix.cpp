// Our own reader of the Windows profile (INI) format. It follows the profile API as Wine
// implements it, so the Linux build reads a settings file the way the Windows build does. It
// reads the file once as a stream and keeps of a line no more than a wanted name or value.
#include "settings/settings.h"

#include "settings/home_posix.h"
#include "text/narrow_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelpa {

namespace {

// Blanks trimmed from lines, names, values and arguments (0x1A is the DOS end-of-file mark).
constexpr std::string_view blanks{" \t\n\v\f\r\x1a"};
constexpr bool is_blank(char c) {
    return blanks.find(c) != std::string_view::npos;
}

// A section or key argument as the API compares it: up to its NUL, without blanks around it.
std::string name_argument(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    s.remove_prefix(std::min(s.size(), s.find_first_not_of(blanks)));
    return std::string(s.substr(0, s.find_last_not_of(blanks) + 1));
}

// Only ASCII letters are folded; other bytes compare exactly.
bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// A name or a value as the API takes it from a line: the blanks around it dropped, ending at
// its first NUL; only its first `cap` bytes are kept.
struct Field {
    Field(std::size_t most = 0) : cap(most) {}
    std::size_t cap, size = 0, length = 0; // `length` leaves trailing blanks out
    std::string kept;
    char last = 0;
    bool ended = false;
    void add(char c) {
        if (ended || (size == 0 && is_blank(c))) {
            return;
        }
        ended = c == '\0';
        last = ended ? (length < size ? ' ' : last) : is_blank(c) ? last : c;
        kept += kept.size() < cap && !ended ? std::string_view(&c, 1) : "";
        size += ended ? 0 : 1;
        length = ended || !is_blank(c) ? size : length;
    }
    std::string_view text(std::size_t most = std::string::npos) const {
        return std::string_view(kept).substr(0, std::min(most, length));
    }
    // The value as the API copies it: one pair of outer quotes removed.
    std::string copied() const {
        const bool quoted = length > 1 && (kept[0] == '"' || kept[0] == '\'') && last == kept[0];
        return std::string(quoted ? text(length - 1).substr(1) : text());
    }
};

// The values of `keys` (each decided by its first line) in the first section called `section`,
// from the profile's text fed piece by piece. Keys before the first header form a nameless
// section that comes first.
struct Scanner {
    explicit Scanner(std::string name) : section(std::move(name)) {}
    std::string section;
    std::vector<std::string> keys;
    std::vector<std::optional<std::optional<std::string>>> values; // one for each decided key
    bool in_section = section.empty(), done = false, started = false, header = false,
         equals = false;
    std::optional<std::size_t> close; // where a header's name ends: its last ']' (or a NUL)
    Field content, name, value;

    bool feed(std::string_view text) { // whether more is wanted
        for (std::size_t i = 0; i < text.size() && !done; ++i) {
            add(text[i]);
        }
        return !done;
    }
    void add(char c) {
        if (c == '\r' || c == '\n') {
            return end_line();
        }
        if (header) {
            close = c == ']' ? std::optional(content.length) : close;
            content.add(c);
        }
        header = header || (!started && c == '[');
        started = started || !is_blank(c);
        if (in_section && !equals && c == '=') {
            equals = true;
        } else if (in_section) {
            (equals ? value : name).add(c);
        }
    }
    void end_line() {
        if (header && close) {
            done = in_section; // the first matching section is over
            in_section = same_name(content.text(*close), section);
        } else if (started && in_section) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (!values[k] && same_name(name.text(), keys[k])) {
                    values[k].emplace(equals ? std::optional(value.copied()) : std::nullopt);
                }
            }
            done = std::ranges::all_of(values, [](const auto& v) { return v.has_value(); });
        }
        started = header = equals = false;
        close.reset();
        content = Field(section.size() + 1);
        name = Field(std::ranges::max(keys, {}, &std::string::size).size() + 1);
        value = Field(4 * max_setting_length + 8); // the longest value in 4-byte characters
    }
};

// The text of what is whole in `bytes` (the file's rest after its byte-order mark `mark`), taken
// from it: a character cut by the end of what was read waits, unless the file has ended.
std::string take_text(std::string& bytes, std::string_view mark, bool end) {
    std::size_t whole = bytes.size();
    for (std::size_t p = whole < 3 ? 0 : whole - 3; p < whole && mark.size() == 3; ++p) {
        whole = utf8_sequence_length(static_cast<unsigned char>(bytes[p])) > whole - p ? p : whole;
    }
    if (mark.size() == 2) {
        // A UTF-16 unit is two bytes, and a leading surrogate waits for its partner.
        whole &= ~std::size_t{1};
        const std::size_t high = whole - (mark[0] == '\xFF' ? 1 : 2);
        whole -= whole >= 2 && (static_cast<unsigned char>(bytes[high]) & 0xFC) == 0xD8 ? 2 : 0;
    }
    const std::string_view part = std::string_view(bytes).substr(0, end ? bytes.size() : whole);
    std::string text =
        mark.empty() ? std::string(part) : *unicode_to_utf8(std::string(mark) += part);
    bytes.erase(0, part.size());
    return text;
}

// The folder the program started in, taken before anything can change it.
const std::filesystem::path start_folder = [] {
    std::error_code error;
    return std::filesystem::current_path(error);
}();

} // namespace

void SettingsFile::read(const std::string& ini_path, std::string_view section) {
    // Never waiting for a writer: a pipe, a device or a folder reads as a file that does not
    // open, the way the profile API treats a folder; a missing file reads as an empty one.
    const struct File {
        int fd;
        ~File() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        int get() const { return fd; }
        explicit operator bool() const { return fd >= 0; }
    } file{::open(ini_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    std::error_code error;
    struct stat st {};
    const std::filesystem::path folder = std::filesystem::path(ini_path).parent_path();
    opened_ =
        file ? ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
             : errno == ENOENT && std::filesystem::is_directory(
                                      folder.empty() ? std::filesystem::path{"."} : folder, error);
    std::optional<Scanner> scanner;
    std::string bytes, mark; // read, not yet decoded; the byte-order mark that began the file
    char buffer[65536];
    for (bool more = file && opened_ && !values_.empty(); more;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const bool end = got <= 0; // a read error after a good open leaves what was read
        bytes.append(buffer, end ? 0 : static_cast<std::size_t>(got));
        if (!scanner && (bytes.size() >= 3 || end)) {
            // A file with a byte-order mark at its very start is Unicode, read as UTF-8.
            const bool unicode = unicode_to_utf8(std::string_view(bytes).substr(0, 3)).has_value();
            mark = bytes.substr(0, unicode ? (bytes.starts_with("\xEF") ? 3 : 2) : 0);
            bytes.erase(0, mark.size());
            const auto name = [unicode](std::string_view s) {
                return unicode ? from_narrow(name_argument(s)) : name_argument(s);
            };
            scanner.emplace(name(section));
            for (const Value& value : values_) {
                scanner->keys.push_back(name(value.key));
            }
            scanner->values.resize(values_.size());
            scanner->end_line();
        }
        more = !scanner || (scanner->feed(take_text(bytes, mark, end)) && !end);
    }
    if (scanner) {
        scanner->feed("\n"); // the last line needs no end of its own
    }
    for (std::size_t k = 0; scanner && k < values_.size(); ++k) {
        if (!values_[k].text && scanner->values[k] && *scanner->values[k]) {
            values_[k] = {values_[k].key, **scanner->values[k], !mark.empty()};
        }
    }
}

std::string SettingsFile::text(const Value& value, ValueText as) const {
    const NativeText& bytes = *value.text;
    std::string cut = (value.unicode && as == ValueText::code_page ? to_narrow(bytes) : bytes)
                          .substr(0, max_setting_length);
    if (!value.unicode && as == ValueText::utf8) {
        return from_narrow(cut);
    }
    // UTF-8 cut to the longest value may end inside a character: that part goes.
    while (value.unicode && as == ValueText::utf8 && cut.size() < bytes.size() &&
           is_utf8_continuation(bytes[cut.size()])) {
        cut.pop_back();
    }
    return cut;
}

std::filesystem::path SettingsFile::path(const SettingKey& key) const {
    return path_from_setting(value(key.name, key.fallback));
}

std::string_view path_separators() {
    return "\\:/";
}

std::string executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc: the name the program was started by, from the folder it started in.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (error && started != nullptr) {
        path = std::filesystem::canonical(start_folder / started, error);
    }
    if (error) {
        throw std::system_error(error, "cannot tell the program's own path, from /proc/self/exe "
                                       "or from the name it was started by");
    }
    return path;
}

SettingsFiles settings_sources(const std::string& program_settings) {
    if (const std::optional<std::string> config = config_folder()) {
        return {*config + "/kelpa/kelpa.INI", program_settings};
    }
    return {program_settings};
}

std::optional<std::string> home_meant_by(std::string_view value) {
    return value.starts_with("~/") ? home_folder() : std::nullopt;
}

std::filesystem::path path_from_setting(NativeText value) {
    const std::optional<std::string> home = home_meant_by(value);
    // The settings file is shared with Windows, where '\' separates folders.
    std::ranges::replace(value, '\\', '/');
    return home ? *home + value.substr(1) : value;
}

} // namespace kelpa
