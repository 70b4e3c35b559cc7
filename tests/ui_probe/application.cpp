// What every backend's probes share: the test program's one application object, its events,
// and the message boxes taken instead of shown.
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

void process_events() {
    probe(application()).process_events();
}

CaughtMessages::CaughtMessages(std::vector<MessageRequest>& into) {
    probe(application()).intercept_messages([&into](const MessageRequest& request) {
        into.push_back(request);
    });
}

CaughtMessages::~CaughtMessages() {
    probe(application()).intercept_messages({});
}

void ApplicationProbe::intercept_messages(std::function<void(const MessageRequest&)> observer) {
    dynamic_cast<BackendApplication&>(*application_).intercept_messages(std::move(observer));
}

} // namespace kelpa::ui
