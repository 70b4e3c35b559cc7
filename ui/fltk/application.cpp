// The application object and the message box, with FLTK.
#include "ui/fltk/backend.h"
#include "ui/fltk/widgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelpa::ui::fltk {
namespace {

// The message text, drawn as it is: no symbols, no shortcuts.
class MessageText : public Fl_Widget {
public:
    // The widget owns its text and draws it itself; the FLTK label stays unset and lends only its
    // font and size.
    MessageText(int x, int y, int w, int h, std::string text)
        : Fl_Widget(x, y, w, h), text_(std::move(text)) {
        // Keeps keyboard navigation on the buttons.
        clear_visible_focus();
    }

protected:
    void draw() override {
        fl_font(labelfont(), labelsize());
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(text_.c_str(), x(), y(), w(), h(), FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
    }

private:
    std::string text_;
};

// The stop sign: a red disc with a white cross, drawn for its size.
class StopIcon : public Fl_Widget {
public:
    StopIcon(int x, int y, int size) : Fl_Widget(x, y, size, size) { clear_visible_focus(); }

protected:
    void draw() override {
        const auto at = [this](int pixels) { return pixels * w() / 32; };
        fl_color(fl_rgb_color(128, 0, 0));
        fl_pie(x() + at(1), y() + at(1), at(30), at(30), 0, 360);
        fl_color(fl_rgb_color(255, 0, 0));
        fl_pie(x() + at(2), y() + at(2), at(28), at(28), 0, 360);
        fl_color(FL_WHITE);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, std::max(1, at(3)));
        fl_line(x() + at(10), y() + at(10), x() + at(21), y() + at(21));
        fl_line(x() + at(21), y() + at(10), x() + at(10), y() + at(21));
        fl_line_style(0);
    }
};

// One callback for the buttons and for the window's own close request. A top-level window has no
// window() of its own, so the widget itself is tried first.
void close_box(Fl_Widget* widget, void*) {
    Fl_Window* box = widget->as_window() != nullptr ? widget->as_window() : widget->window();
    box->hide();
}

// Lets fatal_error(), a plain function without an object, reach the exit status. Null outside the
// application's lifetime.
BackendApplication* the_application = nullptr;

void print_error(const char* text) noexcept {
    std::fprintf(stderr, "kelpa: %s\n", text);
    // fatal_error() leaves through _Exit, which need not flush streams.
    std::fflush(stderr);
}

// FLTK's messages as one line each: printf-style, some with a line feed of their own.
void print_message(const char* format, va_list arguments) noexcept {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') {
        text[--length] = '\0';
    }
    print_error(text);
}

// The status the process ends with where the toolkit ends it: the window's (settings written
// or not) while an application object lives, else 0, a start-up that failed.
int status_on_toolkit_exit() noexcept {
    return the_application != nullptr ? the_application->exit_status_on_display_lost() : 0;
}

// FLTK's fatal errors (the X connection lost for good, above all) end the process here
// instead of with FLTK's exit(1), which would read as "settings written".
[[noreturn]] void fatal_error(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    print_message(format, arguments);
    va_end(arguments);
    // No destructors: they would talk to the server that is gone.
    std::_Exit(status_on_toolkit_exit());
}

// Set once FLTK has reported an error: the line that says why, should FLTK then end the
// process itself.
bool error_reported = false;

void error_message(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    print_message(format, arguments);
    va_end(arguments);
    error_reported = true;
}

void warning_message(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    print_message(format, arguments);
    va_end(arguments);
}

// How many parts of the program use the toolkit now: the application object, the start-up
// error's box.
int toolkit_users = 0;

class ToolkitInUse {
public:
    ToolkitInUse() noexcept { ++toolkit_users; }
    ~ToolkitInUse() { --toolkit_users; }
    ToolkitInUse(const ToolkitInUse&) = delete;
    ToolkitInUse& operator=(const ToolkitInUse&) = delete;
};

// FLTK calls exit(1) itself where it finds no font at all (after an error message), and 1
// reads as "settings written": an exit while the toolkit is in use takes the status above.
void exit_during_toolkit_use() noexcept {
    if (toolkit_users == 0) {
        return; // the program's own end, with its own status
    }
    // Asked only now, when FLTK has given up: reading fontconfig's list before the first text
    // would cost every start-up.
    const FcFontSet* fonts = FcConfigGetFonts(FcConfigGetCurrent(), FcSetSystem);
    if (fonts == nullptr || fonts->nfont == 0 || error_reported) {
        // No box can be drawn without a font: this line is all there is.
        print_error(fonts == nullptr || fonts->nfont == 0
                        ? "No font can be opened: check that fonts are installed and fontconfig "
                          "finds them."
                        : "The toolkit could not go on; no font may be usable.");
    } else {
        print_error("The toolkit ended the program.");
    }
    std::_Exit(status_on_toolkit_exit());
}

// Xlib's handler for a broken connection, which must not return.
int connection_lost(Display*) noexcept {
    fatal_error("The connection to the display was lost.");
}

// FLTK reads its options (visible focus, tooltips, ...) from its preference files when one is
// first asked for, and writes them back where they lack them: ~/.fltk/fltk.org/fltk.prefs,
// and /etc/fltk/ for root. Marked as read, they keep the defaults FLTK gives without those
// files, and no file is touched. The flag is private to FLTK; an explicit instantiation
// is the language's one way to name it from outside.
template <unsigned char* Flag> struct OptionsReadFlag {
    friend unsigned char* options_read_flag() { return Flag; }
};
template struct OptionsReadFlag<&Fl::options_read_>;
unsigned char* options_read_flag();

void use_default_options() {
    *options_read_flag() = 1;
    Fl::option(Fl::OPTION_ARROW_FOCUS, false);
    Fl::option(Fl::OPTION_VISIBLE_FOCUS, true);
    Fl::option(Fl::OPTION_DND_TEXT, true);
    Fl::option(Fl::OPTION_SHOW_TOOLTIPS, true);
    Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
}

// Opens the X display as FLTK would, but reports a failure as an exception: FLTK's own
// attempt ends the process with status 1. So does a display without any font to draw with.
void open_display() {
    if (fl_display == nullptr) {
        Fl::fatal = fatal_error;
        Fl::error = error_message;
        Fl::warning = warning_message;
        static const bool exit_watched = std::atexit(exit_during_toolkit_use) == 0;
        static_cast<void>(exit_watched);
        use_default_options();
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            const std::string name = XDisplayName(nullptr);
            throw std::runtime_error(name.empty() ? "Cannot open a display: DISPLAY is not set."
                                                  : "Cannot open the display \"" + name + "\".");
        }
        fl_open_display(display);
        XSetIOErrorHandler(connection_lost);
        apply_look();
    }
}

class ToolkitApplication final : public BackendApplication {
public:
    ToolkitApplication() {
        open_display();
        // The windows' X class, which the desktop entry's StartupWMClass names.
        Fl_Window::default_xclass("kelpa");
        // Set last: if opening the display throws, no pointer to a half-built object stays behind.
        the_application = this;
    }
    // From here a fatal error ends with status 0 instead of calling into a destroyed object.
    ~ToolkitApplication() override { the_application = nullptr; }
    ToolkitApplication(const ToolkitApplication&) = delete;
    ToolkitApplication& operator=(const ToolkitApplication&) = delete;

    void set_title(std::string_view utf8) override { title_ = utf8; }
    std::string title() const override { return title_; }

    std::unique_ptr<Form> create_form(const FormSpec& layout) override {
        return build_form(*this, layout);
    }

    void run(Form& main_form) override { run_form(main_form); }

protected:
    void show_message_box(const MessageRequest& request) override {
        Fl_Window* owner = nullptr;
        // The first visible window in FLTK's order becomes the owner. With none visible the owner
        // stays null and the box is centred on the screen.
        for (Fl_Window* window = Fl::first_window(); window != nullptr;
             window = Fl::next_window(window)) {
            if (window->visible()) {
                owner = window;
                break;
            }
        }
        run_message_box(request, owner);
    }

private:
    ToolkitInUse in_use_;
    std::string title_;
};

} // namespace

void run_message_box(const MessageRequest& request, Fl_Window* owner) {
    fl_open_display();
    // Laid out at 96 dpi and scaled as the window is; the text is measured in the scaled
    // face, so the box grows to hold whatever it says.
    const int dpi = display_dpi();
    const int margin = scale(12, dpi);
    const int icon_size = scale(32, dpi);
    const int button_width = scale(75, dpi);
    const int button_height = scale(23, dpi);
    const int button_gap = scale(6, dpi);
    const Font font{scale(11, dpi), false, false};
    const Fl_Font typeface = face(font);

    fl_font(typeface, font.height);
    int text_width = 0;
    int text_height = 0;
    fl_measure(request.text.c_str(), text_width, text_height, 0);

    const bool stop = request.icon == MessageIcon::stop;
    const int text_x = stop ? margin + icon_size + margin : margin;
    const int content_height = std::max(text_height, stop ? icon_size : 0);
    const int text_y = margin + (content_height - text_height) / 2;
    const int buttons = request.buttons == MessageButtons::ok_cancel ? 2 : 1;
    const int buttons_width = buttons * button_width + (buttons - 1) * button_gap;
    const int width =
        std::max({text_x + text_width + margin, buttons_width + 2 * margin, scale(160, dpi)});
    const int buttons_y = margin + content_height + margin;
    const int height = buttons_y + button_height + margin;

    Fl_Double_Window box(width, height);
    box.copy_label(request.caption.c_str());
    box.callback(close_box);
    if (stop) {
        new StopIcon(margin, margin, icon_size);
    }
    auto* text = new MessageText(text_x, text_y, text_width, text_height, request.text);
    text->labelfont(typeface);
    text->labelsize(font.height);

    int button_x = (width - buttons_width) / 2;
    auto* ok = new DefaultButton(button_x, buttons_y, button_width, button_height);
    ok->copy_label("OK");
    ok->labelfont(typeface);
    ok->labelsize(font.height);
    ok->callback(close_box);
    if (buttons == 2) {
        button_x += button_width + button_gap;
        auto* cancel = new Fl_Button(button_x, buttons_y, button_width, button_height, "Cancel");
        cancel->labelfont(typeface);
        cancel->labelsize(font.height);
        cancel->callback(close_box);
    }
    box.end();
    box.set_modal();

    if (request.placement == MessagePlacement::owner && owner != nullptr) {
        box.position(owner->x() + (owner->w() - width) / 2, owner->y() + (owner->h() - height) / 2);
    } else {
        box.position(Fl::x() + (Fl::w() - width) / 2, Fl::y() + (Fl::h() - height) / 2);
    }
    box.show();
    ok->take_focus();
    activate(box);
    while (box.shown()) {
        Fl::wait();
    }
}

} // namespace kelpa::ui::fltk

namespace kelpa::ui {

std::unique_ptr<Application> Application::create() {
    return std::make_unique<fltk::ToolkitApplication>();
}

void Application::show_startup_error(const std::exception& error, std::string_view title) noexcept {
    fltk::print_error(error.what());
    try {
        const fltk::ToolkitInUse in_use;
        fltk::open_display();
        fltk::run_message_box({error.what(), std::string(title), MessageButtons::ok,
                               MessageIcon::stop, MessagePlacement::screen_centre},
                              nullptr);
    } catch (...) {
        // No display: the line above is all the user can get.
    }
}

} // namespace kelpa::ui
