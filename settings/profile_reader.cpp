#include "settings/profile_reader.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace kelpa {

namespace {

using Char = NativeText::value_type;
using TextView = std::basic_string_view<Char>;

// Blanks trimmed from lines, names, values and arguments: space, TAB, LF, VT, FF, CR and 0x1A,
// the DOS end-of-file mark. Asked of every character, so plain comparisons.
constexpr bool is_blank(Char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1a;
}

// A section or key argument as the API compares it: up to its NUL, without blanks around it.
NativeText name_argument(std::string_view name, FileEncoding encoding) {
    const NativeText text = name_text(name.substr(0, name.find('\0')), encoding);
    const auto first = std::ranges::find_if_not(text, is_blank);
    const auto last = std::ranges::find_if_not(text.rbegin(), text.rend(), is_blank).base();
    return first < last ? NativeText(first, last) : NativeText{};
}

// Only ASCII letters are folded; other characters compare exactly.
bool same_name(TextView a, TextView b) {
    const auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + 32) : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// A name or a value as the API takes it from a line: the blanks around it dropped, ending at
// its first NUL; only its first `cap` characters are kept.
struct Field {
    Field(std::size_t most = 0) : cap(most) {}
    std::size_t cap, size = 0, length = 0; // `length` leaves trailing blanks out
    NativeText kept;
    Char last = 0;
    bool ended = false;
    void add(Char c) {
        if (ended || (size == 0 && is_blank(c))) {
            return;
        }
        ended = c == '\0';
        last = ended ? (length < size ? Char{' '} : last) : is_blank(c) ? last : c;
        if (kept.size() < cap && !ended) {
            kept += c;
        }
        size += ended ? 0 : 1;
        length = ended || !is_blank(c) ? size : length;
    }
    TextView text(std::size_t most = NativeText::npos) const {
        return TextView(kept).substr(0, std::min(most, length));
    }
    LineValue value() const {
        const bool quoted = length > 1 && (kept[0] == '"' || kept[0] == '\'') && last == kept[0];
        return {NativeText(text()), length, quoted};
    }
};

// The first line of each of `keys` in the first section called `section`, from the profile's
// text fed piece by piece. Keys before the first header form a nameless section that comes
// first.
struct Scanner {
    Scanner(NativeText name, std::vector<NativeText> names, std::size_t value_length)
        : section(std::move(name)), keys(std::move(names)), lines(keys.size()),
          value_cap(value_length) {
        end_line();
    }
    NativeText section;
    std::vector<NativeText> keys;
    std::vector<std::optional<KeyLine>> lines;
    std::size_t value_cap;
    bool in_section = section.empty(), done = false, started = false, header = false,
         equals = false;
    std::optional<std::size_t> close; // where a header's name ends: its last ']' (or a NUL)
    Field content, name, value;

    bool feed(TextView text) { // whether more is wanted
        for (std::size_t i = 0; i < text.size() && !done; ++i) {
            add(text[i]);
        }
        return !done;
    }
    void add(Char c) {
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
                if (!lines[k] && same_name(name.text(), keys[k])) {
                    lines[k].emplace(equals ? KeyLine(value.value()) : std::nullopt);
                }
            }
            done = std::ranges::all_of(lines, [](const auto& line) { return line.has_value(); });
        }
        started = header = equals = false;
        close.reset();
        content = Field(section.size() + 1);
        name = Field(std::ranges::max(keys, {}, &NativeText::size).size() + 1);
        value = Field(value_cap);
    }
};

// The encoding that a file's first bytes tell, and the length of its byte-order mark.
std::pair<FileEncoding, std::size_t> encoding_of(std::string_view first) {
    return first.starts_with("\xEF\xBB\xBF") ? std::pair(FileEncoding::utf8, 3)
           : first.starts_with("\xFF\xFE")   ? std::pair(FileEncoding::utf16le, 2)
           : first.starts_with("\xFE\xFF")   ? std::pair(FileEncoding::utf16be, 2)
                                             : std::pair(FileEncoding::code_page, 0);
}

// How much of `bytes`, the next bytes of a file in `encoding`, converts now: a character cut by
// the end of what was read waits for the rest.
std::size_t ready(std::string_view bytes, FileEncoding encoding) {
    if (encoding == FileEncoding::code_page) {
        return whole_in_code_page(bytes);
    }
    if (encoding == FileEncoding::utf8) {
        return whole_in_utf8(bytes);
    }
    // A UTF-16 unit is two bytes, and a leading surrogate waits for its partner.
    const std::size_t whole = bytes.size() & ~std::size_t{1};
    const std::size_t high = whole - (encoding == FileEncoding::utf16le ? 1 : 2);
    return whole - (whole >= 2 && (static_cast<unsigned char>(bytes[high]) & 0xFC) == 0xD8 ? 2 : 0);
}

} // namespace

std::size_t whole_in_utf8(std::string_view bytes) {
    std::size_t whole = bytes.size();
    for (std::size_t p = whole < 3 ? 0 : whole - 3; p < whole; ++p) {
        whole = utf8_sequence_length(static_cast<unsigned char>(bytes[p])) > whole - p ? p : whole;
    }
    return whole;
}

ProfileRead read_profile(const std::function<std::size_t(char*, std::size_t)>& read,
                         std::string_view section, const std::vector<std::string>& keys,
                         std::size_t value_length) {
    ProfileRead result;
    std::optional<Scanner> scanner;
    std::string bytes; // read, not yet converted
    std::array<char, 65536> buffer{};
    for (bool more = !keys.empty(); more;) {
        const std::size_t got = read(buffer.data(), buffer.size());
        const bool end = got == 0; // a read error after a good open leaves what was read
        bytes.append(buffer.data(), got);
        if (!scanner && (bytes.size() >= 3 || end)) {
            std::size_t mark = 0;
            std::tie(result.encoding, mark) = encoding_of(bytes);
            bytes.erase(0, mark);
            std::vector<NativeText> names;
            for (const std::string& key : keys) {
                names.push_back(name_argument(key, result.encoding));
            }
            scanner.emplace(name_argument(section, result.encoding), std::move(names),
                            value_length);
        }
        if (scanner) {
            const std::size_t whole = end ? bytes.size() : ready(bytes, result.encoding);
            more = scanner->feed(
                       file_text(std::string_view(bytes).substr(0, whole), result.encoding)) &&
                   !end;
            bytes.erase(0, whole);
        }
        more = more && !end;
    }
    if (scanner) {
        scanner->end_line(); // the last line needs no end of its own
        result.lines = std::move(scanner->lines);
    } else {
        result.lines.resize(keys.size());
    }
    return result;
}

} // namespace kelpa
