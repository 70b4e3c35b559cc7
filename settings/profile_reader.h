// One reader of the Windows profile (INI) format for both builds. It reads a settings file the
// way the profile API does as Wine implements it, once, as a stream, and keeps of a line no more
// than a wanted name or value, so memory stays bounded whatever the file's size. Each build
// gives only the conversion of the file's bytes to its own text (settings_*.cpp).
#pragma once

#include "settings/settings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa {

// How a settings file's bytes are text, told by its first bytes alone: a byte-order mark makes
// it Unicode, anything else is in the narrow code page.
enum class FileEncoding { code_page, utf8, utf16le, utf16be };

// The value of a key line as the API takes it: without the blanks around it, up to its first
// NUL.
struct LineValue {
    NativeText text;    // its first characters, at most as many as the reader keeps
    std::size_t length; // how long it is in all
    bool quoted;        // in one pair of outer quotes, which the API leaves out
};

// The first line of a key in the section: its value, or nothing for a line without '='.
using KeyLine = std::optional<LineValue>;

struct ProfileRead {
    FileEncoding encoding = FileEncoding::code_page;
    std::vector<std::optional<KeyLine>> lines; // one for each key; nothing when no line names it
};

// Reads a settings file through `read` (which fills the buffer it is given and returns how many
// bytes it put there, 0 at the end or on an error) and finds the first line of each of `keys` in
// the first section called `section` (names in the narrow code page, compared as the API does:
// trimmed, ASCII letters in either case). Keeps at most `value_length` characters of a value.
ProfileRead read_profile(const std::function<std::size_t(char* buffer, std::size_t size)>& read,
                         std::string_view section, const std::vector<std::string>& keys,
                         std::size_t value_length);

// How much of `bytes`, the next bytes of UTF-8 text, converts without cutting a character that
// continues in bytes not yet read.
std::size_t whole_in_utf8(std::string_view bytes);

// Each build's conversions, for read_profile.

// How much of `bytes`, the next bytes of a file in the code page, converts without cutting a
// character that continues in bytes not yet read.
std::size_t whole_in_code_page(std::string_view bytes);

// `bytes`, whole characters of a file in `encoding` (its byte-order mark left out), as text.
NativeText file_text(std::string_view bytes, FileEncoding encoding);

// A name given in the narrow code page as a file in `encoding` holds it once read.
NativeText name_text(std::string_view name, FileEncoding encoding);

// A settings file open to be read, closed when this object goes.
class ProfileFile {
public:
    virtual ~ProfileFile() = default;
    // Its next bytes into `buffer`; 0 at the end or on an error.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// The settings file at `path`, opened without waiting for a writer: `file` is empty when there
// is nothing to read (it is missing, does not open or is no regular file), and `opened` says
// whether it counts as a file that opened, in which a default loses its quotes.
struct OpenedProfile {
    bool opened = false;
    std::unique_ptr<ProfileFile> file;
};
OpenedProfile open_profile(const std::string& path);

// How many characters of a value this build keeps while it reads.
std::size_t kept_value_length();

// A key line's value as this build keeps it: its outer quotes gone, as the API copies it.
NativeText kept_value(const LineValue& value);

} // namespace kelpa
