#include "dialog/setup_dialog.h"

#include "dialog/nick.h"
#include "output/generation.h"
#include "output/settings.h"
#include "resources/layout.h"
#include "text/narrow_text.h"

#include <ctime>

namespace kelpa {

SetupDialog::SetupDialog(ui::Application& application, SettingsFiles settings_files,
                         AddressTableQuery address_query)
    : application_(application), settings_files_(std::move(settings_files)),
      address_query_(std::move(address_query)),
      owned_window_(application.create_form(resources::setup_window_layout())),
      window(*owned_window_), outer_panel(window.get<ui::Panel>("outer_panel")),
      logo(window.get<ui::Image>("logo")), heading_panel(window.get<ui::Panel>("heading_panel")),
      heading(window.get<ui::Label>("heading")),
      questions_panel(window.get<ui::Panel>("questions_panel")),
      nick_prompt(window.get<ui::Label>("nick_prompt")),
      nick_field(window.get<ui::Edit>("nick_field")),
      russian_interface(window.get<ui::CheckBox>("russian_interface")),
      address_field(window.get<ui::ComboBox>("address_field")),
      address_prompt(window.get<ui::Label>("address_prompt")),
      address_hint(window.get<ui::Label>("address_hint")),
      divider_after_nick(window.get<ui::Bevel>("divider_after_nick")),
      divider_after_address(window.get<ui::Bevel>("divider_after_address")),
      next_button(window.get<ui::Button>("next_button")),
      author_credit(window.get<ui::Label>("author_credit")) {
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
