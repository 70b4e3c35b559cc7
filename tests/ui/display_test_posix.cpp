// The X display on Linux: a display that is not there, and one that goes away under the
// window, end the program with the status it chose, never with FLTK's exit(1); the
// window's class on the display.
#include "resources/layout.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"
#include "ui/fltk/backend.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kelpa::ui {
namespace {

// Sets DISPLAY (or unsets it, for nullptr) for one scope.
class DisplayVariable {
public:
    explicit DisplayVariable(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) {
            saved_ = old;
        }
        if (value != nullptr) {
            setenv("DISPLAY", value, 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~DisplayVariable() {
        if (saved_.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", saved_.c_str(), 1);
        }
    }

private:
    std::string saved_;
};

TEST(Display, MissingDisplayIsAnErrorWithItsName) {
    struct Case {
        const char* display;
        const char* message;
    };
    for (const Case& c : {Case{":4711", "Cannot open the display \":4711\"."},
                          Case{nullptr, "Cannot open a display: DISPLAY is not set."}}) {
        SCOPED_TRACE(c.display != nullptr ? c.display : "unset");
        const DisplayVariable display(c.display);
        try {
            Application::create();
            ADD_FAILURE() << "the application started without a display";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The connection breaks as it does when the server goes: its socket is gone.
void lose_the_display_under_a_shown_window(int status) {
    const auto application = Application::create();
    application->on_display_lost([status] { return status; });
    const auto form = application->create_form(resources::setup_window_layout());
    probe(*form).show();
    probe(*application).process_events();
    close(ConnectionNumber(fl_display));
    form->close();
    probe(*application).process_events();
    std::exit(99); // not reached: the lost display ends the process
}

TEST(Display, LostDisplayEndsWithTheProgramsStatus) {
    for (const int status : {0, 1, 2}) {
        SCOPED_TRACE(status);
        EXPECT_EXIT(lose_the_display_under_a_shown_window(status), testing::ExitedWithCode(status),
                    "^kelpa: The connection to the display was lost.\n$");
    }
}

// A desktop matches the window to its desktop entry (StartupWMClass=kelpa) by its class.
TEST(Display, WindowClassNamesTheProgram) {
    const auto application = Application::create();
    const auto form = application->create_form(resources::setup_window_layout());
    probe(*form).show();
    probe(*application).process_events();
    Fl_Window* window = Fl::first_window();
    ASSERT_NE(window, nullptr);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(fl_display, fl_xid(window), &hint), 0);
    EXPECT_STREQ(hint.res_name, "kelpa");
    XFree(hint.res_name);
    XFree(hint.res_class);
}

// A window hidden before it was first drawn (a box closed by an Enter pressed as it appears,
// on a busy machine) ends the wait for its drawing: the program does not wait for good.
TEST(Display, AWindowHiddenBeforeItIsDrawnIsNoLongerWaitedFor) {
    const auto application = Application::create();
    Fl_Window window(120, 80, "hidden at once");
    window.end();
    window.show();
    // Runs in the wait's first round, before the display's events are read.
    Fl::add_timeout(
        0.0, [](void* shown) { static_cast<Fl_Window*>(shown)->hide(); }, &window);
    alarm(20); // a wait that never ends fails the test instead of holding the run
    fltk::activate(window);
    alarm(0);
    EXPECT_FALSE(window.shown());
}

} // namespace
} // namespace kelpa::ui
