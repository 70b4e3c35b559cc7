// The FLTK backend of the control layer: what its sources share.
#pragma once

#include "ui/backend_application.h"
#include "ui/controls.h"
#include "ui/form_plan.h"

#include <FL/Enumerations.H>
#include <FL/Fl_Widget.H>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Fl_Group;
class Fl_RGB_Image;
class Fl_Window;

namespace kelpa::ui::fltk {

// ---- The classic look (look.cpp) ----

// The FLTK face for a font: Liberation Sans / Mono, metric-compatible with the classic faces.
Fl_Font face(const Font& font);

// The classic dialog colours.
Fl_Color face_colour();
Fl_Color shadow_colour();
Fl_Color highlight_colour();
Fl_Color dark_shadow_colour();

// Box types of our own, drawn the classic way. FL_UP_BOX and FL_DOWN_BOX are redrawn the
// same way by apply_look: raised buttons, the sunken 2-px edge of edits.
Fl_Boxtype panel_box(); // double bevel: outer lowered, inner raised
Fl_Boxtype bevel_box(); // lowered line: shadow above highlight

// Colours, fonts and box types for the whole process; called once the display is open.
void apply_look();

// The program's icon as an RGBA picture drawn for `size` pixels (or the largest size below
// it that the picture is drawn at).
Fl_RGB_Image& icon_image(int size);

// Caret arithmetic: FLTK counts bytes of UTF-8, the control layer counts characters.
std::size_t characters_in(std::string_view utf8, std::size_t bytes);
std::size_t byte_offset(std::string_view utf8, std::size_t characters);

// ---- Windows (application.cpp, form.cpp) ----

// The display's pixels per inch: the Xft.dpi resource of its resource database (what xrdb
// sets and desktops publish, as GTK and FLTK 1.4 read it); 96 where it has none.
int display_dpi();

// Waits until `window` is on the screen and gives it the keyboard.
void activate(Fl_Window& window);

// Runs a modal message box; `owner` is the window it belongs to, or nullptr.
void run_message_box(const MessageRequest& request, Fl_Window* owner);

// A window that build_form made, as run_form and the test probes see it. Its FLTK window's
// user data is this object.
class FormWindow : public Form {
public:
    // The layout it was built from.
    virtual const FormSpec& layout() const = 0;
    virtual Fl_Window& window() const = 0;
    // Shows the window centred on the screen and gives it the keyboard.
    virtual void show() = 0;
    virtual bool is_shown() const = 0;
};

// Builds a form; its handlers run through `application.guarded`.
std::unique_ptr<Form> build_form(Application& application, const FormSpec& layout);
// Shows `form`, one that build_form made, and handles events until it has closed.
void run_form(Form& form);

// ---- Controls (controls.cpp) ----

struct ControlSite;

// One control of a layout as the form sees it: the FLTK widget it made.
class Widget {
public:
    explicit Widget(Fl_Widget& widget) : widget_(widget) {}
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    Fl_Widget& widget() const { return widget_; }
    // The control-layer side of this widget.
    virtual Control& control() = 0;

    // The group that the controls inside this one go into; nullptr for all but panels.
    virtual Fl_Group* group() { return nullptr; }
    // The widget that takes the keyboard in the Tab order; nullptr for one that takes none.
    virtual Fl_Widget* focus_widget() { return nullptr; }
    // Called once the window has been mapped, before it is first drawn: work that only the
    // drawing needs waits until then. Calling it again, or earlier, does that work now.
    virtual void window_mapped() {}

private:
    Fl_Widget& widget_;
};

// What a control is made with.
struct ControlSite {
    Application& application;
    Fl_Group& parent; // the window or a panel's group
    const PlannedControl& control;
    int dpi; // what the plan is scaled for
};

// One control of a layout, made and put into its parent.
std::unique_ptr<Widget> make_control(const ControlSite& site);

} // namespace kelpa::ui::fltk
