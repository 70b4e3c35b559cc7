// Our small control layer: the least the setup window needs from a GUI toolkit.
// Two backends implement it (ui/fltk/, ui/win32/); the window's logic sees only this.
// Every text crossing this layer is UTF-8; carets count characters, not bytes.
#pragma once

#include "ui/layout_spec.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::ui {

class Control {
public:
    virtual ~Control() = default;
    virtual std::string_view name() const = 0;
    // Name of the control (or form) that the toolkit reports as this one's parent.
    virtual std::string parent_name() const = 0;
    // Position and size as the toolkit has them, relative to the parent's client area.
    virtual Bounds bounds() const = 0;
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
    // Replaces the selection with `utf8` through the toolkit's own input path, as typing
    // or pasting it would; the change handler runs as it does for the user's input.
    virtual void user_input(std::string_view utf8) = 0;
    virtual bool has_focus() const = 0;
};

class Edit : public TextField {
public:
    // Runs after every change of the text: typing, pasting, deleting, set_text.
    virtual void on_change(std::function<void()> handler) = 0;
};

class ComboBox : public TextField {
public:
    virtual void add_item(std::string_view utf8) = 0;
    virtual std::vector<std::string> items() const = 0;
    // Selects the first entry so that the field shows it; does nothing when there is none.
    virtual void select_first() = 0;
    // The height of one entry of the drop-down list, in pixels.
    virtual int item_height() const = 0;
};

class CheckBox : public Control {
public:
    virtual bool checked() const = 0;
    virtual void set_checked(bool checked) = 0;
};

class Button : public Control {
public:
    virtual void on_click(std::function<void()> handler) = 0;
    // Presses the button through the toolkit, as a mouse click would.
    virtual void click() = 0;
    virtual bool is_default() const = 0;
};

enum class CloseAction { hide, none };

// Keys that tests press on a window.
enum class Key { enter, escape, tab, space };

class Form : public Control {
public:
    // Free for the window's logic; 0 at creation.
    int Tag = 0;

    // Runs on every request to close the window; leaving the action at hide lets it close.
    virtual void on_close(std::function<void(CloseAction&)> handler) = 0;
    // Asks the window to close, as the window manager's close request does.
    virtual void close() = 0;
    // Shows the window centred on the screen.
    virtual void show() = 0;
    virtual bool is_shown() const = 0;
    // Every control of the layout, by name; nullptr for an unknown name.
    virtual Control* find(std::string_view name) = 0;
    // The window's client size.
    virtual Bounds client_bounds() const = 0;
    // Tests: delivers one press of `key` to the window through the toolkit's keyboard path,
    // as the keyboard would (to the control with the focus, then the dialog's own keys).
    virtual void press_key(Key key) = 0;

    template <class T> T& get(std::string_view control_name) {
        auto* control = dynamic_cast<T*>(find(control_name));
        if (control == nullptr) {
            std::terminate(); // the layout and the window's fields disagree: a build fault
        }
        return *control;
    }
};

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
    // Handles every event that is already waiting, then returns (for tests).
    virtual void process_events() = 0;

    // A modal message box; which button closes it makes no difference to the caller.
    void message_box(const MessageRequest& request);
    // The error box for an exception: its message, the title, a stop icon, OK.
    void show_exception(const std::exception& error);
    // Runs a handler for the toolkit: an exception that escapes it is shown in the
    // error box and goes no further, so none crosses the toolkit's C callbacks.
    void guarded(const std::function<void()>& handler) noexcept;

    // Tests: every message box goes to `observer` instead of the screen.
    void intercept_messages(std::function<void(const MessageRequest&)> observer);

    // Where the toolkit loses its display for good (the X server went away), no handler can
    // run any more: the process ends at once, with the status that `exit_status` returns
    // (0 until one is set). The loss is written as one line on standard error.
    void on_display_lost(std::function<int()> exit_status);
    int exit_status_on_display_lost() const noexcept;

protected:
    virtual void show_message_box(const MessageRequest& request) = 0;

private:
    std::function<void(const MessageRequest&)> message_observer_;
    std::function<int()> display_lost_status_;
};

} // namespace kelpa::ui
