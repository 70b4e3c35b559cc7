/*
 * Turns a layout table into a flat plan of scaled places and fonts, in one pass over the rows.
 * Each row is looked up by name among the controls already planned, which is how duplicates are
 * caught and parents found, so a parent must come before its children. The plan keeps pointers to
 * the layout and its rows instead of copies, so the layout must outlive it.
 */
#include "ui/form_plan.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelpa::ui {

Font resolve_font(const Font& parent, const ControlSpec& control) {
    const unsigned font_style = control.style & (Style::bold | Style::fixed_pitch);
    if (control.font_height == 0 && font_style == 0) {
        return parent;
    }
    // Weight and pitch come from the control alone. Under a bold parent of height 13, a control
    // that sets just fixed_pitch gets height 13, fixed pitch and no bold.
    return {control.font_height != 0 ? control.font_height : parent.height,
            (control.style & Style::bold) != 0, (control.style & Style::fixed_pitch) != 0};
}

namespace {

Bounds scaled(const Bounds& bounds, int dpi) {
    return {scale(bounds.left, dpi), scale(bounds.top, dpi), scale(bounds.width, dpi),
            scale(bounds.height, dpi)};
}

Font scaled(Font font, int dpi) {
    font.height = scale(font.height, dpi);
    return font;
}

} // namespace

FormPlan plan_form(const FormSpec& layout, int dpi) {
    FormPlan plan{&layout,
                  dpi,
                  scale(layout.client_width, dpi),
                  scale(layout.client_height, dpi),
                  scaled(Font{layout.font_height, false, false}, dpi),
                  {}};
    // The fonts as the table gives them, for the rule of inheritance; scaled once resolved.
    std::vector<Font> table_fonts;
    table_fonts.reserve(layout.controls.size());
    plan.controls.reserve(layout.controls.size());
    const Font form_font{layout.font_height, false, false};
    for (const ControlSpec& control : layout.controls) {
        const auto named = [&](std::string_view name) {
            return std::find_if(plan.controls.begin(), plan.controls.end(),
                                [name](const PlannedControl& c) { return c.row->name == name; });
        };
        // The form's own name counts as taken too, because a parent of that name means the form.
        if (control.name == layout.name || named(control.name) != plan.controls.end()) {
            throw std::invalid_argument("The layout names " + std::string(control.name) +
                                        " twice.");
        }
        const Bounds bounds = scaled(control.bounds, dpi);
        PlannedControl planned{&control, -1, bounds, bounds, {}, scale(control.item_height, dpi)};
        Font inherited = form_font;
        if (control.parent != layout.name) {
            const auto parent = named(control.parent);
            if (parent == plan.controls.end() || parent->row->kind != Kind::panel) {
                throw std::invalid_argument("The layout puts " + std::string(control.name) +
                                            " into " + std::string(control.parent) +
                                            ", which is no panel listed before it.");
            }
            planned.parent = static_cast<int>(parent - plan.controls.begin());
            // Offsets are added after scaling, so rounding matches where nested windows land. At
            // 120 dpi, 2 inside 2 gives 3 + 3 = 6, while scaling the sum 4 would give 5.
            planned.in_form.left += parent->in_form.left;
            planned.in_form.top += parent->in_form.top;
            inherited = table_fonts[static_cast<std::size_t>(planned.parent)];
        }
        // Children inherit this unscaled font. Passing on the scaled one would scale twice: 12 at
        // 192 dpi would become 24, then 48. Both vectors grow once per row, so a parent's index
        // fits either.
        table_fonts.push_back(resolve_font(inherited, control));
        planned.font = scaled(table_fonts.back(), dpi);
        plan.controls.push_back(planned);
    }
    return plan;
}

} // namespace kelpa::ui
