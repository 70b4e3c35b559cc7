// The probes on FLTK: what a test reads of a control is what FLTK has of its widget, and what
// it does goes through FLTK's own event and input paths.
#include "tests/ui_probe/probe.h"
#include "ui/fltk/backend.h"
#include "ui/fltk/widgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdint>
#include <exception>

namespace kelpa::ui {
namespace {

// The backend's side of an object; one without it is a build fault.
template <class Side, class Object> Side& side_of(Object& object) {
    auto* side = dynamic_cast<Side*>(&object);
    if (side == nullptr) {
        std::terminate();
    }
    return *side;
}

fltk::Widget& widget_of(Control& control) {
    return side_of<fltk::Widget>(control);
}

template <class Toolkit> Toolkit& toolkit_widget(Control& control) {
    return side_of<Toolkit>(widget_of(control).widget());
}

// The text field of an edit or a combo box: the widget that takes the keyboard.
Fl_Input& input_of(Control& control) {
    Fl_Widget* focus = widget_of(control).focus_widget();
    if (focus == nullptr) {
        std::terminate();
    }
    return side_of<Fl_Input>(*focus);
}

// Hands one key press to `target` as FLTK's keyboard events come.
void send_key(Fl_Window& target, int keysym, char character) {
    static char text[2]{};
    text[0] = character;
    Fl::e_keysym = keysym;
    Fl::e_original_keysym = keysym;
    Fl::e_text = text;
    Fl::e_length = 1;
    Fl::e_state = 0;
    Fl::e_is_click = 0;
    Fl::handle(FL_KEYBOARD, &target);
}

// Runs inside the open list's event loop: once the list's window (the one holding the
// pointer grab) is on the screen and drawn, reads its pixels and closes it as Esc does.
void read_list(void* data) {
    auto& image = *static_cast<ComboBoxProbe::ListImage*>(data);
    Fl_Window* list = Fl::grab();
    if (list == nullptr || !list->shown() || list->damage() != 0) {
        Fl::repeat_timeout(0.05, read_list, data);
        return;
    }
    Fl::flush();
    list->make_current();
    const int w = list->w();
    const int h = list->h();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    fl_read_image(rgb.data(), 0, 0, w, h);
    image.bounds = {list->x_root(), list->y_root(), w, h};
    image.pixels.resize(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] =
            std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    }
    send_key(*list, FL_Escape, '\x1b');
}

} // namespace

Form& ControlProbe::form() const {
    if (auto* form = dynamic_cast<fltk::FormWindow*>(&control())) {
        return *form;
    }
    Fl_Window* window = widget_of(control()).widget().window();
    if (window == nullptr || window->user_data() == nullptr) {
        std::terminate(); // a control outside any form
    }
    return *static_cast<fltk::FormWindow*>(window->user_data());
}

Control* ControlProbe::parent() const {
    if (dynamic_cast<fltk::FormWindow*>(&control()) != nullptr) {
        return nullptr;
    }
    auto& holder = side_of<fltk::FormWindow>(form());
    const Fl_Group* group = widget_of(control()).widget().parent();
    if (group == &holder.window()) {
        return &holder;
    }
    for (Control* other : holder.controls()) {
        if (&widget_of(*other).widget() == group) {
            return other;
        }
    }
    return nullptr;
}

const FormSpec& FormProbe::layout() const {
    return side_of<fltk::FormWindow>(control()).layout();
}

Bounds ControlProbe::bounds() const {
    if (auto* form = dynamic_cast<fltk::FormWindow*>(&control())) {
        const Fl_Window& window = form->window();
        return {window.x(), window.y(), window.w(), window.h()};
    }
    fltk::Widget& side = widget_of(control());
    side.window_mapped(); // a label sized to its text measures it now
    // FLTK places widgets in window coordinates; a panel's client area is the whole panel.
    const Fl_Widget& widget = side.widget();
    int origin_x = 0;
    int origin_y = 0;
    Fl_Group* parent = widget.parent();
    if (parent != nullptr && parent->as_window() == nullptr) {
        origin_x = parent->x();
        origin_y = parent->y();
    }
    return {widget.x() - origin_x, widget.y() - origin_y, widget.w(), widget.h()};
}

void FieldProbe::user_input(std::string_view utf8) {
    Fl_Input& input = input_of(control());
    const int changed =
        input.replace(input.position(), input.mark(), utf8.data(), static_cast<int>(utf8.size()));
    // Typing and pasting end in this same call, which reports the change itself to a field
    // that asks for changes as they happen; any other is told here.
    if (changed != 0 && (input.when() & FL_WHEN_CHANGED) == 0) {
        input.do_callback();
    }
}

bool FieldProbe::has_focus() const {
    return Fl::focus() == &input_of(control());
}

std::vector<std::string> ComboBoxProbe::items() const {
    std::vector<std::string> texts;
    const Fl_Menu_Item* item = toolkit_widget<Fl_Input_Choice>(control()).menubutton()->menu();
    for (; item != nullptr && item->label() != nullptr; item = item->next()) {
        texts.emplace_back(item->label());
    }
    return texts;
}

int ComboBoxProbe::item_height() const {
    return toolkit_widget<fltk::ComboWidget>(control()).item_height();
}

ComboBoxProbe::ListImage ComboBoxProbe::capture_list() {
    auto& combo = toolkit_widget<Fl_Input_Choice>(control());
    ListImage image;
    Fl::add_timeout(0.0, read_list, &image);
    // A press on the arrow opens the list and runs it until it closes.
    const Fl_Menu_Button& arrow = *combo.menubutton();
    Fl::e_x = arrow.x() + arrow.w() / 2;
    Fl::e_y = arrow.y() + arrow.h() / 2;
    combo.handle(FL_PUSH);
    Fl::remove_timeout(read_list, &image);
    return image;
}

void CheckBoxProbe::set_checked(bool checked) {
    toolkit_widget<Fl_Button>(control()).value(checked ? 1 : 0);
}

void ButtonProbe::click() {
    widget_of(control()).widget().do_callback();
}

bool ButtonProbe::is_default() const {
    // FLTK's button that Enter presses.
    return dynamic_cast<Fl_Return_Button*>(&widget_of(control()).widget()) != nullptr;
}

void FormProbe::show() {
    side_of<fltk::FormWindow>(control()).show();
}

bool FormProbe::is_shown() const {
    return side_of<fltk::FormWindow>(control()).is_shown();
}

Bounds FormProbe::client_bounds() const {
    const Fl_Window& window = side_of<fltk::FormWindow>(control()).window();
    return {0, 0, window.w(), window.h()};
}

void FormProbe::press_key(Key key) {
    Fl_Window& window = side_of<fltk::FormWindow>(control()).window();
    switch (key) {
    case Key::enter:
        return send_key(window, FL_Enter, '\r');
    case Key::escape:
        return send_key(window, FL_Escape, '\x1b');
    case Key::tab:
        return send_key(window, FL_Tab, '\t');
    case Key::space:
        return send_key(window, ' ', ' ');
    }
}

void ApplicationProbe::process_events() {
    Fl::flush();
    if (fl_display != nullptr) {
        XSync(fl_display, False);
    }
    Fl::check();
}

} // namespace kelpa::ui
