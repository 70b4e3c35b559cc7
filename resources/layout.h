// The setup window's layout: every control with its kind, parent, place, size and text.
#pragma once

#include "ui/layout_spec.h"

namespace kelpa::resources {

const ui::FormSpec& setup_window_layout();

} // namespace kelpa::resources
