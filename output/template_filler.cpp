#include "output/template_filler.h"

namespace kelpa {

namespace {

constexpr std::size_t pass_count = placeholders.size();

// The beginning that every placeholder shares: the one-scan filler looks for it alone.
constexpr std::string_view common_beginning = [] {
    std::string_view common = placeholders.front();
    for (const std::string_view p : placeholders) {
        std::size_t n = 0;
        while (n < common.size() && n < p.size() && common[n] == p[n]) {
            ++n;
        }
        common = common.substr(0, n);
    }
    return common;
}();
static_assert(!common_beginning.empty(), "the one scan looks for a shared beginning");

// No placeholder begins another, so at most one matches at any place.
static_assert([] {
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
        for (std::size_t j = 0; j < placeholders.size(); ++j) {
            if (i != j && placeholders[j].starts_with(placeholders[i])) {
                return false;
            }
        }
    }
    return true;
}());

// No placeholder of an earlier pass begins inside a later pass's placeholder: the one scan,
// which takes the first occurrence from the left, would otherwise take the later one where
// the earlier pass takes its own.
static_assert([] {
    for (std::size_t later = 0; later < pass_count; ++later) {
        const std::string_view b = placeholders[later];
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const std::string_view a = placeholders[earlier];
            for (std::size_t at = 1; at < b.size(); ++at) {
                if (a.starts_with(b.substr(at)) || b.substr(at).starts_with(a)) {
                    return false;
                }
            }
        }
    }
    return true;
}());

using ByteSet = std::array<bool, 256>;

struct LaterBytes {
    ByteSet first; // bytes that begin a later pass's placeholder
    ByteSet inner; // bytes that stand anywhere after the first in one
};

// For each pass, the bytes of the placeholders of the passes after it.
constexpr std::array<LaterBytes, pass_count> later_bytes = [] {
    std::array<LaterBytes, pass_count> sets{};
    for (std::size_t pass = 0; pass < pass_count; ++pass) {
        for (std::size_t later = pass + 1; later < pass_count; ++later) {
            const std::string_view p = placeholders[later];
            sets[pass].first[static_cast<unsigned char>(p.front())] = true;
            for (const char c : p.substr(1)) {
                sets[pass].inner[static_cast<unsigned char>(c)] = true;
            }
        }
    }
    return sets;
}();

bool holds(const ByteSet& set, char c) {
    return set[static_cast<unsigned char>(c)];
}

// Whether `value`, put in the text by pass `pass`, can form no occurrence of a later pass's
// placeholder, whatever surrounds it. An occurrence that overlaps the value either begins
// inside it, at a byte that begins a placeholder, or reaches into it from the left, so that
// the value's first byte is one of a placeholder's later bytes. An empty value joins the
// bytes on either side, which may form one.
bool forms_no_placeholder(std::string_view value, std::size_t pass) {
    const LaterBytes& later = later_bytes[pass];
    return !value.empty() && !holds(later.inner, value.front()) &&
           std::none_of(value.begin(), value.end(), [&](char c) { return holds(later.first, c); });
}

// The longest tail of `text`, shorter than `placeholder`, that begins it.
std::size_t unfinished_tail(std::string_view text, std::string_view placeholder) {
    for (std::size_t keep = std::min(text.size(), placeholder.size() - 1); keep > 0; --keep) {
        if (placeholder.starts_with(text.substr(text.size() - keep))) {
            return keep;
        }
    }
    return 0;
}

// The longest tail of `text` that begins any placeholder.
std::size_t unfinished_tail_of_any(std::string_view text) {
    std::size_t keep = 0;
    for (const std::string_view p : placeholders) {
        keep = std::max(keep, unfinished_tail(text, p));
    }
    return keep;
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

TemplateFiller::TemplateFiller(const PlaceholderValues& values) : at_once_(true) {
    for (std::size_t pass = 0; pass < pass_count; ++pass) {
        values_[pass] = values[pass];
        // The last pass's value meets no later pass.
        if (pass + 1 < pass_count && !forms_no_placeholder(values[pass], pass)) {
            at_once_ = false;
        }
    }
}

std::size_t TemplateFiller::fill_at_once(std::string_view piece, bool last,
                                         std::string& out) const {
    std::size_t from = 0;
    for (std::size_t at = piece.find(common_beginning); at != std::string_view::npos;
         at = piece.find(common_beginning, at)) {
        const std::string_view rest = piece.substr(at);
        std::size_t pass = 0;
        while (pass < pass_count && !rest.starts_with(placeholders[pass])) {
            ++pass;
        }
        if (pass == pass_count) {
            ++at;
            continue;
        }
        out.append(piece.data() + from, at - from).append(values_[pass]);
        from = at + placeholders[pass].size();
        at = from;
    }
    const std::string_view rest = piece.substr(from);
    const std::size_t keep = last ? 0 : unfinished_tail_of_any(rest);
    out.append(rest.data(), rest.size() - keep);
    return piece.size() - keep;
}

std::size_t TemplateFiller::fill(std::string_view piece, bool last, std::string& out) {
    if (at_once_) {
        return fill_at_once(piece, last, out);
    }
    const std::size_t held =
        replace_all(piece, placeholders[0], values_[0], last, pass_count == 1 ? out : between_[0]);
    for (std::size_t pass = 1; pass < pass_count; ++pass) {
        std::string& in = between_[pass - 1];
        std::string& to = pass + 1 == pass_count ? out : between_[pass];
        const std::size_t held_here = replace_all(in, placeholders[pass], values_[pass], last, to);
        in.erase(0, in.size() - held_here);
    }
    return piece.size() - held;
}

} // namespace kelpa
