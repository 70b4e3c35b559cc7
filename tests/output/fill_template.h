// A whole text filled at once, for the tests, fuzzers and benchmarks that compare the filler
// with a reference; the program fills its template piece by piece as it reads it.
#pragma once

#include "output/template_filler.h"

#include <string>
#include <string_view>

namespace kelpa {

// The whole of `text` filled as TemplateFiller fills it, fed in cache-sized pieces.
std::string fill_template(std::string_view text, const PlaceholderValues& values);
inline std::string fill_template(std::string_view text, std::string_view nick,
                                 std::string_view language, std::string_view address) {
    return fill_template(text, PlaceholderValues{nick, language, address});
}

} // namespace kelpa
