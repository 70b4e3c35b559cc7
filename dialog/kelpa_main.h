// The setup window: its controls and the handlers that give them their behaviour.
#pragma once

#include "dialog/exit_status.h"
#include "dialog/local_addresses.h"
#include "output/generation_failure.h"
#include "output/settings.h"
#include "ui/controls.h"

#include <memory>
#include <optional>
#include <string>

namespace kelpa {

class TForm1 {
public:
    // Builds the window from the layout and runs the creation handler; `settings_files` are
    // the INI files read, settings_sources() for the program.
    TForm1(ui::Application& application, SettingsFiles settings_files,
           AddressTableQuery address_query = query_address_table);

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

private:
    ui::Application& application_;
    SettingsFiles settings_files_;
    AddressTableQuery address_query_;
    std::unique_ptr<ui::Form> window_;

public:
    ui::Form& Form1;
    ui::Panel& Panel1;
    ui::Image& Image1;
    ui::Panel& Panel4;
    ui::Label& Label2;
    ui::Panel& Panel5;
    ui::Label& Label1;
    ui::Edit& Edit1;
    ui::CheckBox& CheckBox1;
    ui::ComboBox& CBIPAdr;
    ui::Label& Label3;
    ui::Label& Label4;
    ui::Bevel& Bevel1;
    ui::Bevel& Bevel2;
    ui::Button& Button1;
    ui::Label& Label5;

    void Edit1Change();
    void FormCreate();
    void FormClose(ui::CloseAction& action);
    void Button1Click();

    // written after a good generation, file_error after the file-error box,
    // nothing_written while none has run.
    ExitStatus exit_status() const { return exit_status_; }

private:
    // The File Error box; a known cause also goes to the console where the platform has one,
    // and on Windows, which has none, into the box below its sentence. The sentence stays
    // exactly as the program has always shown it, "чтениязаписи" without a slash included:
    // users and their support know the box by it.
    void show_file_error(const std::optional<GenerationFailure>& cause = std::nullopt);

    // Form1.Tag once Next was pressed: the close that follows writes the settings. Any other
    // request to close the window is refused.
    static constexpr int confirmed = 1;

    ExitStatus exit_status_ = ExitStatus::nothing_written;
};

} // namespace kelpa
