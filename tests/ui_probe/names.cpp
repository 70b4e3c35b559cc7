// Controls by the layout's names, for every backend: a control's name is its row's, found by
// its place among the controls its form made.
#include "tests/ui_probe/probe.h"

#include <cstddef>

namespace kelpa::ui {

Control* find(Form& form, std::string_view name) {
    const FormSpec& layout = probe(form).layout();
    const auto controls = form.controls();
    for (std::size_t row = 0; row < layout.controls.size() && row < controls.size(); ++row) {
        if (layout.controls[row].name == name) {
            return controls[row];
        }
    }
    return nullptr;
}

std::string_view ControlProbe::name() const {
    Form& holder = form();
    const FormSpec& layout = probe(holder).layout();
    if (&control() == &holder) {
        return layout.name;
    }
    const auto controls = holder.controls();
    for (std::size_t row = 0; row < layout.controls.size() && row < controls.size(); ++row) {
        if (controls[row] == &control()) {
            return layout.controls[row].name;
        }
    }
    return {};
}

std::string ControlProbe::parent_name() const {
    Control* toolkit_parent = parent();
    return toolkit_parent != nullptr ? std::string(probe(*toolkit_parent).name()) : std::string();
}

} // namespace kelpa::ui
