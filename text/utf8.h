// UTF-8 and UTF-16 as bytes: sequence lengths, counting and offsets in code points, and the
// decoding of Unicode files by their byte-order mark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpa {

// Bytes in a UTF-8 sequence that begins with `lead`; 0 for a byte that begins none
// (a continuation byte, an overlong lead 0xC0 or 0xC1, or a lead beyond U+10FFFF).
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    return lead < 0x80                   ? 1
           : lead >= 0xC2 && lead < 0xE0 ? 2
           : lead >= 0xE0 && lead < 0xF0 ? 3
           : lead >= 0xF0 && lead < 0xF5 ? 4
                                         : 0;
}

// Whether `byte` continues a UTF-8 sequence rather than beginning one.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Code points in `text`: every byte that does not continue a sequence.
std::size_t utf8_code_points(std::string_view text);

// The byte where code point number `code_points` (counting from 0) begins; the text's size
// when it has no more.
std::size_t utf8_offset(std::string_view text, std::size_t code_points);

// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

// `text` re-encoded cleanly: each byte that begins no well-formed sequence becomes U+FFFD.
std::string clean_utf8(std::string_view text);

// `text` as one line that shows every byte: a control character as \n, \t, \r or \xNN, a
// byte that begins no well-formed UTF-8 sequence as \xNN.
std::string escaped_line(std::string_view text);

// UTF-16 bytes as UTF-8. An unpaired surrogate becomes U+FFFD; an odd last byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

// Text that begins with a byte-order mark (UTF-8, UTF-16 LE or UTF-16 BE), without the mark,
// as clean UTF-8; nothing when it begins with none.
std::optional<std::string> unicode_to_utf8(std::string_view bytes);

} // namespace kelpa
