// A whole text filled at once, for the tests, fuzzers and benchmarks that compare the filling
// with a reference; the program fills its template the same way as it reads it.
#pragma once

#include "generation/template_filler.h"

#include <string>
#include <string_view>

namespace kelpa {

// `text` as a template filled as the generation fills it, up to its first NUL byte, read in
// pieces that stay in the processor's cache.
std::string fill_template(std::string_view text, const PlaceholderValues& values);
inline std::string fill_template(std::string_view text, std::string_view nick,
                                 std::string_view language, std::string_view address) {
    return fill_template(text, PlaceholderValues{nick, language, address});
}

} // namespace kelpa
