// The one scaling rule of the window: the layout is in pixels at 96 pixels per inch, and
// a screen of another density gets every length multiplied by dpi / 96, rounded to the
// nearest pixel (halves away from zero), as the system's MulDiv rounds.
#pragma once

namespace kelpa::ui {

inline constexpr int standard_dpi = 96;

constexpr int scale(int pixels, int dpi) {
    const long long product = static_cast<long long>(pixels) * dpi;
    const long long half = standard_dpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / standard_dpi
                                         : -((-product + half) / standard_dpi));
}

} // namespace kelpa::ui
