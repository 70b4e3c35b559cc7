// Our small control layer: what the setup window's logic needs from a GUI toolkit, and no
// more. Two backends implement it (ui/fltk/, ui/win32/); what tests use to look at a window
// and drive it is in tests/ui_probe/probe.h. Every text crossing this layer is UTF-8; carets
// count characters, not bytes.
#pragma once

#include "ui/layout_spec.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelpa::ui {

class Control {
public:
    virtual ~Control() = default;
    // Caption or contents.
    virtual std::string text() const = 0;
    // Sets the caption or contents; for an edit this reports a change, as typing does.
    virtual void set_text(std::string_view utf8) = 0;
};

using Panel = Control;
using Image = Control;
using Label = Control;
using Bevel = Control;

class TextField : public Control {
public:
    // Number of characters before the caret.
    virtual std::size_t caret() const = 0;
    // Puts the caret after `position` characters (clamped to the text) with nothing selected.
    virtual void set_caret(std::size_t position) = 0;
};

class Edit : public TextField {
public:
    // Runs after every change of the text: typing, pasting, deleting, set_text.
    virtual void on_change(std::function<void()> handler) = 0;
};

class ComboBox : public TextField {
public:
    virtual void add_item(std::string_view utf8) = 0;
    // Selects the first entry so that the field shows it; does nothing when there is none.
    virtual void select_first() = 0;
};

class CheckBox : public Control {
public:
    virtual bool checked() const = 0;
};

class Button : public Control {
public:
    virtual void on_click(std::function<void()> handler) = 0;
};

enum class CloseAction { hide, none };

class Form : public Control {
public:
    // Runs on every request to close the window; leaving the action at hide lets it close.
    virtual void on_close(std::function<void(CloseAction&)> handler) = 0;
    // Asks the window to close, as the window manager's close request does.
    virtual void close() = 0;
    // One control for each row of the layout, in the table's order; each is of the class
    // that ControlOf names for its row's kind.
    virtual std::span<Control* const> controls() const = 0;
};

// The class of the control that a form makes for a row of kind K.
template <Kind K> struct ControlClass {
    using type = Control; // panels, the image, labels, bevels
};
template <> struct ControlClass<Kind::edit> { using type = Edit; };
template <> struct ControlClass<Kind::combo_box> { using type = ComboBox; };
template <> struct ControlClass<Kind::check_box> { using type = CheckBox; };
template <> struct ControlClass<Kind::button> { using type = Button; };
template <Kind K> using ControlOf = typename ControlClass<K>::type;

// The control that `form` made for row `row` of its layout, whose kind is K. A form that
// broke its contract throws std::bad_cast, a start-up failure like any other.
template <Kind K> ControlOf<K>& control_at(const Form& form, std::size_t row) {
    return dynamic_cast<ControlOf<K>&>(*form.controls()[row]);
}

enum class MessageButtons { ok, ok_cancel };
enum class MessageIcon { none, stop };
enum class MessagePlacement { owner, screen_centre };

struct MessageRequest {
    std::string text; // UTF-8
    std::string caption;
    MessageButtons buttons = MessageButtons::ok;
    MessageIcon icon = MessageIcon::none;
    MessagePlacement placement = MessagePlacement::owner;
};

class Application {
public:
    // The toolkit's application object; one per process. Defined by the backend. Throws
    // when the toolkit cannot start (no display, a window class that will not register).
    static std::unique_ptr<Application> create();
    // Shows an error that came before there was an application object (its creation
    // failed): the error box where a display can be had, otherwise one line on standard
    // error. Defined by the backend.
    static void show_startup_error(const std::exception& error, std::string_view title) noexcept;

    virtual ~Application() = default;

    virtual void set_title(std::string_view utf8) = 0;
    virtual std::string title() const = 0;

    // Builds the window and all its controls from the layout; not shown yet.
    virtual std::unique_ptr<Form> create_form(const FormSpec& layout) = 0;
    // Shows `main_form` and runs the message loop until it has closed.
    virtual void run(Form& main_form) = 0;

    // A modal message box; which button closes it makes no difference to the caller.
    virtual void message_box(const MessageRequest& request) = 0;
    // The error box for an exception: its message, the title, a stop icon, OK.
    void show_exception(const std::exception& error);
    // Runs a handler for the toolkit: an exception that escapes it is shown in the error
    // box and goes no further, so none crosses the toolkit's C callbacks. It runs as a copy,
    // since a handler may replace itself while it runs; an empty one does nothing.
    void guarded(const std::function<void()>& handler) noexcept;

    // Where the toolkit loses its display for good (the X server went away), no handler can
    // run any more: the process ends at once, with the status that `exit_status` returns
    // (0 until one is set). The loss is written as one line on standard error.
    virtual void on_display_lost(std::function<int()> exit_status) = 0;
};

} // namespace kelpa::ui
