#include "dialog/nick.h"

#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace kelpa {

namespace {

// Park and Miller's minimal standard generator over a fixed 32-bit type, so that both builds
// (where std::uint_fast32_t differs in width) draw the same number from the same second.
using NickGenerator = std::linear_congruential_engine<std::uint32_t, 48271, 0, 2147483647>;

} // namespace

std::string default_nick(std::time_t now) {
    // The seed is the time's low 32 bits, whatever the width of time_t on the build.
    NickGenerator generator(static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)));
    const std::uint32_t n = generator() % 10000; // draws are 31 bits, never negative
    return "ПоменяйНик(" + std::to_string(n) + ")";
}

FieldText remove_spaces(std::string_view text, std::size_t caret) {
    if (text.find(' ') == std::string_view::npos) {
        return {std::string(text), caret};
    }
    std::string cleaned;
    cleaned.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(cleaned),
                 [](char c) { return c != ' '; });
    // Back by one character whatever was removed: right for a typed space.
    const std::size_t moved = caret == 0 ? 0 : caret - 1;
    return {cleaned, std::min(moved, utf8_code_points(cleaned))};
}

} // namespace kelpa
