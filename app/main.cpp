// Entry routine: the application object, the title, the one window, the message loop.
#include "app/process.h"
#include "dialog/setup_dialog.h"
#include "resources/layout.h"
#include "settings/settings.h"
#include "ui/controls.h"

#include <clocale>
#include <exception>
#include <memory>
#include <string_view>

namespace {

// The program's title is its window's caption: message boxes carry it too.
const std::string_view title = kelpa::resources::setup_window_layout().caption;

// While the window lives, a display lost for good ends the process with the window's own
// status (settings written or not); once it goes, with the status it had last.
class StatusOnLostDisplay {
public:
    StatusOnLostDisplay(kelpa::ui::Application& application, const kelpa::SetupDialog& form)
        : application_(application), form_(form) {
        application_.on_display_lost([&form] { return kelpa::exit_code(form.exit_status()); });
    }
    ~StatusOnLostDisplay() {
        application_.on_display_lost(
            [status = kelpa::exit_code(form_.exit_status())] { return status; });
    }
    StatusOnLostDisplay(const StatusOnLostDisplay&) = delete;
    StatusOnLostDisplay& operator=(const StatusOnLostDisplay&) = delete;

private:
    kelpa::ui::Application& application_;
    const kelpa::SetupDialog& form_;
};

} // namespace

int main() {
    kelpa::prepare_process();
    // Narrow text follows the user's locale (Linux); the Windows build ignores this.
    std::setlocale(LC_ALL, "");

    std::unique_ptr<kelpa::ui::Application> application;
    try {
        application = kelpa::ui::Application::create();
        application->set_title(title);
        kelpa::SetupDialog form(
            *application, kelpa::settings_sources(kelpa::settings_path(kelpa::executable_path())));
        const StatusOnLostDisplay status_on_lost_display(*application, form);
        application->run(form.window);
        return kelpa::exit_code(form.exit_status());
    } catch (const std::exception& error) {
        // Start-up failed (nothing else lets an exception through): a status that never
        // reads as "settings written".
        if (application) {
            application->show_exception(error);
        } else {
            kelpa::ui::Application::show_startup_error(error, title);
        }
        return kelpa::exit_code(kelpa::ExitStatus::nothing_written);
    }
}
