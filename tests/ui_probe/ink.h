// How bold text looks whatever draws it: the ink it leaves on the screen. Text in a bold face
// leaves far more per character than the regular face beside it, so a heading measured
// against a regular label of the same window tells whether the engine drew a bold at all,
// which a comparison with that engine's own bold cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelpa::ui {

// The least ink per character that a bold heading leaves against a regular label beside
// it. Measured at 96 to 192 dpi with a real bold: 1.56 to 1.87 from FLTK on Xft, 1.70 to 1.83
// from Wine with XRender; 1.25 at 96 dpi from a Wine without XRender, whose bold barely shows,
// and 1.09 to 1.30 from FLTK drawing the heading in the regular face, one pixel larger.
inline constexpr double least_bold_ink_ratio = 1.4;

// Pixels 0x00RRGGBB of dark text on a plain background: how much darker than the background
// (their most frequent colour) each is, summed.
double ink(std::span<const std::uint32_t> pixels);

// The characters of UTF-8 `text` that leave ink: all but spaces and line breaks.
std::size_t visible_characters(std::string_view text);

} // namespace kelpa::ui
