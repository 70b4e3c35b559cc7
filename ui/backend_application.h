// What both backends' application objects share, free of any toolkit: message boxes that
// an observer can take instead of the screen, and the exit status for a display lost for good.
#pragma once

#include "ui/controls.h"

#include <functional>
#include <utility>

namespace kelpa::ui {

class BackendApplication : public Application {
public:
    void message_box(const MessageRequest& request) final;
    // Every message box goes to `observer` instead of the screen; an empty one ends that.
    // The program sets none; the test probes do.
    void intercept_messages(std::function<void(const MessageRequest&)> observer) {
        message_observer_ = std::move(observer);
    }
    void on_display_lost(std::function<int()> exit_status) final;

    // The status that on_display_lost asked for; 0 until one is set, or when asking fails.
    int exit_status_on_display_lost() const noexcept;

protected:
    // The toolkit's own modal message box.
    virtual void show_message_box(const MessageRequest& request) = 0;

private:
    std::function<void(const MessageRequest&)> message_observer_;
    std::function<int()> display_lost_status_;
};

} // namespace kelpa::ui
