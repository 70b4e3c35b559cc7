// What tests use to look at a window and drive it as the user would; the setup window's
// logic needs none of it, and the programs do not link it. A probe is a small handle on a
// control, form or application object; each backend's probe library implements it with the
// toolkit's own calls, reaching the backend only through what its backend.h exposes.
#pragma once

#include "ui/controls.h"
#include "ui/layout_spec.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelpa::ui {

// The one application object of a test program, titled as the program's windows are.
Application& application();
// Handles every event of application() that is already waiting.
void process_events();

// While it lives, every message box of application() is added to `into` instead of shown.
class CaughtMessages {
public:
    explicit CaughtMessages(std::vector<MessageRequest>& into);
    ~CaughtMessages();
    CaughtMessages(const CaughtMessages&) = delete;
    CaughtMessages& operator=(const CaughtMessages&) = delete;
};

// The control of `form` that its layout names `name`; nullptr for a name the layout gives no
// control (the form's own name included). The programs never look a control up by name:
// this is for tests, which name what they look at.
Control* find(Form& form, std::string_view name);

// The same, as a T; a name without a control of that class ends the test program.
template <class T> T& get(Form& form, std::string_view name) {
    auto* control = dynamic_cast<T*>(find(form, name));
    if (control == nullptr) {
        std::terminate(); // the test and the layout disagree
    }
    return *control;
}

class ControlProbe {
public:
    explicit ControlProbe(Control& control) : control_(&control) {}

    // The layout's name of the control (or form).
    std::string_view name() const;
    // Name of the control (or form) that the toolkit reports as this one's parent; empty for
    // a form.
    std::string parent_name() const;
    // The form that the toolkit has the control in; a form is its own.
    Form& form() const;
    // The control (or form) that the toolkit has as this one's parent; nullptr for a form.
    Control* parent() const;
    // Position and size as the toolkit has them, relative to the parent's client area; for a
    // form, its client area on the screen.
    Bounds bounds() const;

protected:
    Control& control() const { return *control_; }

private:
    Control* control_;
};

// Edits and combo boxes.
class FieldProbe : public ControlProbe {
public:
    explicit FieldProbe(TextField& field) : ControlProbe(field) {}

    // Replaces the selection with `utf8` through the toolkit's own input path, as typing
    // or pasting it would; the change handler runs as it does for the user's input.
    void user_input(std::string_view utf8);
    bool has_focus() const;
};

class ComboBoxProbe : public FieldProbe {
public:
    explicit ComboBoxProbe(ComboBox& combo) : FieldProbe(combo) {}

    std::vector<std::string> items() const;
    // The height of one entry of the drop-down list, in pixels.
    int item_height() const;
    // The drop-down list as the screen shows it: opened as a click on the arrow opens it,
    // drawn, read, then closed. Empty when no list opened.
    struct ListImage {
        Bounds bounds;                     // on the screen
        std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row, width * height
    };
    ListImage capture_list();
};

class CheckBoxProbe : public ControlProbe {
public:
    explicit CheckBoxProbe(CheckBox& check_box) : ControlProbe(check_box) {}

    void set_checked(bool checked);
};

class ButtonProbe : public ControlProbe {
public:
    explicit ButtonProbe(Button& button) : ControlProbe(button) {}

    // Presses the button through the toolkit, as a mouse click would.
    void click();
    // Whether Enter presses it, as the toolkit sees it.
    bool is_default() const;
};

enum class Key { enter, escape, tab, space };

class FormProbe : public ControlProbe {
public:
    explicit FormProbe(Form& form) : ControlProbe(form) {}

    // The layout the form was built from.
    const FormSpec& layout() const;
    // Shows the window centred on the screen, as the program does.
    void show();
    bool is_shown() const;
    // The window's client size.
    Bounds client_bounds() const;
    // Delivers one press of `key` to the window through the toolkit's keyboard path, as
    // the keyboard would (to the control with the focus, then the dialog's own keys).
    void press_key(Key key);
};

class ApplicationProbe {
public:
    explicit ApplicationProbe(Application& application) : application_(&application) {}

    // Handles every event that is already waiting, then returns.
    void process_events();
    // Every message box goes to `observer` instead of the screen; an empty one ends that.
    void intercept_messages(std::function<void(const MessageRequest&)> observer);

private:
    Application* application_;
};

// The probe for `object`: the one of its most derived kind that the static type names.
template <class Object> auto probe(Object& object) {
    if constexpr (std::is_base_of_v<Application, Object>) {
        return ApplicationProbe(object);
    } else if constexpr (std::is_base_of_v<Form, Object>) {
        return FormProbe(object);
    } else if constexpr (std::is_base_of_v<ComboBox, Object>) {
        return ComboBoxProbe(object);
    } else if constexpr (std::is_base_of_v<TextField, Object>) {
        return FieldProbe(object);
    } else if constexpr (std::is_base_of_v<CheckBox, Object>) {
        return CheckBoxProbe(object);
    } else if constexpr (std::is_base_of_v<Button, Object>) {
        return ButtonProbe(object);
    } else {
        return ControlProbe(object);
    }
}

} // namespace kelpa::ui
