// The program's icon: a 32 x 32, 16-colour picture of a monitor, a box and a compact disc,
// and the same picture drawn for other sizes, for screens of other pixels per inch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelpa::resources {

inline constexpr int icon_size = 32;

// Every size the picture is drawn at, smallest first.
inline constexpr std::array<int, 7> icon_sizes{16, 20, 24, 32, 40, 48, 64};

// Palette index (0 to 15) of every pixel, row by row from the top.
const std::array<std::uint8_t, icon_size * icon_size>& icon_indices();

// The 16 colours as 0xRRGGBB; index 0 is drawn transparent.
const std::array<std::uint32_t, 16>& icon_palette();

// The picture at one size: `size` x `size` pixels as 0xAARRGGBB, row by row from the top.
struct IconPicture {
    int size;
    std::span<const std::uint32_t> pixels;
};

// The picture drawn for the largest size that is not above `size` (the smallest there is,
// for a smaller size): never stretched, never cut.
IconPicture icon_picture(int size);

} // namespace kelpa::resources
