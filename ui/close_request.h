// What a request to close a window comes to, on every backend.
#pragma once

#include "ui/controls.h"

#include <functional>

namespace kelpa::ui {

// Asks `handler` (through application.guarded) and tells whether the window is to close:
// without a handler it closes; a handler that leaves the action at hide lets it close; one
// that sets none, or fails, keeps it.
bool close_allowed(Application& application, const std::function<void(CloseAction&)>& handler);

} // namespace kelpa::ui
