// The program's icon: a 32 x 32, 16-colour picture of a monitor, a box and a compact disc.
#pragma once

#include <array>
#include <cstdint>

namespace kelpa::resources {

inline constexpr int icon_size = 32;

// Palette index (0 to 15) of every pixel, row by row from the top.
const std::array<std::uint8_t, icon_size * icon_size>& icon_indices();

// The 16 colours as 0xRRGGBB; index 0 is drawn transparent.
const std::array<std::uint32_t, 16>& icon_palette();

} // namespace kelpa::resources
