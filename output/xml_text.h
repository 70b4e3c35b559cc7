// Values that go into an XML file: the client throws away a settings file that does not parse,
// so the characters that markup gives a meaning are written as predefined entities there.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

// Whether the file name at the end of `path` ends in ".xml", in any letter case.
bool is_xml_name(std::string_view path);

// `value` with every '&', '<', '>', '"' and '\'' written as its predefined entity.
std::string xml_escaped(std::string_view value);

// Appends `code` as a numeric character reference ("&#1055;"): an XML reader turns it back
// into the character whatever encoding the file declares.
void character_reference(char32_t code, std::string& out);

// UTF-8 `text` as an XML value in the narrow code page: escaped as above, and every character
// the code page lacks written as its character reference instead of '?'.
std::string xml_narrowed(std::string_view utf8);

} // namespace kelpa
