// Pieces shared by the FLTK backend's sources.
#pragma once

#include "ui/controls.h"

#include <FL/Enumerations.H>
#include <FL/Fl_Return_Button.H>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

class Fl_RGB_Image;
class Fl_Window;

namespace kelpa::ui::fltk {

// A control's font: character height in pixels, weight and pitch.
struct FontSpec {
    int height = 11;
    bool bold = false;
    bool fixed_pitch = false;
};

// The FLTK face for a font: Liberation Sans / Mono, metric-compatible with the classic faces.
Fl_Font face(const FontSpec& font);

// The classic dialog colours.
Fl_Color face_colour();
Fl_Color shadow_colour();
Fl_Color highlight_colour();
Fl_Color dark_shadow_colour();

// Box types of our own, drawn the classic way. FL_UP_BOX and FL_DOWN_BOX are redrawn the
// same way by apply_look: raised buttons, the sunken 2-px edge of edits.
Fl_Boxtype panel_box(); // double bevel: outer lowered, inner raised
Fl_Boxtype bevel_box(); // lowered line: shadow above highlight

// Colours, fonts and box types for the whole process; called once by the application.
void apply_look();

// The program's icon as a 32 x 32 RGBA picture (palette index 0 transparent).
Fl_RGB_Image& icon_image();

// A push button that Enter presses wherever the focus is, drawn with the classic black
// frame of the default button.
class DefaultButton : public Fl_Return_Button {
public:
    DefaultButton(int x, int y, int w, int h) : Fl_Return_Button(x, y, w, h) {}

protected:
    void draw() override;
};

// Caret arithmetic: FLTK counts bytes of UTF-8, the control layer counts characters.
std::size_t characters_in(std::string_view utf8, std::size_t bytes);
std::size_t byte_offset(std::string_view utf8, std::size_t characters);

// Waits until `window` is on the screen and gives it the keyboard.
void activate(Fl_Window& window);

// Runs a modal message box; `owner` is the window it belongs to, or nullptr.
void run_message_box(const MessageRequest& request, Fl_Window* owner);

// Builds a form; its handlers run through `application.guarded`.
std::unique_ptr<Form> build_form(Application& application, const FormSpec& layout);

} // namespace kelpa::ui::fltk
