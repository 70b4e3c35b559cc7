/*
 * Tells from a path's last four characters whether it names an XML file, and rewrites a value's
 * markup characters so that an XML parser reads them as plain text.
 */
#include "output/xml_text.h"

#include <algorithm>
#include <iterator>

namespace kelpa {

bool is_xml_name(std::string_view path) {
    constexpr std::string_view extension = ".xml";
    // Without this check a path shorter than four characters would make the subtraction below wrap
    // round.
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
    // Only the input is walked, so the ampersand of an inserted entity stays single, while an
    // input of &lt; becomes &amp;lt;.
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

} // namespace kelpa
