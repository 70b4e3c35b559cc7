#include "dialog/setup_dialog.h"

#include "dialog/nick.h"
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "resources/layout.h"
#include "settings/settings.h"
#include "text/narrow_text.h"

#include <ctime>

namespace kelpa {

SetupDialog::SetupDialog(ui::Application& application, SettingsFiles settings_files,
                         AddressTableQuery address_query)
    : SetupDialog(application, std::move(settings_files), std::move(address_query),
                  application.create_form(resources::setup_window_layout())) {}

// The controls are typed while the form is still held here; the form itself does not move.
SetupDialog::SetupDialog(ui::Application& application, SettingsFiles settings_files,
                         AddressTableQuery address_query, std::unique_ptr<ui::Form> form)
    : SetupWindow(resources::setup_window_controls(*form)), application_(application),
      settings_files_(std::move(settings_files)), address_query_(std::move(address_query)),
      owned_window_(std::move(form)) {
    nick_field.on_change([this] { on_nick_change(); });
    next_button.on_click([this] { on_next(); });
    window.on_close([this](ui::CloseAction& action) { on_close(action); });
    application_.guarded([this] { on_create(); });
}

void SetupDialog::on_nick_change() {
    const FieldText typed{nick_field.text(), nick_field.caret()};
    const FieldText cleaned = remove_spaces(typed.text, typed.caret);
    if (cleaned == typed) {
        return; // nothing removed: setting the same text again would report a change again
    }
    nick_field.set_text(cleaned.text);
    nick_field.set_caret(cleaned.caret);
}

void SetupDialog::on_create() {
    nick_field.set_text(default_nick(std::time(nullptr)));

    if (const auto rows = address_query_()) {
        for (const std::string& entry : address_entries(*rows)) {
            address_field.add_item(from_narrow(entry));
        }
        address_field.select_first();
        address_field.set_caret(0);
    } else {
        // The Windows call's name on every build, Linux included (where the query is
        // getifaddrs): the message is the one users and their support know, word for word.
        application_.message_box({"Call to GetIpAddrTable failed.\n", application_.title(),
                                  ui::MessageButtons::ok, ui::MessageIcon::none,
                                  ui::MessagePlacement::screen_centre});
    }

    try {
        const std::string help = read_help_text(settings_files_);
        address_hint.set_text(address_hint.text() + "\n" + help);
    } catch (...) {
        // Whatever stopped the help text (an unreadable settings file, text that will not
        // convert, memory) gets the file-error box, and nothing more: the window opens anyway.
        show_file_error();
    }
}

void SetupDialog::on_next() {
    confirmed_ = true;
    window.close();
}

void SetupDialog::on_close(ui::CloseAction& action) {
    if (!confirmed_) {
        action = ui::CloseAction::none;
        return;
    }
    // The generation narrows the texts itself: how depends on the output.
    const GenerationInputs inputs{nick_field.text(), russian_interface.checked(),
                                  address_field.text()};
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings_files_);
    // The status is known before the box shows: a display lost while it is up still ends
    // the program with it.
    exit_status_ = failure ? ExitStatus::file_error : ExitStatus::written;
    if (failure) {
        show_file_error(failure);
    }
}

void SetupDialog::show_file_error(const std::optional<GenerationFailure>& cause) {
    std::string text = "Ошибка чтениязаписи в файл.";
    if (cause) {
        report_on_console(*cause);
        text += "\n\n" + explain(*cause);
    }
    application_.message_box(
        {std::move(text), "File Error", ui::MessageButtons::ok_cancel, ui::MessageIcon::none});
}

} // namespace kelpa
