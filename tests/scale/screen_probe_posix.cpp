// The scale tests' look at the screen with FLTK: pixels read back from the X server,
// text measured by FLTK with the face the backend registered.
#include "tests/scale/screen_probe.h"
#include "tests/ui_probe/probe.h"
#include "ui/fltk/backend.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <memory>
#include <string>

namespace kelpa::scale_test {

Picture capture(ui::Form& form, const ui::Bounds& area) {
    XSync(fl_display, False);
    const ui::Bounds window = ui::probe(form).bounds(); // the client area on the screen
    Window root = RootWindow(fl_display, fl_screen);
    // XDestroyImage is a macro: no function to hand over.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(fl_display, root, window.left + area.left, window.top + area.top,
                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
                  ZPixmap),
        destroy);
    Picture picture{area.width, area.height, {}};
    if (!image) {
        return picture;
    }
    picture.pixels.reserve(static_cast<std::size_t>(area.width * area.height));
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image.get(), x, y)) &
                                     0xFFFFFFu);
        }
    }
    return picture;
}

Extent measure(ui::Form&, std::string_view, const ui::Font& font, std::string_view text,
               int width) {
    fl_font(ui::fltk::face(font), font.height);
    const std::string copy(text);
    int w = width;
    int h = 0;
    fl_measure(copy.c_str(), w, h, 0);
    return {w, h};
}

std::string_view toolkit() {
    return "FLTK";
}

} // namespace kelpa::scale_test
