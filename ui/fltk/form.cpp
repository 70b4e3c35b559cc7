// The window of a layout with FLTK: the dialog window, its X11 hints, its controls.
// FLTK's window record (Fl_X), which says whether a window has been drawn yet, is declared to
// its internals only.
#define FL_INTERNALS
#include "ui/close_request.h"
#include "ui/fltk/backend.h"
#include "ui/fltk/widgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Input.H>
#include <FL/x.H>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

namespace kelpa::ui::fltk {
namespace {

// Asks the window manager for a frame with a title but no close, minimise or maximise box
// (Motif hints, which most window managers read); without a window manager nothing happens.
void remove_title_buttons(Fl_Window& window) {
    struct MotifHints {
        unsigned long flags;
        unsigned long functions;
        unsigned long decorations;
        long input_mode;
        unsigned long status;
    };
    constexpr unsigned long hint_functions = 1ul << 0;
    constexpr unsigned long hint_decorations = 1ul << 1;
    constexpr unsigned long function_move = 1ul << 2;
    constexpr unsigned long decoration_border = 1ul << 1;
    constexpr unsigned long decoration_title = 1ul << 3;
    MotifHints hints{hint_functions | hint_decorations, function_move,
                     decoration_border | decoration_title, 0, 0};
    const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(fl_display, fl_xid(&window), atom, atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hints), 5);
}

struct DatabaseCloser {
    void operator()(XrmDatabase database) const noexcept { XrmDestroyDatabase(database); }
};
using UniqueDatabase = std::unique_ptr<std::remove_pointer_t<XrmDatabase>, DatabaseCloser>;

} // namespace

int display_dpi() {
    const char* resources = XResourceManagerString(fl_display);
    if (resources == nullptr) {
        return standard_dpi;
    }
    XrmInitialize();
    const UniqueDatabase database(XrmGetStringDatabase(resources));
    char* type = nullptr;
    XrmValue value{};
    if (!database || XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) == False ||
        value.addr == nullptr) {
        return standard_dpi;
    }
    // Desktops write it as a whole number or with a fraction ("96", "144.0").
    const double figure = std::strtod(value.addr, nullptr);
    if (!(figure >= 24.0 && figure <= 960.0)) {
        return standard_dpi; // no figure a screen can have
    }
    return static_cast<int>(std::lround(figure));
}

void activate(Fl_Window& window) {
    // Not Fl_Window::wait_for_expose(): it waits for good when the window is hidden before it
    // is first drawn, as a box is by an Enter pressed while it appears on a busy machine.
    while (window.shown() && Fl_X::i(&window)->wait_for_expose) {
        Fl::wait();
    }
    if (!window.shown()) {
        return;
    }
    // A shown window is the active one, as on Windows; no window manager may be there to
    // hand it the keyboard.
    XSetInputFocus(fl_display, fl_xid(&window), RevertToParent, CurrentTime);
}

namespace {

class ToolkitForm final : public FormWindow {
public:
    ToolkitForm(Application& application, const FormSpec& layout)
        : application_(application), layout_(layout) {
        fl_open_display();
        const FormPlan plan = plan_form(layout, display_dpi());
        window_ = std::make_unique<DialogWindow>(plan.client_width, plan.client_height);
        Fl_Group::current(nullptr);
        DialogWindow& window = *window_;
        window.copy_label(std::string(layout.caption).c_str());
        window.color(FL_BACKGROUND_COLOR);
        window.resizable(nullptr);
        window.size_range(plan.client_width, plan.client_height, plan.client_width,
                          plan.client_height);
        // The pictures made for the scaled sizes of the big and the small icon.
        const Fl_RGB_Image* icons[] = {&icon_image(scale(32, plan.dpi)),
                                       &icon_image(scale(16, plan.dpi))};
        window.icons(icons, 2);
        window.callback(close_requested, static_cast<FormWindow*>(this));
        for (const PlannedControl& control : plan.controls) {
            // The plan lists parents first, and widgets_ follows the plan.
            Fl_Group& parent = control.parent < 0 ? window : *widgets_[control.parent]->group();
            std::unique_ptr<Widget> widget =
                make_control({application_, parent, control, plan.dpi});
            if (Fl_Widget* focus = widget->focus_widget()) {
                window.add_to_tab_order(focus);
            }
            controls_.push_back(&widget->control());
            widgets_.push_back(std::move(widget));
        }
    }

    ~ToolkitForm() override {
        // The widgets go first: nothing of theirs may call back into a control that is gone.
        window_.reset();
    }

    const FormSpec& layout() const override { return layout_; }
    Fl_Window& window() const override { return *window_; }
    std::string text() const override { return window_->label() ? window_->label() : ""; }
    void set_text(std::string_view utf8) override {
        window_->copy_label(std::string(utf8).c_str());
    }

    void on_close(std::function<void(CloseAction&)> handler) override {
        close_handler_ = std::move(handler);
    }

    void close() override { Fl::handle(FL_CLOSE, window_.get()); }

    void show() override {
        DialogWindow& window = *window_;
        const bool mapping = !window.shown();
        if (mapping) {
            window.position(Fl::x() + (Fl::w() - window.w()) / 2,
                            Fl::y() + (Fl::h() - window.h()) / 2);
        }
        window.show();
        remove_title_buttons(window);
        if (mapping) {
            // The server maps the window now; what only the drawing needs is done meanwhile.
            XFlush(fl_display);
            for (const auto& widget : widgets_) {
                widget->window_mapped();
            }
        }
        Fl_Widget* first = window.first_in_tab_order();
        if (first != nullptr && !window.contains(Fl::focus())) {
            first->take_focus();
            // A field that gets the focus as the dialog opens has its text selected, so
            // that typing replaces it, as when Tab enters it.
            if (auto* field = dynamic_cast<Fl_Input*>(first)) {
                field->position(field->size(), 0);
            }
        }
        activate(window);
    }

    bool is_shown() const override { return window_->shown() && window_->visible(); }

    std::span<Control* const> controls() const override { return controls_; }

private:
    static void close_requested(Fl_Widget*, void* self) {
        auto& form = static_cast<ToolkitForm&>(*static_cast<FormWindow*>(self));
        if (close_allowed(form.application_, form.close_handler_)) {
            form.window_->hide();
        }
    }

    Application& application_;
    const FormSpec& layout_;
    std::vector<std::unique_ptr<Widget>> widgets_; // in the plan's order
    std::vector<Control*> controls_;               // the same, as the control layer sees them
    std::function<void(CloseAction&)> close_handler_;
    std::unique_ptr<DialogWindow> window_;
};

} // namespace

std::unique_ptr<Form> build_form(Application& application, const FormSpec& layout) {
    return std::make_unique<ToolkitForm>(application, layout);
}

void run_form(Form& form) {
    auto& window = dynamic_cast<FormWindow&>(form);
    window.show();
    while (window.is_shown()) {
        Fl::wait();
    }
}

} // namespace kelpa::ui::fltk
