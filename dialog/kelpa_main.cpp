#include "dialog/kelpa_main.h"

#include "dialog/nick.h"
#include "output/generation.h"
#include "output/settings.h"
#include "resources/layout.h"
#include "text/narrow_text.h"

#include <ctime>

namespace kelpa {

TForm1::TForm1(ui::Application& application, SettingsFiles settings_files,
               AddressTableQuery address_query)
    : application_(application), settings_files_(std::move(settings_files)),
      address_query_(std::move(address_query)),
      window_(application.create_form(resources::main_form_layout())), Form1(*window_),
      Panel1(Form1.get<ui::Panel>("Panel1")), Image1(Form1.get<ui::Image>("Image1")),
      Panel4(Form1.get<ui::Panel>("Panel4")), Label2(Form1.get<ui::Label>("Label2")),
      Panel5(Form1.get<ui::Panel>("Panel5")), Label1(Form1.get<ui::Label>("Label1")),
      Edit1(Form1.get<ui::Edit>("Edit1")), CheckBox1(Form1.get<ui::CheckBox>("CheckBox1")),
      CBIPAdr(Form1.get<ui::ComboBox>("CBIPAdr")), Label3(Form1.get<ui::Label>("Label3")),
      Label4(Form1.get<ui::Label>("Label4")), Bevel1(Form1.get<ui::Bevel>("Bevel1")),
      Bevel2(Form1.get<ui::Bevel>("Bevel2")), Button1(Form1.get<ui::Button>("Button1")),
      Label5(Form1.get<ui::Label>("Label5")) {
    Edit1.on_change([this] { Edit1Change(); });
    Button1.on_click([this] { Button1Click(); });
    Form1.on_close([this](ui::CloseAction& action) { FormClose(action); });
    application_.guarded([this] { FormCreate(); });
}

void TForm1::Edit1Change() {
    const std::string text = Edit1.text();
    if (text.find(' ') == std::string::npos) {
        return;
    }
    const FieldText cleaned = remove_spaces(text, Edit1.caret());
    Edit1.set_text(cleaned.text);
    Edit1.set_caret(cleaned.caret);
}

void TForm1::FormCreate() {
    Edit1.set_text(default_nick(std::time(nullptr)));

    if (const auto rows = address_query_()) {
        for (const std::string& entry : address_entries(*rows)) {
            CBIPAdr.add_item(from_narrow(entry));
        }
        CBIPAdr.select_first();
        CBIPAdr.set_caret(0);
    } else {
        // The Windows call's name on every build, Linux included (where the query is
        // getifaddrs): the message is the one users and their support know, word for word.
        application_.message_box({"Call to GetIpAddrTable failed.\n", application_.title(),
                                  ui::MessageButtons::ok, ui::MessageIcon::none,
                                  ui::MessagePlacement::screen_centre});
    }

    try {
        const std::string help = read_help_text(settings_files_);
        Label4.set_text(Label4.text() + "\n" + from_narrow(help));
    } catch (...) {
        // Whatever stopped the help text (an unreadable settings file, text that will not
        // convert, memory) gets the file-error box, and nothing more: the window opens anyway.
        show_file_error();
    }
}

void TForm1::Button1Click() {
    Form1.Tag = confirmed;
    Form1.close();
}

void TForm1::FormClose(ui::CloseAction& action) {
    if (Form1.Tag != confirmed) {
        action = ui::CloseAction::none;
        return;
    }
    // The generation narrows the texts itself: how depends on the output.
    const GenerationInputs inputs{Edit1.text(), CheckBox1.checked(), CBIPAdr.text()};
    const std::optional<GenerationFailure> failure = try_generate(inputs, settings_files_);
    // The status is known before the box shows: a display lost while it is up still ends
    // the program with it.
    exit_status_ = failure ? ExitStatus::file_error : ExitStatus::written;
    if (failure) {
        show_file_error(failure);
    }
}

void TForm1::show_file_error(const std::optional<GenerationFailure>& cause) {
    if (cause) {
        report_on_console(*cause);
    }
    application_.message_box({"Ошибка чтениязаписи в файл.", "File Error",
                              ui::MessageButtons::ok_cancel, ui::MessageIcon::none});
}

} // namespace kelpa
