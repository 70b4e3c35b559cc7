// The setup window's layout: every control with its kind, parent, place, size and text.
#pragma once

#include "ui/layout_spec.h"

namespace kelpa::resources {

const ui::FormSpec& main_form_layout();

} // namespace kelpa::resources
