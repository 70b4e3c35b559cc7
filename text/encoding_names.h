// The character sets an XML output can be written in: the names a DC client's settings file
// may declare, each with its IANA aliases, compared in any letter case.
#pragma once

#include <optional>
#include <string_view>

namespace kelpa {

struct KnownEncoding {
    std::string_view iconv_name; // the name glibc's iconv takes
    unsigned int code_page;      // the Windows code page; 0 where Windows has none
};

// The set that `name` names, or nothing when it is none of the known ones.
std::optional<KnownEncoding> known_encoding(std::string_view name);

} // namespace kelpa
