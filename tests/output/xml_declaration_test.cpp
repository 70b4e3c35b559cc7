/*
 * Checks how the encoding's name is read from the XML declaration at the start of a text. A table
 * pairs each text with the name expected, or with none, and one loop passes every text to
 * declared_encoding. The name comes back as spelled, without a check that such an encoding exists:
 * "KoI8-r" and "EBCDIC-FOO" both pass through. A text that breaks the form gives no encoding
 * rather than a part of one.
 */
#include "text/xml_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

struct DeclarationCase {
    std::string text;
    // No value also stands for encoding="", so an empty name is not expected as an empty string.
    std::optional<std::string> encoding;
};

TEST(XmlDeclaration, EncodingIsReadOnlyFromAWholeDeclarationAtTheStart) {
    // One UTF-8 byte order mark may come before the declaration; a second one, or a UTF-16 mark,
    // means that it is no longer at the start. Blanks and line breaks may surround "=", but a
    // pseudo-attribute must be separated from the one before it. The closing "?>" is required in
    // full: a text that ends at "?" gives nothing, although its encoding is complete.
    const std::vector<DeclarationCase> cases = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<a/>", "windows-1251"},
        {"<?xml version='1.0' encoding='UTF-8'?><a/>", "UTF-8"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", "utf-8"},
        {"<?xml version=\"1.0\" encoding=\"KoI8-r\" standalone=\"yes\"?>", "KoI8-r"},
        {"<?xml\tversion = \"1.0\"\r\n encoding\n=\r'ISO-8859-1' ?>", "ISO-8859-1"},
        {"<?xml version=\"1.0\" encoding=\"EBCDIC-FOO\"?>", "EBCDIC-FOO"},
        // A value may hold the other quote.
        {"<?xml version=\"1.0\" encoding='a\"b'?>", "a\"b"},
        // No declaration, or one that names no encoding.
        {"", std::nullopt},
        {"<a encoding=\"windows-1251\"/>", std::nullopt},
        {"<?xml version=\"1.0\"?>", std::nullopt},
        {"<?xml version=\"1.0\" standalone=\"yes\"?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"\"?>", std::nullopt},
        // Not at the very start.
        {" <?xml version=\"1.0\" encoding=\"windows-1251\"?>", std::nullopt},
        {"\n<?xml version=\"1.0\" encoding=\"windows-1251\"?>", std::nullopt},
        {"<!-- x --><?xml version=\"1.0\" encoding=\"windows-1251\"?>", std::nullopt},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", std::nullopt},
        {"\xFF\xFE<?xml version=\"1.0\" encoding=\"UTF-8\"?>", std::nullopt},
        // Another processing instruction, or another spelling, is no declaration.
        {"<?xml-stylesheet encoding=\"windows-1251\"?>", std::nullopt},
        {"<?XML version=\"1.0\" encoding=\"windows-1251\"?>", std::nullopt},
        {"<?xml version=\"1.0\" ENCODING=\"windows-1251\"?>", std::nullopt},
        // Cut short.
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"windows-1251", std::nullopt},
        {"<?xml version=\"1.0\" encoding=", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?", std::nullopt},
        {"<?xml", std::nullopt},
        // Broken between the pseudo-attributes.
        {"<?xml version=\"1.0\"encoding=\"windows-1251\"?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding windows-1251?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=windows-1251?>", std::nullopt},
        // An encoding after the declaration, in a comment or an element, is not its encoding.
        {"<?xml version=\"1.0\"?><!-- encoding=\"windows-1251\" -->", std::nullopt},
        {"<?xml version=\"1.0\"?>\n<?xml version=\"1.0\" encoding=\"KOI8-R\"?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- encoding=\"windows-1251\" -->", "UTF-8"},
    };
    for (const DeclarationCase& c : cases) {
        // The cases have no names, so the text itself tells which one failed.
        EXPECT_EQ(declared_encoding(c.text), c.encoding) << c.text;
    }
}

} // namespace
} // namespace kelpa
