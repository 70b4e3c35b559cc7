/*
 * Measures the darkness that text adds to a block of pixels and counts the characters that can
 * have drawn it, the two numbers behind a figure of ink per character.
 */
#include "tests/ui_probe/ink.h"

#include <algorithm>
#include <map>

namespace kelpa::ui {

double ink(std::span<const std::uint32_t> pixels) {
    if (pixels.empty()) {
        return 0;
    }
    std::map<std::uint32_t, int> counts;
    for (const std::uint32_t pixel : pixels) {
        ++counts[pixel & 0xFFFFFFu];
    }
    // On a tie the lowest colour value wins, as the map is sorted and max_element keeps the first.
    const auto background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const auto level = [](std::uint32_t rgb) {
        return ((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3.0;
    };
    double sum = 0;
    for (const std::uint32_t pixel : pixels) {
        sum += std::max(0.0, level(background) - level(pixel & 0xFFFFFFu));
    }
    return sum;
}

std::size_t visible_characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // UTF-8 continuation bytes (10xxxxxx) are passed over, so a two-byte letter counts once.
        if ((byte & 0xC0u) != 0x80u && byte != ' ' && byte != '\n') {
            ++count;
        }
    }
    return count;
}

} // namespace kelpa::ui
