// Values that go into an XML file: the client throws away a settings file that does not parse,
// so the characters that markup gives a meaning are written as predefined entities there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpa {

// Whether the file name at the end of `path` ends in ".xml", in any letter case.
bool is_xml_name(std::string_view path);

// `value` with every '&', '<', '>', '"' and '\'' written as its predefined entity.
std::string xml_escaped(std::string_view value);

// Template bytes enough to hold any XML declaration this program reads.
inline constexpr std::size_t declaration_limit = 4096;

// The `encoding` of the XML declaration that `text` begins with (after a UTF-8 byte-order
// mark, if any), as written; nothing when it begins with no whole declaration or the
// declaration names no encoding.
std::optional<std::string> declared_encoding(std::string_view text);

} // namespace kelpa
