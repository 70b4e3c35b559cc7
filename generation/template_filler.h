// The placeholder passes over a template that arrives piece by piece.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kelpa {

// The placeholders, one row each, in the order of their passes. Adding one is one row here
// and one value for TemplateFiller; everything else the filler needs is derived from this.
inline constexpr std::array<std::string_view, 3> placeholders{"KELPA_NICK", "KELPA_LANG",
                                                              "KELPA_IP"};

// A value for each placeholder, in the same order.
using PlaceholderValues = std::array<std::string_view, placeholders.size()>;

// The most bytes a pass holds back between pieces: one less than the longest placeholder.
inline constexpr std::size_t longest_tail =
    std::ranges::max(placeholders, {}, &std::string_view::size).size() - 1;

// Replaces each placeholder in turn; each pass works on the previous pass's result, replaces
// every occurrence that stood in its input and never searches text it inserted, so a value
// holding its own placeholder finishes. Syntax-blind: the values go in verbatim. Each pass
// scans a whole piece at once and writes into the next pass's buffer.
class TemplateFiller {
public:
    explicit TemplateFiller(const PlaceholderValues& values);
    TemplateFiller(std::string_view nick, std::string_view language, std::string_view address)
        : TemplateFiller(PlaceholderValues{nick, language, address}) {}

    // Appends the filled `piece` to `out` and returns how many bytes of `piece` it took: all
    // but a tail of at most `longest_tail` bytes that may begin a placeholder, which the
    // caller hands over again at the front of the next piece. With `last`, it takes
    // everything and also hands on what the later passes held back.
    std::size_t fill(std::string_view piece, bool last, std::string& out);

private:
    std::array<std::string, placeholders.size()> values_;
    // Each pass's result but the last's, waiting for the next pass.
    std::array<std::string, placeholders.size() - 1> between_;
};

} // namespace kelpa
