/*
 * Carries the error and message path that needs no toolkit. An exception caught by guarded()
 * becomes a message request, which goes to the observer if one is set, otherwise to the backend's
 * own box.
 */
#include "ui/backend_application.h"
#include "ui/controls.h"

namespace kelpa::ui {

void Application::show_exception(const std::exception& error) {
    message_box({error.what(), title(), MessageButtons::ok, MessageIcon::stop});
}

void Application::guarded(const std::function<void()>& handler) noexcept {
    try {
        if (handler) {
            const auto copy = handler;
            copy();
        }
    } catch (const std::exception& error) {
        show_exception(error);
    } catch (...) {
        message_box({"Unknown error.", title(), MessageButtons::ok, MessageIcon::stop});
    }
}

void BackendApplication::message_box(const MessageRequest& request) {
    if (message_observer_) {
        // The observer replaces the box, so nothing waits for a user.
        message_observer_(request);
        return;
    }
    show_message_box(request);
}

void BackendApplication::on_display_lost(std::function<int()> exit_status) {
    display_lost_status_ = std::move(exit_status);
}

int BackendApplication::exit_status_on_display_lost() const noexcept {
    try {
        return display_lost_status_ ? display_lost_status_() : 0;
    } catch (...) {
        // The function is noexcept and its caller is ending the process, so a failing callback
        // must still yield a status.
        return 0;
    }
}

} // namespace kelpa::ui
