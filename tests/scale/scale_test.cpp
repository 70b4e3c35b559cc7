// The window at the screen's pixels per inch, on the real toolkit: its size, every
// control's place, a heading that is visibly bold, and labels that show all their text.
// The scale is the display's (KELPA_TEST_DPI says which the run has set up: Xft.dpi on the
// X server, LogPixels in the Wine prefix).
#include "resources/layout.h"
#include "tests/scale/screen_probe.h"
#include "tests/scale/window_at_scale.h"
#include "tests/ui_probe/ink.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"
#include "ui/form_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kelpa::scale_test {
namespace {

using ui::application;
using ui::Bounds;

struct Expected {
    int client_width;
    int client_height;
    int item_height; // of the address list's entries
    // Relative to the parent; a label sized to its text has only its left and top here.
    std::map<std::string_view, Bounds> controls;
};

// Worked out by hand from the layout table: each length times dpi / 96, to the nearest
// pixel, halves up.
const Expected& expected(int dpi) {
    static const std::map<int, Expected> tables{
        {96,
         {373,
          294,
          13,
          {{"outer_panel", {0, 0, 373, 294}},
           {"logo", {8, 8, 41, 41}},
           {"author_credit", {5, 277, 0, 0}},
           {"heading_panel", {54, 3, 316, 51}},
           {"heading", {13, 11, 294, 31}},
           {"questions_panel", {4, 56, 366, 175}},
           {"nick_prompt", {8, 12, 0, 0}},
           {"nick_field", {8, 31, 350, 21}},
           {"divider_after_nick", {4, 60, 357, 2}},
           {"address_prompt", {7, 67, 231, 28}},
           {"address_hint", {7, 99, 349, 41}},
           {"divider_after_address", {4, 144, 357, 2}},
           {"russian_interface", {8, 151, 351, 17}},
           {"address_field", {242, 70, 114, 21}},
           {"next_button", {283, 256, 75, 25}}}}},
        {120,
         {466,
          368,
          16,
          {{"outer_panel", {0, 0, 466, 368}},
           {"logo", {10, 10, 51, 51}},
           {"author_credit", {6, 346, 0, 0}},
           {"heading_panel", {68, 4, 395, 64}},
           {"heading", {16, 14, 368, 39}},
           {"questions_panel", {5, 70, 458, 219}},
           {"nick_prompt", {10, 15, 0, 0}},
           {"nick_field", {10, 39, 438, 26}},
           {"divider_after_nick", {5, 75, 446, 3}},
           {"address_prompt", {9, 84, 289, 35}},
           {"address_hint", {9, 124, 436, 51}},
           {"divider_after_address", {5, 180, 446, 3}},
           {"russian_interface", {10, 189, 439, 21}},
           {"address_field", {303, 88, 143, 26}},
           {"next_button", {354, 320, 94, 31}}}}},
        {144,
         {560,
          441,
          20,
          {{"outer_panel", {0, 0, 560, 441}},
           {"logo", {12, 12, 62, 62}},
           {"author_credit", {8, 416, 0, 0}},
           {"heading_panel", {81, 5, 474, 77}},
           {"heading", {20, 17, 441, 47}},
           {"questions_panel", {6, 84, 549, 263}},
           {"nick_prompt", {12, 18, 0, 0}},
           {"nick_field", {12, 47, 525, 32}},
           {"divider_after_nick", {6, 90, 536, 3}},
           {"address_prompt", {11, 101, 347, 42}},
           {"address_hint", {11, 149, 524, 62}},
           {"divider_after_address", {6, 216, 536, 3}},
           {"russian_interface", {12, 227, 527, 26}},
           {"address_field", {363, 105, 171, 32}},
           {"next_button", {425, 384, 113, 38}}}}},
        {192,
         {746,
          588,
          26,
          {{"outer_panel", {0, 0, 746, 588}},
           {"logo", {16, 16, 82, 82}},
           {"author_credit", {10, 554, 0, 0}},
           {"heading_panel", {108, 6, 632, 102}},
           {"heading", {26, 22, 588, 62}},
           {"questions_panel", {8, 112, 732, 350}},
           {"nick_prompt", {16, 24, 0, 0}},
           {"nick_field", {16, 62, 700, 42}},
           {"divider_after_nick", {8, 120, 714, 4}},
           {"address_prompt", {14, 134, 462, 56}},
           {"address_hint", {14, 198, 698, 82}},
           {"divider_after_address", {8, 288, 714, 4}},
           {"russian_interface", {16, 302, 702, 34}},
           {"address_field", {484, 140, 228, 42}},
           {"next_button", {566, 512, 150, 50}}}}},
    };
    return tables.at(dpi);
}

// A control's place in the form's client area: its parents' places added up.
Bounds in_form(ui::Form& form, std::string_view name) {
    const ui::ControlProbe control = ui::probe(*ui::find(form, name));
    Bounds at = control.bounds();
    for (std::string parent = control.parent_name(); parent != ui::probe(form).name();) {
        const ui::ControlProbe panel = ui::probe(*ui::find(form, parent));
        at.left += panel.bounds().left;
        at.top += panel.bounds().top;
        parent = panel.parent_name();
    }
    return at;
}

// Where a build is known to fall short, as measured, and why: shown with its figure, not
// failed, so that every other check still guards the build. Each entry is a fault of the
// build named, to be fixed, not a behaviour the build may keep.
struct KnownGap {
    std::string_view toolkit;
    int dpi;
    std::string_view check;
    std::string_view why;
};
constexpr std::array<KnownGap, 0> known_gaps{};

const KnownGap* known_gap(int dpi, std::string_view check) {
    for (const KnownGap& gap : known_gaps) {
        if (gap.toolkit == toolkit() && gap.dpi == dpi && gap.check == check) {
            return &gap;
        }
    }
    return nullptr;
}

} // namespace

void WindowAtScale::SetUp() {
    form_ = application().create_form(resources::setup_window_layout());
    ui::probe(*form_).show();
    ui::probe(application()).process_events();
}

void WindowAtScale::check_at(int dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
    ui::probe(application()).process_events();
    const Expected& want = expected(dpi);
    const Bounds client = ui::probe(*form_).client_bounds();
    EXPECT_LE(std::abs(client.width - want.client_width), 1) << client.width;
    EXPECT_LE(std::abs(client.height - want.client_height), 1) << client.height;
    for (const auto& [name, bounds] : want.controls) {
        SCOPED_TRACE(std::string(name));
        const Bounds got = ui::probe(*ui::find(*form_, name)).bounds();
        EXPECT_EQ(got.left, bounds.left);
        EXPECT_EQ(got.top, bounds.top);
        if (bounds.width != 0) {
            EXPECT_EQ(got, bounds);
        }
    }
    EXPECT_EQ(ui::probe(ui::get<ui::ComboBox>(*form_, "address_field")).item_height(),
              want.item_height);
    check_bold_heading(dpi);
    check_labels_fit(dpi);
}

// The heading's ink per character against that of the regular label beside it, drawn in
// the same window: what the user sees of the bold, whichever engine and face drew it.
void WindowAtScale::check_bold_heading(int dpi) {
    const auto ink_per_character = [&](std::string_view name) {
        return ui::ink(capture(*form_, in_form(*form_, name)).pixels) /
               static_cast<double>(ui::visible_characters(ui::find(*form_, name)->text()));
    };
    const double heading_ink = ink_per_character("heading");
    const double regular_ink = ink_per_character("nick_prompt");
    ASSERT_GT(regular_ink, 0) << "nick_prompt shows no text";
    ASSERT_GT(heading_ink, 0) << "heading shows no text";
    const double ratio = heading_ink / regular_ink;
    std::printf("at %d dpi the heading leaves %.2f times nick_prompt's ink per character\n", dpi,
                ratio);
    if (const KnownGap* gap = known_gap(dpi, "bold heading")) {
        std::printf("known gap at %d dpi: the heading leaves %.2f times nick_prompt's ink per "
                    "character, not %.2f: %.*s\n",
                    dpi, ratio, ui::least_bold_ink_ratio, static_cast<int>(gap->why.size()),
                    gap->why.data());
        return;
    }
    EXPECT_GE(ratio, ui::least_bold_ink_ratio)
        << "heading " << heading_ink << ", nick_prompt " << regular_ink << " per character";
}

// Every label's text fits its box as the toolkit measures it with the label's font; a
// label sized to its text stays inside its panel. address_hint shows its design caption and
// the line break that the help text follows.
void WindowAtScale::check_labels_fit(int dpi) {
    const ui::FormPlan plan = ui::plan_form(resources::setup_window_layout(), dpi);
    for (const ui::PlannedControl& control : plan.controls) {
        if (control.row->kind != ui::Kind::label) {
            continue;
        }
        const std::string_view name = control.row->name;
        SCOPED_TRACE(std::string(name));
        const std::string text =
            std::string(control.row->text) + (name == "address_hint" ? "\n" : "");
        const Bounds box = ui::probe(*ui::find(*form_, name)).bounds();
        const bool wraps = (control.row->style & ui::Style::word_wrap) != 0;
        const Extent needed = measure(*form_, name, control.font, text, wraps ? box.width : 0);
        EXPECT_LE(needed.height, box.height) << text;
        EXPECT_LE(needed.width, box.width) << text;
        const std::string parent_name = ui::probe(*ui::find(*form_, name)).parent_name();
        const Bounds parent = ui::probe(*ui::find(*form_, parent_name)).bounds();
        EXPECT_LE(box.left + box.width, parent.width);
        EXPECT_LE(box.top + box.height, parent.height);
    }
}

TEST_F(WindowAtScale, LaidOutForTheDisplaysPixelsPerInch) {
    check_at(display_dpi());
}

} // namespace kelpa::scale_test
