// Windows moves a window to a monitor of another scale with a message (WM_DPICHANGED); the
// window must then be laid out for that scale. (FLTK has no such message: the Linux build
// takes its scale from the display alone.)
#include "tests/scale/window_at_scale.h"
#include "ui/win32/backend.h"

#include <windows.h>

namespace kelpa::scale_test {
namespace {

// Tells the window that it now shows on a screen of `dpi`, as the system does when it moves
// to another monitor.
void move_to_dpi(ui::Form& form, int dpi) {
    HWND window = dynamic_cast<ui::win32::Widget&>(form).window();
    // The system suggests the window's rectangle on the new monitor; here, the top-left
    // corner of the screen, so that the window is all on the screen at every scale.
    RECT outer;
    GetWindowRect(window, &outer);
    RECT suggested{0, 0, MulDiv(outer.right - outer.left, dpi, ui::win32::window_dpi(window)),
                   MulDiv(outer.bottom - outer.top, dpi, ui::win32::window_dpi(window))};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

} // namespace

// A window that moves to a monitor of another scale is laid out again for it, and again
// for the first when it comes back.
TEST_F(WindowAtScale, ChangeOfScaleLaysTheWindowOutAgain) {
    for (const int dpi : {192, 120, display_dpi()}) {
        move_to_dpi(*form_, dpi);
        check_at(dpi);
    }
}

// Each way of asking for the window's scale, in the order the window asks, gives the display's
// figure where the system has it: the window's own (Windows 10 1607 on), its monitor's (the
// fallback on Windows 8.1 and 10 before 1607, looked up at run time as well) and the system's.
TEST_F(WindowAtScale, EachWayOfAskingForTheScaleGivesTheDisplays) {
    HWND window = dynamic_cast<ui::win32::Widget&>(*form_).window();
    struct Case {
        const char* name;
        int (*ask)(HWND);
    };
    for (const Case& c : {Case{"GetDpiForWindow", ui::win32::dpi_for_window},
                          Case{"GetDpiForMonitor", ui::win32::dpi_for_monitor},
                          Case{"the system's", [](HWND) { return ui::win32::system_dpi(); }}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ask(window), display_dpi());
    }
    EXPECT_EQ(ui::win32::window_dpi(window), display_dpi());
}

} // namespace kelpa::scale_test
