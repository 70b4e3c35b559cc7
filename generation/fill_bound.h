// Filling a template in bounded memory: bounded by the values, not by their product with the
// template. The template goes to the filler in pieces small enough that one piece cannot fill
// much more than a fixed bound, however the values grow, and the filled text is written out
// whenever it passes that bound.
#pragma once

#include "generation/template_filler.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace kelpa {

// Filled text gathered before it is written out.
inline constexpr std::size_t filled_text_bound = std::size_t{1} << 20;

// Template bytes to fill at a time, at most `largest` and at least 1: the bound divided by the
// most that the three passes together can make of one template byte with these values.
std::size_t template_piece_size(const PlaceholderValues& values, std::size_t largest);
inline std::size_t template_piece_size(std::string_view nick, std::string_view language,
                                       std::string_view address, std::size_t largest) {
    return template_piece_size(PlaceholderValues{nick, language, address}, largest);
}

// Puts up to `size` template bytes at `into`; returns how many, 0 at the template's end.
using TemplateRead = std::function<std::size_t(char* into, std::size_t size)>;
// Takes the next stretch of filled text.
using FilledWrite = std::function<void(std::string_view filled)>;

// Reads the template in pieces of at most `largest` bytes (template_piece_size) and hands its
// filled text to `write` whenever it reaches min(`largest`, filled_text_bound) bytes, and what
// is left, possibly nothing, at the end. The template's text ends at its first NUL byte.
void fill_in_pieces(const PlaceholderValues& values, std::size_t largest, const TemplateRead& read,
                    const FilledWrite& write);

} // namespace kelpa
