// Memory bounded by the values, not by their product with the template: the filled text is
// written out whenever it passes a fixed bound, and the template goes to the filler in pieces
// small enough that one piece cannot fill much more than that bound, however the values grow.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelpa {

// Filled text gathered before it is written out.
inline constexpr std::size_t filled_text_bound = std::size_t{1} << 20;

// Template bytes to fill at a time, at most `largest` and at least 1: the bound divided by the
// most that the three passes together can make of one template byte with these values.
std::size_t template_piece_size(std::string_view nick, std::string_view language,
                                std::string_view address, std::size_t largest);

} // namespace kelpa
