#include "text/xml_text.h"

#include <algorithm>
#include <iterator>

namespace kelpa {

bool is_xml_name(std::string_view path) {
    constexpr std::string_view extension = ".xml";
    if (path.size() < extension.size()) {
        return false;
    }
    const std::string_view end = path.substr(path.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = end[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != extension[i]) {
            return false;
        }
    }
    return true;
}

std::string xml_escaped(std::string_view value) {
    struct Entity {
        char character;
        std::string_view text;
    };
    constexpr Entity entities[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        const auto entity = std::find_if(std::begin(entities), std::end(entities),
                                         [c](const Entity& e) { return e.character == c; });
        if (entity != std::end(entities)) {
            escaped += entity->text;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

namespace {

constexpr bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_xml_space(text[at])) {
        ++at;
    }
    return at;
}

} // namespace

std::optional<std::string> declared_encoding(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    constexpr std::string_view opening = "<?xml";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    if (!text.starts_with(opening) || text.size() == opening.size() ||
        !is_xml_space(text[opening.size()])) {
        return std::nullopt;
    }
    // Pseudo-attributes, name = 'value' or "value", up to "?>".
    std::optional<std::string> encoding;
    std::size_t at = opening.size();
    for (;;) {
        const std::size_t name_start = skip_space(text, at);
        if (text.substr(name_start).starts_with("?>")) {
            return encoding;
        }
        if (name_start == at) {
            return std::nullopt; // no space before a pseudo-attribute, or cut short
        }
        std::size_t name_end = name_start;
        while (name_end < text.size() && text[name_end] != '=' && !is_xml_space(text[name_end]) &&
               text[name_end] != '?') {
            ++name_end;
        }
        const std::size_t equals = skip_space(text, name_end);
        if (name_end == name_start || equals >= text.size() || text[equals] != '=') {
            return std::nullopt;
        }
        const std::size_t quote = skip_space(text, equals + 1);
        if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) {
            return std::nullopt;
        }
        const std::size_t close = text.find(text[quote], quote + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = text.substr(name_start, name_end - name_start);
        const std::string_view value = text.substr(quote + 1, close - quote - 1);
        if (name == "encoding" && !value.empty()) {
            encoding = std::string(value);
        }
        at = close + 1;
    }
}

} // namespace kelpa
