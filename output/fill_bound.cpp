#include "output/fill_bound.h"

#include "output/template_filler.h"

#include <algorithm>
#include <cstdint>

namespace kelpa {

namespace {

// How many times longer a pass can make its input at most: its value against its placeholder,
// rounded up, never below 1.
std::size_t growth(std::string_view value, std::size_t placeholder_length) {
    return std::max<std::size_t>(1, (value.size() + placeholder_length - 1) / placeholder_length);
}

} // namespace

std::size_t template_piece_size(std::string_view nick, std::string_view language,
                                std::string_view address, std::size_t largest) {
    // The passes run one after another, so their growths multiply; past the bound itself the
    // product no longer matters (one byte at a time), which also keeps it from overflowing.
    constexpr std::uint64_t bound = filled_text_bound;
    const PlaceholderValues values{nick, language, address};
    std::uint64_t total = 1;
    for (std::size_t pass = 0; pass < placeholders.size(); ++pass) {
        const std::uint64_t most = growth(values[pass], placeholders[pass].size());
        total = std::min(total * std::min(most, bound), bound);
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(bound / total), 1, largest);
}

} // namespace kelpa
