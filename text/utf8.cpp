#include "text/utf8.h"

#include <algorithm>

namespace kelpa {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

constexpr bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

} // namespace

std::size_t utf8_code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation(c); }));
}

std::size_t utf8_offset(std::string_view text, std::size_t code_points) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_utf8_continuation(text[i])) {
            // Tested before counting, so the result is the lead byte of the wanted code point: in
            // "é!" number 1 begins at byte 2.
            if (seen == code_points) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

// Does not check for surrogates or values beyond U+10FFFF; the callers here replace those first.
// U+20AC takes the third branch and gives E2 82 AC.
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

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when it begins none.
// Overlong forms, surrogates and code points beyond Unicode are malformed too.
std::size_t well_formed_length(std::string_view text, char32_t& c) {
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = utf8_sequence_length(lead);
    // The lead's own bits: all of an ASCII byte, fewer the longer the sequence.
    c = length == 1 ? lead : lead & (0x7F >> length);
    bool good = length != 0 && length <= text.size();
    for (std::size_t k = 1; good && k < length; ++k) {
        good = is_utf8_continuation(text[k]);
        c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (good && length > 1 && (c < smallest || c > 0x10FFFF || is_surrogate(c))) {
        good = false;
    }
    return good ? length : 0;
}

} // namespace

std::string clean_utf8(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = well_formed_length(text, c);
        append_utf8(out, length != 0 ? c : replacement_character);
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

std::string escaped_line(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = well_formed_length(text, c);
        const auto byte = static_cast<unsigned char>(text.front());
        if (length > 1 || (length == 1 && byte >= 0x20 && byte != 0x7F)) {
            out.append(text.substr(0, length));
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else {
            out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        }
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return big_endian ? (a << 8) | b : (b << 8) | a;
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        // The bounds test must stand before unit(i + 1), which reads the bytes without checking.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half is then skipped, or
            // it would count as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (is_surrogate(c)) {
            c = replacement_character;
        }
        append_utf8(out, c);
    }
    return out;
}

// A file holding nothing but a mark gives an empty string, not nullopt, so callers can tell it
// from unmarked text.
std::optional<std::string> unicode_to_utf8(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return clean_utf8(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return utf16_to_utf8(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return utf16_to_utf8(bytes.substr(2), true);
    }
    return std::nullopt;
}

} // namespace kelpa
