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
    return {control.font_height != 0 ? control.font_height : parent.height,
            (control.style & Style::bold) != 0, (control.style & Style::fixed_pitch) != 0};
}

FormPlan plan_form(const FormSpec& layout) {
    FormPlan plan{&layout, {layout.font_height, false, false}, {}};
    plan.controls.reserve(layout.controls.size());
    for (const ControlSpec& control : layout.controls) {
        const auto named = [&](std::string_view name) {
            return std::find_if(plan.controls.begin(), plan.controls.end(),
                                [name](const PlannedControl& c) { return c.row->name == name; });
        };
        if (control.name == layout.name || named(control.name) != plan.controls.end()) {
            throw std::invalid_argument("The layout names " + std::string(control.name) +
                                        " twice.");
        }
        PlannedControl planned{&control, -1, control.bounds, plan.font};
        if (control.parent != layout.name) {
            const auto parent = named(control.parent);
            if (parent == plan.controls.end() || parent->row->kind != Kind::panel) {
                throw std::invalid_argument("The layout puts " + std::string(control.name) +
                                            " into " + std::string(control.parent) +
                                            ", which is no panel listed before it.");
            }
            planned.parent = static_cast<int>(parent - plan.controls.begin());
            planned.in_form.left += parent->in_form.left;
            planned.in_form.top += parent->in_form.top;
            planned.font = parent->font;
        }
        planned.font = resolve_font(planned.font, control);
        plan.controls.push_back(planned);
    }
    return plan;
}

} // namespace kelpa::ui
