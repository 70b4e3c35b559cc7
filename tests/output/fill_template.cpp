#include "tests/output/fill_template.h"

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
    TemplateFiller filler{values};
    for (;;) {
        const bool last = text.size() <= fill_block;
        const std::string_view piece = last ? text : text.substr(0, fill_block);
        text.remove_prefix(filler.fill(piece, last, result));
        if (last) {
            return result;
        }
    }
}

} // namespace kelpa
