// What tests use to look at a window and drive it as the user would; the setup window's
// logic needs none of it. Each backend's controls, forms and application object implement
// the probe that fits them beside their control interface, and `probe` finds it.
#pragma once

#include "ui/controls.h"
#include "ui/layout_spec.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::ui {

class ControlProbe {
public:
    virtual ~ControlProbe() = default;
    virtual std::string_view name() const = 0;
    // Name of the control (or form) that the toolkit reports as this one's parent.
    virtual std::string parent_name() const = 0;
    // Position and size as the toolkit has them, relative to the parent's client area.
    virtual Bounds bounds() const = 0;
};

// Edits and combo boxes.
class FieldProbe : public ControlProbe {
public:
    // Replaces the selection with `utf8` through the toolkit's own input path, as typing
    // or pasting it would; the change handler runs as it does for the user's input.
    virtual void user_input(std::string_view utf8) = 0;
    virtual bool has_focus() const = 0;
};

class ComboBoxProbe : public FieldProbe {
public:
    virtual std::vector<std::string> items() const = 0;
    // The height of one entry of the drop-down list, in pixels.
    virtual int item_height() const = 0;
    // The drop-down list as the screen shows it: opened as a click on the arrow opens it,
    // read off the screen, then closed. Empty when no list opened.
    struct ListImage {
        Bounds bounds;                     // on the screen
        std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row, width * height
    };
    virtual ListImage capture_list() = 0;
};

class CheckBoxProbe : public ControlProbe {
public:
    virtual void set_checked(bool checked) = 0;
};

class ButtonProbe : public ControlProbe {
public:
    // Presses the button through the toolkit, as a mouse click would.
    virtual void click() = 0;
    virtual bool is_default() const = 0;
};

enum class Key { enter, escape, tab, space };

class FormProbe : public ControlProbe {
public:
    // Shows the window centred on the screen.
    virtual void show() = 0;
    virtual bool is_shown() const = 0;
    // The window's client size.
    virtual Bounds client_bounds() const = 0;
    // Delivers one press of `key` to the window through the toolkit's keyboard path, as
    // the keyboard would (to the control with the focus, then the dialog's own keys).
    virtual void press_key(Key key) = 0;
};

class ApplicationProbe {
public:
    virtual ~ApplicationProbe() = default;
    // Handles every event that is already waiting, then returns.
    virtual void process_events() = 0;
    // Every message box goes to `observer` instead of the screen; an empty one ends that.
    virtual void intercept_messages(std::function<void(const MessageRequest&)> observer) = 0;
};

namespace detail {

template <class Probe, class Object> Probe& probe_of(Object& object) {
    auto* found = dynamic_cast<Probe*>(&object);
    if (found == nullptr) {
        std::terminate(); // a backend's object without its probe: a build fault
    }
    return *found;
}

} // namespace detail

inline ControlProbe& probe(Control& control) {
    return detail::probe_of<ControlProbe>(control);
}
inline FieldProbe& probe(TextField& field) {
    return detail::probe_of<FieldProbe>(field);
}
inline ComboBoxProbe& probe(ComboBox& combo) {
    return detail::probe_of<ComboBoxProbe>(combo);
}
inline CheckBoxProbe& probe(CheckBox& check_box) {
    return detail::probe_of<CheckBoxProbe>(check_box);
}
inline ButtonProbe& probe(Button& button) {
    return detail::probe_of<ButtonProbe>(button);
}
inline FormProbe& probe(Form& form) {
    return detail::probe_of<FormProbe>(form);
}
inline ApplicationProbe& probe(Application& application) {
    return detail::probe_of<ApplicationProbe>(application);
}

} // namespace kelpa::ui
