// The layout table read once for both backends: each control's parent, place and font,
// resolved by one set of rules and scaled to the screen's pixels per inch by one rule
// (ui/scale.h), so that the backends only build what this says.
#pragma once

#include "ui/layout_spec.h"
#include "ui/scale.h"

#include <compare>
#include <string_view>
#include <vector>

namespace kelpa::ui {

// The font a control draws with: character height in pixels, weight and pitch.
struct Font {
    int height = 0;
    bool bold = false;
    bool fixed_pitch = false;
    auto operator<=>(const Font&) const = default;
};

struct PlannedControl {
    const ControlSpec* row; // the layout table's row for this control
    // Index of the parent panel in the plan's controls; -1 for the form itself.
    int parent = -1;
    // Relative to the parent's client area, scaled.
    Bounds bounds;
    // Relative to the form's client area, scaled: the parents' scaled places added up.
    Bounds in_form;
    Font font;           // its height scaled
    int item_height = 0; // combo box: a list entry's height, scaled; 0 the toolkit's own
};

struct FormPlan {
    const FormSpec* layout;
    int dpi = standard_dpi; // what the plan is scaled for
    int client_width = 0;   // scaled
    int client_height = 0;
    Font font;
    std::vector<PlannedControl> controls; // in the table's order: parents first, Tab order
};

// A control either uses its parent's font as it is, or has a font of its own: one that
// sets a height, bold or fixed pitch gets exactly the weight and pitch it sets, with its
// parent's height where it sets none. Heights as the table gives them (96 dpi).
Font resolve_font(const Font& parent, const ControlSpec& control);

// Throws std::invalid_argument for a control whose parent is neither the form nor a panel
// listed before it, and for a name used twice: faults of the table, reported the same way
// on every build. Every position, size, font height and item height is scaled for `dpi`.
FormPlan plan_form(const FormSpec& layout, int dpi = standard_dpi);

} // namespace kelpa::ui
