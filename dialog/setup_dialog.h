// The setup window: its controls and the handlers that give them their behaviour.
#pragma once

#include "dialog/exit_status.h"
#include "dialog/local_addresses.h"
#include "output/generation_failure.h"
#include "resources/layout.h"
#include "settings/settings.h"
#include "ui/controls.h"

#include <memory>
#include <optional>
#include <string>

namespace kelpa {

// The window's controls are its public members (resources::SetupWindow).
class SetupDialog : public resources::SetupWindow {
public:
    // Builds the window from the layout and runs the creation handler; `settings_files` are
    // the INI files read, settings_sources() for the program.
    SetupDialog(ui::Application& application, SettingsFiles settings_files,
                AddressTableQuery address_query = query_address_table);

    SetupDialog(const SetupDialog&) = delete;
    SetupDialog& operator=(const SetupDialog&) = delete;

    // written after a good generation, file_error after the file-error box,
    // nothing_written while none has run.
    ExitStatus exit_status() const { return exit_status_; }

private:
    SetupDialog(ui::Application& application, SettingsFiles settings_files,
                AddressTableQuery address_query, std::unique_ptr<ui::Form> form);

    // Keeps the nick field free of spaces as the user types or pastes.
    void on_nick_change();
    // Fills the window in: the placeholder nick, the address list, the help text.
    void on_create();
    // Next: confirms, then closes the window, which writes the settings.
    void on_next();
    // Refuses every close until Next confirmed it; then writes the settings.
    void on_close(ui::CloseAction& action);

    // The File Error box; a known cause shows below its sentence in the dialog's language, and
    // goes to the console in English where the platform has one. The sentence stays
    // exactly as the program has always shown it, "чтениязаписи" without a slash included:
    // users and their support know the box by it.
    void show_file_error(const std::optional<GenerationFailure>& cause = std::nullopt);

    // Set once Next was pressed: the close that follows writes the settings. Any other
    // request to close the window is refused.
    bool confirmed_ = false;

    ExitStatus exit_status_ = ExitStatus::nothing_written;

    ui::Application& application_;
    SettingsFiles settings_files_;
    AddressTableQuery address_query_;
    std::unique_ptr<ui::Form> owned_window_;
};

} // namespace kelpa
