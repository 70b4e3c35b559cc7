#include "generation/fill_bound.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace kelpa {

namespace {

// How many times longer a pass can make its input at most: its value against its placeholder,
// rounded up, never below 1.
std::size_t growth(std::string_view value, std::size_t placeholder_length) {
    return std::max<std::size_t>(1, (value.size() + placeholder_length - 1) / placeholder_length);
}

} // namespace

std::size_t template_piece_size(const PlaceholderValues& values, std::size_t largest) {
    // The passes run one after another, so their growths multiply; past the bound itself the
    // product no longer matters (one byte at a time), which also keeps it from overflowing.
    constexpr std::uint64_t bound = filled_text_bound;
    std::uint64_t total = 1;
    for (std::size_t pass = 0; pass < placeholders.size(); ++pass) {
        const std::uint64_t most = growth(values[pass], placeholders[pass].size());
        total = std::min(total * std::min(most, bound), bound);
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(bound / total), 1, largest);
}

void fill_in_pieces(const PlaceholderValues& values, std::size_t largest, const TemplateRead& read,
                    const FilledWrite& write) {
    const std::size_t piece_size = template_piece_size(values, largest);
    const std::size_t write_size = std::min(filled_text_bound, largest);
    TemplateFiller filler{values};
    const auto buffer = std::make_unique_for_overwrite<char[]>(longest_tail + piece_size);
    std::string filled;
    filled.reserve(2 * write_size);
    std::size_t tail = 0; // bytes handed back by the filler, at the buffer's start
    for (bool last = false; !last;) {
        const std::size_t got = read(buffer.get() + tail, piece_size);
        std::string_view piece{buffer.get(), tail + got};
        const std::size_t nul = piece.find('\0', tail);
        last = got == 0 || nul != std::string_view::npos;
        piece = piece.substr(0, nul);
        const std::size_t used = filler.fill(piece, last, filled);
        if (last || filled.size() >= write_size) {
            write(filled);
            filled.clear();
        }
        tail = piece.size() - used;
        std::memmove(buffer.get(), buffer.get() + used, tail);
    }
}

} // namespace kelpa
