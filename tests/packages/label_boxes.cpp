// Prints where the setup window's labels lie, for the package check that compares how two
// builds of the program draw them. First line: "window", the window's inside width and
// height; then one label a line: its name, left, top, width, height in the window at 96
// pixels per inch. A label sized to its text gets the room up to its neighbour on the right
// (or its panel's edge) less the margin it keeps on its left, so that a wider text is seen.
#include "resources/layout.h"
#include "ui/form_plan.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using kelpa::ui::Bounds;
using kelpa::ui::FormPlan;
using kelpa::ui::PlannedControl;

bool overlap_vertically(const Bounds& a, const Bounds& b) {
    return a.top < b.top + b.height && b.top < a.top + a.height;
}

// The label's box in its parent, widened as the header says when it is sized to its text.
Bounds room_of(const FormPlan& plan, const PlannedControl& label) {
    Bounds box = label.bounds;
    if ((label.row->style & kelpa::ui::auto_size) == 0) {
        return box;
    }
    int right = label.parent < 0 ? plan.client_width : plan.controls[label.parent].bounds.width;
    for (const PlannedControl& other : plan.controls) {
        if (&other != &label && other.parent == label.parent && other.bounds.left > box.left &&
            overlap_vertically(other.bounds, box)) {
            right = std::min(right, other.bounds.left);
        }
    }
    box.width = right - box.left - box.left;
    return box;
}

} // namespace

int main() {
    const FormPlan plan = kelpa::ui::plan_form(kelpa::resources::setup_window_layout());
    std::printf("window %d %d\n", plan.client_width, plan.client_height);
    for (const PlannedControl& control : plan.controls) {
        if (control.row->kind != kelpa::ui::Kind::label) {
            continue;
        }
        const Bounds room = room_of(plan, control);
        const int left = control.in_form.left - control.bounds.left + room.left;
        const int top = control.in_form.top - control.bounds.top + room.top;
        std::printf("%s %d %d %d %d\n", std::string(control.row->name).c_str(), left, top,
                    room.width, room.height);
    }
    return 0;
}
