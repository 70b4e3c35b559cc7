// What the scale tests look at through the toolkit itself: the screen's pixels under a
// window, and a label's text as the toolkit measures it.
#pragma once

#include "ui/controls.h"
#include "ui/form_plan.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelpa::scale_test {

// `width` x `height` pixels, 0x00RRGGBB each, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The pixels the screen shows in `area` of `form`'s client area.
Picture capture(ui::Form& form, const ui::Bounds& area);

// The size that `text` takes when the toolkit draws it as the label `label` of `form`
// draws it: with the label's font, wrapped at `width` (0: not wrapped).
struct Extent {
    int width = 0;
    int height = 0;
};
Extent measure(ui::Form& form, std::string_view label, const ui::Font& font, std::string_view text,
               int width);

// The toolkit the window is built with: "FLTK" or "Win32".
std::string_view toolkit();

} // namespace kelpa::scale_test
