// The FLTK message box at the display's scale (Windows draws its own, which grows by itself):
// laid out for 96 pixels per inch and scaled as the window is, and as wide and tall as its
// text needs, a long File Error cause included.
#include "tests/scale/window_at_scale.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"
#include "ui/scale.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelpa::scale_test {
namespace {

struct ShownBox {
    int width = 0;
    int height = 0;
    int ok_width = 0;
    int ok_height = 0;
    bool text_fits = false;
};

// Once the box is up: what it looks like, then closes it; until then, looks again.
void look_and_close(void* data) {
    auto& seen = *static_cast<ShownBox*>(data);
    for (Fl_Window* window = Fl::first_window(); window != nullptr;
         window = Fl::next_window(window)) {
        if (window->label() == nullptr || std::strcmp(window->label(), "File Error") != 0) {
            continue;
        }
        seen.width = window->w();
        seen.height = window->h();
        seen.text_fits = true;
        for (int i = 0; i < window->children(); ++i) {
            Fl_Widget* child = window->child(i);
            const bool inside = child->x() >= 0 && child->y() >= 0 &&
                                child->x() + child->w() <= window->w() &&
                                child->y() + child->h() <= window->h();
            seen.text_fits = seen.text_fits && inside;
            if (child->label() != nullptr && std::strcmp(child->label(), "OK") == 0) {
                seen.ok_width = child->w();
                seen.ok_height = child->h();
            }
        }
        window->hide();
        return; // the list of windows has changed
    }
    Fl::repeat_timeout(0.1, look_and_close, data);
}

// Shows the box as the program does, and what it looked like.
ShownBox show(const std::string& text) {
    ShownBox seen;
    Fl::add_timeout(0.1, look_and_close, &seen);
    ui::application().message_box({text, "File Error", ui::MessageButtons::ok_cancel});
    return seen;
}

TEST(MessageBoxAtScale, IsScaledAndHoldsItsText) {
    const int dpi = display_dpi();
    const ShownBox small = show("x");
    // The 96-dpi figures, scaled: buttons of 75 x 23 with 6 between, 12 to the edges.
    EXPECT_EQ(small.ok_width, ui::scale(75, dpi));
    EXPECT_EQ(small.ok_height, ui::scale(23, dpi));
    EXPECT_EQ(small.width, 2 * ui::scale(75, dpi) + ui::scale(6, dpi) + 2 * ui::scale(12, dpi));
    EXPECT_TRUE(small.text_fits);

    const std::string cause = "Ошибка чтениязаписи в файл.\n\nне удалось заменить файл настроек\n"
                              "/home/someone/.config/eiskaltdc++/a-rather-long-folder-name/"
                              "DCPlusPlus.xml\nPermission denied";
    const ShownBox large = show(cause);
    EXPECT_TRUE(large.text_fits);
    EXPECT_GT(large.width, small.width);
    EXPECT_GT(large.height, small.height);
    // At least as wide as the path's line takes in the box's face at this scale.
    EXPECT_GE(large.width, ui::scale(350, dpi));
}

} // namespace
} // namespace kelpa::scale_test
