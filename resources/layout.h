// The setup window's layout: every control with its kind, parent, place, size and text.
#pragma once

#include "ui/controls.h"
#include "ui/layout_spec.h"

namespace kelpa::resources {

const ui::FormSpec& setup_window_layout();

// The controls of a window built from setup_window_layout(), each typed by its row's kind:
// what the window's logic works with.
struct SetupWindow {
    ui::Form& window;
    ui::Panel& outer_panel;
    ui::Image& logo;
    ui::Panel& heading_panel;
    ui::Label& heading;
    ui::Panel& questions_panel;
    ui::Label& nick_prompt;
    ui::Edit& nick_field;
    ui::CheckBox& russian_interface;
    ui::ComboBox& address_field;
    ui::Label& address_prompt;
    ui::Label& address_hint;
    ui::Bevel& divider_after_nick;
    ui::Bevel& divider_after_address;
    ui::Button& next_button;
    ui::Label& author_credit;
};

// `window` is one built from setup_window_layout(). Which row each member is, and that its
// kind makes the member's class, is settled when this compiles.
SetupWindow setup_window_controls(ui::Form& window);

} // namespace kelpa::resources
