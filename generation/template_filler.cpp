#include "generation/template_filler.h"

namespace kelpa {

namespace {

// The longest tail of `text`, shorter than `placeholder`, that begins it.
std::size_t unfinished_tail(std::string_view text, std::string_view placeholder) {
    for (std::size_t keep = std::min(text.size(), placeholder.size() - 1); keep > 0; --keep) {
        if (placeholder.starts_with(text.substr(text.size() - keep))) {
            return keep;
        }
    }
    return 0;
}

// One pass: appends `in` to `out` with every occurrence of `placeholder` replaced by `value`.
// Unless `last`, a tail that may begin an occurrence stays out; returns its length.
std::size_t replace_all(std::string_view in, std::string_view placeholder, std::string_view value,
                        bool last, std::string& out) {
    std::size_t from = 0;
    for (std::size_t at; (at = in.find(placeholder, from)) != std::string_view::npos;
         from = at + placeholder.size()) {
        out.append(in.data() + from, at - from).append(value);
    }
    const std::string_view rest = in.substr(from);
    const std::size_t keep = last ? 0 : unfinished_tail(rest, placeholder);
    out.append(rest.data(), rest.size() - keep);
    return keep;
}

} // namespace

TemplateFiller::TemplateFiller(const PlaceholderValues& values) {
    std::ranges::copy(values, values_.begin());
}

std::size_t TemplateFiller::fill(std::string_view piece, bool last, std::string& out) {
    constexpr std::size_t passes = placeholders.size();
    const std::size_t held =
        replace_all(piece, placeholders[0], values_[0], last, passes == 1 ? out : between_[0]);
    for (std::size_t pass = 1; pass < passes; ++pass) {
        std::string& in = between_[pass - 1];
        std::string& to = pass + 1 == passes ? out : between_[pass];
        const std::size_t held_here = replace_all(in, placeholders[pass], values_[pass], last, to);
        in.erase(0, in.size() - held_here);
    }
    return piece.size() - held;
}

} // namespace kelpa
