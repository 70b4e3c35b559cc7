// The placeholder passes written as plainly as they can be, for the fuzz test and the stress
// benchmark to compare the filler with: each pass a forward scan that replaces each
// occurrence it meets and goes on after it.
#pragma once

#include "generation/template_filler.h"

#include <string>
#include <string_view>

namespace kelpa::test {

inline std::string reference_pass(std::string_view text, std::string_view placeholder,
                                  std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i).starts_with(placeholder)) {
            out += value;
            i += placeholder.size();
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// Every pass in turn, each over the whole result of the one before.
inline std::string reference_fill(std::string_view text, const PlaceholderValues& values) {
    std::string result{text};
    for (std::size_t pass = 0; pass < placeholders.size(); ++pass) {
        result = reference_pass(result, placeholders[pass], values[pass]);
    }
    return result;
}

} // namespace kelpa::test
