// The program's icon: a 32 x 32, 16-colour picture of a monitor, a box and a compact disc,
// and the same picture drawn for other sizes, for screens of other pixels per inch. The pixels
// are made at build time by scripts/make-icon.py, which also draws kelpa.ico and icons/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelpa::resources {

inline constexpr int icon_size = 32;

// Every size the picture is drawn at, smallest first.
inline constexpr std::array<int, 7> icon_sizes{16, 20, 24, 32, 40, 48, 64};

// The picture at one size: `size` x `size` pixels as 0xAARRGGBB, row by row from the top.
struct IconPicture {
    int size;
    std::span<const std::uint32_t> pixels;
};

// The picture drawn for the largest size that is not above `size` (the smallest there is,
// for a smaller size): never stretched, never cut.
IconPicture icon_picture(int size);

} // namespace kelpa::resources
