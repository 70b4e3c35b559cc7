/*
 * Checks the conversions between code points, UTF-8 and UTF-16 against tables of exact bytes. One
 * shared table drives the encoder, the lead-byte length, the continuation test and the cleaner
 * over the same entries, so the four must agree with one another. The other tests keep their own
 * data: malformed UTF-8 turns into U+FFFD byte by byte, unpaired UTF-16 surrogates unit by unit,
 * and a byte order mark decides whether input counts as Unicode text at all.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

// Code points with their UTF-8 bytes as the Unicode standard gives them, at every length's
// edges.
struct Encoding {
    char32_t code_point;
    std::string bytes;
};

// The NUL entry needs an explicit length: the literal "\0" alone would convert to an empty string,
// and the test below takes the first byte of each entry. As a two-byte example, U+0416 splits into
// the bits 10000 and 010110, giving 0xD0 and 0x96.
const std::vector<Encoding> encodings = {
    {U'\0', std::string(1, '\0')},
    {U'A', "A"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0xE9, "\xC3\xA9"},
    {0x416, "\xD0\x96"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0x20AC, "\xE2\x82\xAC"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x1F600, "\xF0\x9F\x98\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, EncodesEachLengthAndItsLeadByteGivesThatLength) {
    for (const Encoding& e : encodings) {
        // Starts non-empty, to show that append_utf8 adds after the text already there.
        std::string out = "x";
        append_utf8(out, e.code_point);
        EXPECT_EQ(out, "x" + e.bytes) << static_cast<unsigned>(e.code_point);
        EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(e.bytes.front())), e.bytes.size())
            << static_cast<unsigned>(e.code_point);
        for (std::size_t i = 0; i < e.bytes.size(); ++i) {
            EXPECT_EQ(is_utf8_continuation(e.bytes[i]), i > 0)
                << static_cast<unsigned>(e.code_point) << " byte " << i;
        }
        // Well-formed text comes back from cleaning as it was.
        EXPECT_EQ(clean_utf8(e.bytes), e.bytes) << static_cast<unsigned>(e.code_point);
    }
}

// 0xC0 and 0xC1 could reach no further than U+007F (0xC1 0xBF gives 1 * 64 + 63 = 127), which a
// single byte covers; 0xF5 would start at U+140000.
TEST(Utf8, BytesThatBeginNoSequenceHaveLengthZero) {
    // Continuation bytes, the overlong leads, and the leads beyond U+10FFFF.
    for (unsigned lead : {0x80u, 0xA0u, 0xBFu, 0xC0u, 0xC1u, 0xF5u, 0xF8u, 0xFCu, 0xFEu, 0xFFu}) {
        EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(lead)), 0u) << lead;
    }
}

TEST(Utf8, CountsAndFindsCodePoints) {
    // Split in two because a hex escape takes in the hex digits that follow it, and 'b' is one.
    const std::string text = "a\xD0\x9F"
                             "b\xF0\x9F\x98\x80"; // a П b 😀
    EXPECT_EQ(utf8_code_points(text), 4u);
    EXPECT_EQ(utf8_code_points(""), 0u);
    // Pairs of code point index and byte offset. Index 2 lies at byte 3, after one byte of 'a' and
    // two of П; index 4 is the end, byte 8, and an index past the end gives 8 as well.
    const std::vector<std::pair<std::size_t, std::size_t>> offsets = {{0, 0}, {1, 1}, {2, 3},
                                                                      {3, 4}, {4, 8}, {9, 8}};
    for (const auto& [code_points, offset] : offsets) {
        EXPECT_EQ(utf8_offset(text, code_points), offset) << code_points;
    }
    EXPECT_EQ(utf8_offset("", 0), 0u);
}

TEST(Utf8, CleaningReplacesEachByteOfAMalformedSequence) {
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    // The sequence E2 82 cut short gives two replacements, not one. ED A0 80 would decode to
    // U+D800 and F4 90 80 80 to U+110000 although their lead bytes are valid, so the second byte
    // has to be checked too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\x80"
         "b",
         "a" + r + "b"},                     // a lone continuation byte
        {"\xC0\x80", r + r},                 // overlong NUL
        {"\xE0\x9F\xBF", r + r + r},         // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", r + r + r + r}, // overlong U+FFFF
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xF5\x80\x80", r + r + r},         // a lead that no code point has
        {"\xFF", r},                         //
        {"\xE2\x82", r + r},                 // cut short at the end
        {"\xE2\x82"
         "A",
         r + r + "A"},                    // cut short by ASCII
        {"\xD0\x9F\xD0", "\xD0\x9F" + r}, // one good, one cut short
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(clean_utf8(in), expected) << in;
    }
}

TEST(Utf16, DecodesPairsAndReplacesUnpairedSurrogates) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string little_endian;
        std::string expected;
    };
    // Explicit lengths keep the zero bytes. 3D D8 00 DE holds the units D83D and DE00, that is
    // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. An unpaired surrogate costs one U+FFFD and leaves
    // the next unit intact.
    const std::vector<Case> cases = {
        {std::string("A\0\x1F\x04", 4), "A\xD0\x9F"},
        {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {std::string("\x3D\xD8"
                     "A\0",
                     4),
         r + "A"}, // a high surrogate alone
        {std::string("\x00\xDE"
                     "A\0",
                     4),
         r + "A"},                       // a low surrogate alone
        {std::string("\x3D\xD8", 2), r}, // a high surrogate at the end
        {std::string("A\0B", 3), "A"},   // an odd last byte
        {std::string("\xAC\x20\0\0", 4), std::string("\xE2\x82\xAC\0", 4)},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.little_endian, false), c.expected);
        std::string big_endian = c.little_endian;
        // Swapping the bytes of each unit gives the same text in big-endian order. Testing i + 1
        // leaves an odd last byte in place and avoids wrapping below zero on the empty string.
        for (std::size_t i = 0; i + 1 < big_endian.size(); i += 2) {
            std::swap(big_endian[i], big_endian[i + 1]);
        }
        EXPECT_EQ(utf16_to_utf8(big_endian, true), c.expected);
    }
}

TEST(UnicodeText, IsToldByItsByteOrderMark) {
    // A mark with nothing after it gives an empty string, while input without a whole mark gives
    // nullopt, so a caller can tell empty Unicode text from text in another encoding. The mark
    // itself is dropped, and malformed UTF-8 after it is cleaned.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\xEF\xBB\xBF"
         "a\xD0\x9F",
         "a\xD0\x9F"},
        {"\xEF\xBB\xBF"
         "a\xFF",
         "a\xEF\xBF\xBD"},
        {std::string("\xFF\xFE"
                     "a\0\x1F\x04",
                     6),
         "a\xD0\x9F"},
        {std::string("\xFE\xFF\0a\x04\x1F", 6), "a\xD0\x9F"},
        {"\xEF\xBB\xBF", ""},
        {"plain", std::nullopt},
        {"\xEF\xBB"
         "a",
         std::nullopt},
        {"\xFF"
         "a",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(unicode_to_utf8(in), expected) << in;
    }
}

} // namespace
} // namespace kelpa
