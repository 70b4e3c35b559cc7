// The control layer with the real toolkit: what every backend's controls must do the same way
// as they are built, read and written.
#include "tests/ui/controls_fixture.h"
#include "tests/ui_probe/input_case.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::ui {
namespace {

TEST_F(Controls, FormIsBuiltFromTheLayout) {
    EXPECT_EQ(probe(*form_).name(), "window");
    EXPECT_EQ(form_->text(), "KELPA");
    EXPECT_EQ(probe(*form_).client_bounds(), (Bounds{0, 0, 373, 294}));
    EXPECT_FALSE(probe(*form_).is_shown());
    EXPECT_EQ(find(*form_, "Edit2"), nullptr);
    EXPECT_EQ(find(*form_, "window"), nullptr); // controls only

    EXPECT_EQ(edit().text(), "");
    EXPECT_EQ(combo().text(), "");
    EXPECT_TRUE(probe(combo()).items().empty());
    EXPECT_TRUE(check_box().checked());
    EXPECT_TRUE(probe(button()).is_default());
    EXPECT_EQ(get<Control>(*form_, "questions_panel").text(), "");
}

// The window's logic takes each control as the class its row's kind names, unchecked by
// name: every row must get one control of exactly that class, in the table's order.
TEST_F(Controls, EachRowGetsAControlOfItsKindsClass) {
    const FormSpec& layout = resources::setup_window_layout();
    ASSERT_EQ(form_->controls().size(), layout.controls.size());
    for (std::size_t row = 0; row < layout.controls.size(); ++row) {
        const ControlSpec& row_layout = layout.controls[row];
        SCOPED_TRACE(row_layout.name);
        Control* control = form_->controls()[row];
        ASSERT_NE(control, nullptr);
        // The probe finds a name by the control's place in this same list, first match wins, so a
        // control repeated from an earlier row comes back with that row's name and fails here.
        EXPECT_EQ(probe(*control).name(), row_layout.name);
        // The parent is read from the toolkit's own widget tree, so this checks the real nesting
        // and not the layout against itself.
        EXPECT_EQ(probe(*control).parent_name(), row_layout.parent);
        EXPECT_EQ(&probe(*control).form(), form_.get());
        const bool edit = dynamic_cast<Edit*>(control) != nullptr;
        const bool combo = dynamic_cast<ComboBox*>(control) != nullptr;
        const bool check_box = dynamic_cast<CheckBox*>(control) != nullptr;
        const bool button = dynamic_cast<Button*>(control) != nullptr;
        // Each comparison works both ways: a row of some other kind, such as a label, has to fail
        // all four casts.
        EXPECT_EQ(edit, row_layout.kind == Kind::edit);
        EXPECT_EQ(combo, row_layout.kind == Kind::combo_box);
        EXPECT_EQ(check_box, row_layout.kind == Kind::check_box);
        EXPECT_EQ(button, row_layout.kind == Kind::button);
    }
}

TEST_F(Controls, AutoSizedLabelFollowsItsText) {
    Label& label = get<Label>(*form_, "author_credit");
    const Bounds before = probe(label).bounds();
    EXPECT_EQ(before.left, 5);
    EXPECT_EQ(before.top, 277);
    // The position is known from the layout, but the size depends on the font, so from here on
    // sizes are only compared with each other.
    ASSERT_GT(before.width, 0);
    ASSERT_GT(before.height, 0);

    label.set_text("by Velmar, by Velmar");
    const Bounds wider = probe(label).bounds();
    EXPECT_GT(wider.width, before.width);
    EXPECT_EQ(wider.height, before.height);
    EXPECT_EQ(wider.left, before.left);
    EXPECT_EQ(wider.top, before.top);

    // The longer line sets the width: "Velmar" alone is narrower than "by Velmar", while two lines
    // need more height.
    label.set_text("by\nVelmar");
    const Bounds taller = probe(label).bounds();
    EXPECT_LT(taller.width, before.width);
    EXPECT_GT(taller.height, before.height);

    // The label must return to its first bounds exactly, so nothing of the sizes in between may
    // stick.
    label.set_text("by Velmar");
    EXPECT_EQ(probe(label).bounds(), before);
}

TEST_F(Controls, FixedSizeLabelKeepsItsBoundsAndText) {
    Label& label = get<Label>(*form_, "address_hint");
    const std::string text = "first line\nsecond line\nthird\nfourth, beyond the label's height";
    label.set_text(text);
    EXPECT_EQ(label.text(), text);
    EXPECT_EQ(probe(label).bounds(), (Bounds{7, 99, 349, 41}));
}

TEST_F(Controls, SetTextReportsEachChangeOnce) {
    int changes = 0;
    std::string seen;
    edit().on_change([&] {
        ++changes;
        // Reading the field inside the handler shows that the new text is already in place when
        // the change is reported.
        seen = edit().text();
    });
    edit().set_text("ПоменяйНик(42)");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(seen, "ПоменяйНик(42)");

    edit().set_text("ПоменяйНик(42)"); // the same text again: no change
    EXPECT_EQ(changes, 1);

    edit().set_text("");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(seen, "");
}

TEST_F(Controls, UserInputReplacesTheSelectionAndReportsOnce) {
    // Carets count characters, not bytes: "Привет" at 3 splits into "При" and "вет", takes two
    // letters between them and leaves the caret at 3 + 2 = 5, though each letter is two bytes in
    // UTF-8. In the last row 10 is cut to 3, and the one typed character makes it 4.
    const InputCase cases[] = {
        {"into the middle", "ab", 1, "xy", "axyb", 3},
        {"at the start", "ab", 0, "x", "xab", 1},
        {"cyrillic around cyrillic", "Привет", 3, "ыё", "Приыёвет", 5},
        {"four-byte character", "a😀b", 2, "ц", "a😀цb", 3},
        {"a tab", "ab", 1, "\t", "a\tb", 2},
        {"past the end is the end", "Ник", 10, "!", "Ник!", 4},
    };
    int changes = 0;
    edit().on_change([&] { ++changes; });
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        edit().set_text(c.before);
        edit().set_caret(c.caret);
        // The set_text above reports a change of its own; only the input's may be counted.
        changes = 0;
        expect_input(edit(), c);
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(Controls, CaretCountsCharacters) {
    // Six characters in 13 bytes, the last one four bytes long, so an end counted in bytes or
    // UTF-16 units would not be 6.
    edit().set_text("Ёлка-😀");
    for (std::size_t position : {0u, 1u, 4u, 5u, 6u}) {
        edit().set_caret(position);
        EXPECT_EQ(edit().caret(), position);
    }
    edit().set_caret(100);
    EXPECT_EQ(edit().caret(), 6u);

    combo().set_text("Адрес");
    combo().set_caret(2);
    EXPECT_EQ(combo().caret(), 2u);
    probe(combo()).user_input("ж");
    EXPECT_EQ(combo().text(), "Аджрес");
    EXPECT_EQ(combo().caret(), 3u);
}

// The nick field's own pattern: the handler rewrites the text it is told about.
TEST_F(Controls, ChangeHandlerMayRewriteTheText) {
    int runs = 0;
    edit().on_change([&] {
        ++runs;
        std::string text = edit().text();
        const std::size_t caret = edit().caret();
        // The set_text below calls this handler again from within itself; that nested run finds no
        // space and returns here, which ends the recursion.
        if (text.find(' ') == std::string::npos) {
            return;
        }
        std::erase(text, ' ');
        edit().set_text(text);
        // The removed space stood just before the caret: "a b" with the caret at 2 becomes "ab"
        // with it at 1. This comes after set_text because the position refers to the shortened
        // text.
        edit().set_caret(caret - 1);
    });
    edit().set_text("ab");
    edit().set_caret(1);
    runs = 0;
    probe(edit()).user_input(" ");
    process_events();
    EXPECT_EQ(edit().text(), "ab");
    EXPECT_EQ(edit().caret(), 1u);
    EXPECT_EQ(runs, 2); // the space, then the handler's own assignment

    probe(edit()).user_input("c");
    EXPECT_EQ(edit().text(), "acb");
    EXPECT_EQ(edit().caret(), 2u);
}

TEST_F(Controls, EditHasNoLengthLimit) {
    const std::string long_text(100000, 'n');
    edit().set_text(long_text);
    EXPECT_EQ(edit().text(), long_text);
    edit().set_caret(long_text.size());
    probe(edit()).user_input("!");
    EXPECT_EQ(edit().text().size(), long_text.size() + 1);
}

TEST_F(Controls, ComboBoxKeepsItsEntriesAsGiven) {
    combo().select_first(); // no entries: nothing happens
    EXPECT_EQ(combo().text(), "");

    // A repeated address, and characters that FLTK's Fl_Menu_::add gives a meaning in a label: a
    // slash opens a submenu, an ampersand marks a shortcut, a leading underscore adds a divider
    // and a backslash escapes. Each must stay plain text.
    const std::vector<std::string> entries{"192.168.0.5", "10.0.0.7", "10.0.0.7", "a/b",
                                           "&c",          "_d",       "e\\f",     "Сеть"};
    for (const std::string& entry : entries) {
        combo().add_item(entry);
    }
    EXPECT_EQ(probe(combo()).items(), entries);
    EXPECT_EQ(combo().text(), ""); // adding selects nothing

    combo().select_first();
    EXPECT_EQ(combo().text(), "192.168.0.5");
    combo().set_caret(0);
    EXPECT_EQ(combo().caret(), 0u);

    combo().set_text("");
    probe(combo()).user_input("10.1.2.3");
    EXPECT_EQ(combo().text(), "10.1.2.3");
    EXPECT_EQ(probe(combo()).items(), entries);
}

// Read off the screen: the open list holds one entry of the layout's 13 pixels inside a frame
// of at most 3 pixels a side, and the entry's text is drawn whole inside it.
TEST_F(Controls, ComboBoxEntriesHaveTheLayoutsHeight) {
    combo().add_item("192.168.0.5");
    EXPECT_EQ(probe(combo()).item_height(), 13);
    show();
    const auto list = probe(combo()).capture_list();
    ASSERT_FALSE(list.pixels.empty());
    const int width = list.bounds.width;
    const int height = list.bounds.height;
    EXPECT_GE(height, 13);
    EXPECT_LE(height, 13 + 2 * 3);
    // Rows with ink (dark pixels) inside the frame.
    int first = -1;
    int last = -1;
    // The outermost rows and columns are skipped, since a dark frame line there would pass for
    // text.
    for (int y = 2; y < height - 2; ++y) {
        for (int x = 3; x < width - 3; ++x) {
            const std::uint32_t pixel = list.pixels[static_cast<std::size_t>(y * width + x)];
            // Red, green and blue summed, from 0 for black to 765 for white; below 300 means an
            // average under 100.
            if ((pixel >> 16 & 255) + (pixel >> 8 & 255) + (pixel & 255) < 300) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    ASSERT_GE(first, 0) << "no text in the open list";
    // Both ends count: ink from row 4 to row 10 is 10 - 4 + 1 = 7 rows, just enough.
    EXPECT_GE(last - first + 1, 7) << "the entry's digits are cut off";
}

TEST_F(Controls, CheckBoxAndButton) {
    // The box starts checked, so clearing it first makes both steps real changes.
    probe(check_box()).set_checked(false);
    EXPECT_FALSE(check_box().checked());
    probe(check_box()).set_checked(true);
    EXPECT_TRUE(check_box().checked());

    int clicks = 0;
    button().on_click([&] { ++clicks; });
    probe(button()).click();
    process_events();
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace kelpa::ui
