// What both backends' application objects share, free of any toolkit: message boxes that
// a probe can intercept, and the exit status for a display lost for good.
#pragma once

#include "ui/controls.h"
#include "ui/probe.h"

#include <functional>

namespace kelpa::ui {

class BackendApplication : public Application, public ApplicationProbe {
public:
    void message_box(const MessageRequest& request) final;
    void intercept_messages(std::function<void(const MessageRequest&)> observer) final;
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
