#include "ui/close_request.h"

namespace kelpa::ui {

bool close_allowed(Application& application, const std::function<void(CloseAction&)>& handler) {
    if (!handler) {
        return true;
    }
    CloseAction action = CloseAction::hide;
    bool answered = false;
    // A copy: the handler may replace itself while it runs.
    const auto ask = handler;
    application.guarded([&] {
        ask(action);
        answered = true;
    });
    return answered && action == CloseAction::hide;
}

} // namespace kelpa::ui
