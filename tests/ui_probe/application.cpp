// What every backend's probes share: the test program's one application object, and the
// message boxes taken instead of shown.
#include "tests/ui_probe/probe.h"
#include "ui/backend_application.h"

#include <memory>
#include <utility>

namespace kelpa::ui {

Application& application() {
    static const std::unique_ptr<Application> app = [] {
        auto created = Application::create();
        created->set_title("KELPA");
        return created;
    }();
    return *app;
}

void ApplicationProbe::intercept_messages(std::function<void(const MessageRequest&)> observer) {
    dynamic_cast<BackendApplication&>(*application_).intercept_messages(std::move(observer));
}

} // namespace kelpa::ui
