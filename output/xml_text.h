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

} // namespace kelpa
