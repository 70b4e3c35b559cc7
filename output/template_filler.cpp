#include "output/template_filler.h"

#include <algorithm>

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

// Whether `value`, put in the text by one pass, can form no occurrence of a later pass's
// placeholder, whatever surrounds it. Every placeholder begins with the only 'K' it holds, so
// an occurrence that overlaps the value would either begin inside it (at a 'K') or reach into
// it from the left, so that its first byte is one of a placeholder's later bytes. An empty
// value joins the bytes on either side, which may form one.
bool forms_no_placeholder(std::string_view value, std::string_view later_bytes) {
    return !value.empty() && value.find('K') == std::string_view::npos &&
           later_bytes.find(value.front()) == std::string_view::npos;
}

// The longest tail of `text` that begins any of the three placeholders.
std::size_t unfinished_tail_of_any(std::string_view text) {
    return std::max({unfinished_tail(text, "KELPA_NICK"), unfinished_tail(text, "KELPA_LANG"),
                     unfinished_tail(text, "KELPA_IP")});
}

// Text is filled in blocks that stay in the processor's cache from one pass to the next.
constexpr std::size_t fill_block = std::size_t{64} << 10;

} // namespace

TemplateFiller::TemplateFiller(std::string_view nick, std::string_view language,
                               std::string_view address)
    : at_once_(forms_no_placeholder(nick, "ELPA_LANGIP") &&
               forms_no_placeholder(language, "ELPA_IP")),
      nick_(nick), language_(language), address_(address) {}

std::size_t TemplateFiller::fill_at_once(std::string_view piece, bool last,
                                         std::string& out) const {
    constexpr std::string_view common = "KELPA_";
    std::size_t from = 0;
    for (std::size_t at = piece.find(common); at != std::string_view::npos;
         at = piece.find(common, at)) {
        const std::string_view rest = piece.substr(at + common.size());
        const std::string* value = nullptr;
        std::size_t length = common.size();
        if (rest.starts_with("NICK")) {
            value = &nick_;
            length += 4;
        } else if (rest.starts_with("LANG")) {
            value = &language_;
            length += 4;
        } else if (rest.starts_with("IP")) {
            value = &address_;
            length += 2;
        }
        if (value == nullptr) {
            ++at;
            continue;
        }
        out.append(piece.data() + from, at - from).append(*value);
        from = at + length;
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
    const std::size_t held = replace_all(piece, "KELPA_NICK", nick_, last, after_nick_);
    const std::size_t held_nick =
        replace_all(after_nick_, "KELPA_LANG", language_, last, after_language_);
    after_nick_.erase(0, after_nick_.size() - held_nick);
    const std::size_t held_language = replace_all(after_language_, "KELPA_IP", address_, last, out);
    after_language_.erase(0, after_language_.size() - held_language);
    return piece.size() - held;
}

std::string fill_template(std::string_view text, std::string_view nick, std::string_view language,
                          std::string_view address) {
    std::string result;
    // Room for values longer than their placeholders, so that the text is rarely moved; pages
    // that stay unused cost no memory.
    result.reserve(text.size() + text.size() / 8 + 64);
    TemplateFiller filler{nick, language, address};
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
