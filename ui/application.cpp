#include "ui/controls.h"

namespace kelpa::ui {

void Application::message_box(const MessageRequest& request) {
    if (message_observer_) {
        message_observer_(request);
        return;
    }
    show_message_box(request);
}

void Application::show_exception(const std::exception& error) {
    message_box({error.what(), title(), MessageButtons::ok, MessageIcon::stop});
}

void Application::guarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        show_exception(error);
    } catch (...) {
        message_box({"Unknown error.", title(), MessageButtons::ok, MessageIcon::stop});
    }
}

void Application::intercept_messages(std::function<void(const MessageRequest&)> observer) {
    message_observer_ = std::move(observer);
}

void Application::on_display_lost(std::function<int()> exit_status) {
    display_lost_status_ = std::move(exit_status);
}

int Application::exit_status_on_display_lost() const noexcept {
    try {
        return display_lost_status_ ? display_lost_status_() : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace kelpa::ui
