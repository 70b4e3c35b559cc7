// Entry routine: the application object, the title, the one window, the message loop.
#include "dialog/kelpa_main.h"
#include "output/settings.h"
#include "ui/controls.h"

#include <clocale>
#include <exception>

int main() {
    // Narrow text follows the user's locale (Linux); the Windows build ignores this.
    std::setlocale(LC_ALL, "");

    const auto application = kelpa::ui::Application::create();
    try {
        application->set_title("KELPA");
        kelpa::TForm1 form(*application, kelpa::settings_path(kelpa::executable_path()));
        application->run(form.Form1);
        return form.exit_status();
    } catch (const std::exception& error) {
        application->show_exception(error);
        return 0;
    }
}
