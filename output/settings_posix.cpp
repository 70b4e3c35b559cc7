// Our own reader of the Windows profile (INI) format. It follows the profile API as Wine
// implements it, so the Linux build reads a settings file the way the Windows build does. It
// reads the file once as a stream and keeps of a line no more than a wanted name or value.
#include "output/settings.h"

#include "output/file_descriptor_posix.h"
#include "output/folder_of_posix.h"
#include "output/home_posix.h"
#include "text/narrow_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <system_error>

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
// its first NUL. Only its first `cap` bytes are kept.
class Field {
public:
    explicit Field(std::size_t cap = 0) : cap_(cap) {}
    void add(char c) {
        if (ended_ || (size_ == 0 && is_blank(c))) {
            return;
        }
        ended_ = c == '\0';
        last_ = ended_ ? (length_ < size_ ? ' ' : last_) : is_blank(c) ? last_ : c;
        kept_ += kept_.size() < cap_ && !ended_ ? std::string_view(&c, 1) : "";
        size_ += ended_ ? 0 : 1;
        length_ = ended_ || !is_blank(c) ? size_ : length_; // trailing blanks do not count
    }
    std::size_t length() const { return length_; }
    std::string_view text(std::size_t length = std::string::npos) const {
        return std::string_view(kept_).substr(0, std::min(length, length_));
    }
    // The value as the API copies it: one pair of outer quotes removed.
    std::string copied() const {
        const bool quoted =
            length_ > 1 && (kept_[0] == '"' || kept_[0] == '\'') && last_ == kept_[0];
        return std::string(quoted ? text(length_ - 1).substr(1) : text());
    }

private:
    std::size_t cap_, size_ = 0, length_ = 0;
    std::string kept_;
    char last_ = 0;
    bool ended_ = false;
};

// Reads the profile's text piece by piece into `values`, those of `keys` in the first section
// called `section`: each is decided by its first line. Keys before the first header form a
// nameless section that comes first.
class Scanner {
public:
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    Scanner(std::string section, std::vector<std::string> keys, Values& values)
        : section_(std::move(section)), keys_(std::move(keys)), values_(values),
          decided_(keys_.size()), in_section_(section_.empty()) {
        for (const std::string& key : keys_) {
            name_cap_ = std::max(name_cap_, key.size() + 1);
        }
        end_line();
    }
    bool feed(std::string_view text) { // whether more is wanted
        for (std::size_t i = 0; i < text.size() && !done_; ++i) {
            add(text[i]);
        }
        return !done_;
    }

private:
    void add(char c) {
        if (c == '\r' || c == '\n') {
            return end_line();
        }
        if (header_) {
            // A header's name runs to its last ']' (or to a NUL before that).
            close_ = c == ']' ? std::optional(content_.length()) : close_;
            content_.add(c);
        } else if (!started_) {
            header_ = c == '[';
        }
        started_ = started_ || !is_blank(c);
        if (in_section_ && !equals_ && c == '=') {
            equals_ = true;
        } else if (in_section_) {
            (equals_ ? value_ : name_).add(c);
        }
    }
    void end_line() {
        if (header_ && close_) {
            done_ = in_section_; // the first matching section is over
            in_section_ = same_name(content_.text(*close_), section_);
        } else if (started_ && in_section_) {
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                if (!decided_[k] && same_name(name_.text(), keys_[k])) {
                    decided_[k] = true;
                    values_[k].second = equals_ ? std::optional(value_.copied()) : std::nullopt;
                }
            }
            done_ = std::ranges::find(decided_, false) == decided_.end();
        }
        started_ = header_ = equals_ = false;
        close_.reset();
        content_ = Field(section_.size() + 1);
        name_ = Field(name_cap_);
        value_ = Field(4 * max_setting_length + 8); // the longest value in four-byte characters
    }

    std::string section_;
    std::vector<std::string> keys_;
    Values& values_;
    std::vector<bool> decided_;
    bool in_section_, done_ = false, started_ = false, header_ = false, equals_ = false;
    std::size_t name_cap_ = 1;
    std::optional<std::size_t> close_;
    Field content_, name_, value_;
};

enum class Encoding { bytes, utf8, utf16le, utf16be };

// The text of what is whole in `bytes`, taken from it; a character cut by the end of what was
// read waits for the rest, unless the file has ended.
std::string take_text(std::string& bytes, Encoding encoding, bool end) {
    std::size_t whole = bytes.size();
    for (std::size_t p = whole < 3 ? 0 : whole - 3; p < whole && encoding == Encoding::utf8; ++p) {
        whole = utf8_sequence_length(static_cast<unsigned char>(bytes[p])) > whole - p ? p : whole;
    }
    if (encoding == Encoding::utf16le || encoding == Encoding::utf16be) {
        // A UTF-16 unit is two bytes, and a leading surrogate waits for its partner.
        whole &= ~std::size_t{1};
        const std::size_t high = whole - (encoding == Encoding::utf16le ? 1 : 2);
        whole -= whole >= 2 && (static_cast<unsigned char>(bytes[high]) & 0xFC) == 0xD8 ? 2 : 0;
    }
    const std::string_view part = std::string_view(bytes).substr(0, end ? bytes.size() : whole);
    std::string text = encoding == Encoding::bytes ? std::string(part)
                       : encoding == Encoding::utf8
                           ? clean_utf8(part)
                           : utf16_to_utf8(part, encoding == Encoding::utf16be);
    bytes.erase(0, part.size());
    return text;
}

// The folder the program started in, taken before anything can change it.
const std::filesystem::path start_folder = [] {
    std::error_code error;
    return std::filesystem::current_path(error);
}();

} // namespace

SettingsFile::SettingsFile(const std::string& ini_path, std::string_view section,
                           const std::vector<std::string_view>& keys) {
    std::ranges::transform(keys, std::back_inserter(values_), [](std::string_view key) {
        return std::pair(std::string(key), std::optional<NativeText>());
    });
    // Never waiting for a writer: a pipe, a device or a folder reads as a file that does not
    // open, the way the profile API treats a folder; a missing file reads as an empty one.
    const FileDescriptor file{::open(ini_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    std::error_code error;
    struct stat st {};
    opened_ = file ? ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
                   : errno == ENOENT && std::filesystem::is_directory(folder_of(ini_path), error);
    std::optional<Scanner> scanner;
    std::string bytes; // read, not yet decoded
    Encoding encoding = Encoding::bytes;
    char buffer[65536];
    for (bool more = file && opened_; more;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const bool end = got <= 0; // a read error after a good open leaves what was read
        bytes.append(buffer, end ? 0 : static_cast<std::size_t>(got));
        if (!scanner && (bytes.size() >= 3 || end)) {
            // A byte-order mark at the very start makes the file Unicode, read as UTF-8.
            encoding = bytes.starts_with("\xEF\xBB\xBF") ? Encoding::utf8
                       : bytes.starts_with("\xFF\xFE")   ? Encoding::utf16le
                       : bytes.starts_with("\xFE\xFF")   ? Encoding::utf16be
                                                         : Encoding::bytes;
            bytes.erase(0, encoding == Encoding::utf8 ? 3 : encoding == Encoding::bytes ? 0 : 2);
            unicode_ = encoding != Encoding::bytes;
            const auto name = [this](std::string_view s) {
                return unicode_ ? from_narrow(name_argument(s)) : name_argument(s);
            };
            std::vector<std::string> names;
            std::ranges::transform(keys, std::back_inserter(names), name);
            scanner.emplace(name(section), std::move(names), values_);
        }
        more = !scanner || (scanner->feed(take_text(bytes, encoding, end)) && !end);
    }
    if (scanner) {
        scanner->feed("\n"); // the last line needs no end of its own
    }
}

std::string SettingsFile::text(const NativeText& value, ValueText as) const {
    std::string cut = (unicode_ && as == ValueText::code_page ? to_narrow(value) : value)
                          .substr(0, max_setting_length);
    if (!unicode_ && as == ValueText::utf8) {
        return from_narrow(cut);
    }
    // UTF-8 cut to the longest value may end inside a character: that part goes.
    while (unicode_ && as == ValueText::utf8 && cut.size() < value.size() &&
           is_utf8_continuation(value[cut.size()])) {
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
    if (std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
        !error) {
        return path;
    }
    // Without /proc: the name the program was started by, from the folder it started in.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started != nullptr && (*started == '/' || !start_folder.empty())) {
        if (std::filesystem::path path = std::filesystem::canonical(start_folder / started, error);
            !error) {
            return path;
        }
    }
    throw std::system_error(error, "cannot tell the program's own path, from /proc/self/exe or "
                                   "from the name it was started by");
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
