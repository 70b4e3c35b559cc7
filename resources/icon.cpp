#include "resources/icon.h"

namespace kelpa::resources {

// Placeholder picture until the drawn one is generated.
const std::array<std::uint8_t, icon_size * icon_size>& icon_indices() {
    static const std::array<std::uint8_t, icon_size * icon_size> pixels{};
    return pixels;
}

const std::array<std::uint32_t, 16>& icon_palette() {
    static const std::array<std::uint32_t, 16> colours{};
    return colours;
}

} // namespace kelpa::resources
