#include "tests/output/fill_template.h"

#include "generation/fill_bound.h"

namespace kelpa {

namespace {

// Text is filled in blocks that stay in the processor's cache from one pass to the next.
constexpr std::size_t fill_block = std::size_t{64} << 10;

} // namespace

std::string fill_template(std::string_view text, const PlaceholderValues& values) {
    std::string result;
    // Room for values longer than their placeholders, so that the text is rarely moved; pages
    // that stay unused cost no memory.
    result.reserve(text.size() + text.size() / 8 + 64);
    const auto read = [&](char* into, std::size_t size) {
        const std::size_t count = text.copy(into, size);
        text.remove_prefix(count);
        return count;
    };
    fill_in_pieces(values, fill_block, read, [&](std::string_view filled) { result += filled; });
    return result;
}

} // namespace kelpa
