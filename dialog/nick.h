// The nick field's rules: the placeholder nick it starts with, and no spaces in it.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace kelpa {

// "ПоменяйНик(n)" in UTF-8, n drawn once from a generator seeded with `now` in whole seconds,
// taken modulo 10000.
std::string default_nick(std::time_t now);

struct FieldText {
    std::string text;  // UTF-8
    std::size_t caret; // characters before the caret
    friend bool operator==(const FieldText&, const FieldText&) = default;
};

// Removes every space (code 32) and moves the caret back by one character, never below the
// start nor past the end; a text without a space comes back untouched, caret included.
FieldText remove_spaces(std::string_view text, std::size_t caret);

} // namespace kelpa
