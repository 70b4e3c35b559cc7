// The shape of a window layout: what both backends build a window from.
#pragma once

#include <span>
#include <string_view>

namespace kelpa::ui {

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

enum class Kind { panel, image, label, edit, combo_box, check_box, button, bevel };

// Style bits of one control.
enum Style : unsigned {
    word_wrap = 1u << 0,      // label: wraps at its width
    auto_size = 1u << 1,      // label: sized to its text
    bold = 1u << 2,           // font weight
    fixed_pitch = 1u << 3,    // font: fixed-pitch face
    checked = 1u << 4,        // check box: ticked at start
    default_button = 1u << 5, // button: Enter presses it
};

struct ControlSpec {
    std::string_view name;
    Kind kind;
    std::string_view parent; // the form's or a panel's name
    Bounds bounds;           // relative to the parent's client area, at 96 dpi
    std::string_view text;   // UTF-8
    unsigned style = 0;
    int font_height = 0; // character height in pixels; 0 takes the parent's font
    int item_height = 0; // combo box: height of a list entry in pixels; 0 the toolkit's own
};

struct FormSpec {
    std::string_view name;
    std::string_view caption;
    int client_width;
    int client_height;
    int font_height;
    std::span<const ControlSpec> controls; // parents come before their children
};

} // namespace kelpa::ui
