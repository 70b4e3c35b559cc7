// The control layer with the real toolkit: how every backend's window answers close
// requests, the keyboard and handlers that fail, the same way.
#include "tests/ui/controls_fixture.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kelpa::ui {
namespace {

TEST_F(Controls, EscapingExceptionGoesToTheErrorBox) {
    int clicks = 0;
    button().on_click([&] {
        ++clicks;
        throw std::runtime_error("disk on fire");
    });
    probe(button()).click();
    process_events();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "disk on fire");
    EXPECT_EQ(messages_[0].caption, "KELPA");
    EXPECT_EQ(messages_[0].buttons, MessageButtons::ok);
    EXPECT_EQ(messages_[0].icon, MessageIcon::stop);

    probe(button()).click(); // the program goes on
    process_events();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(messages_.size(), 2u);

    edit().on_change([] { throw std::logic_error("bad change"); });
    edit().set_text("x");
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[2].text, "bad change");
    EXPECT_EQ(edit().text(), "x");
}

TEST_F(Controls, CloseActionDecidesWhetherTheWindowGoes) {
    show();
    EXPECT_TRUE(probe(*form_).is_shown());

    std::vector<CloseAction> offered;
    CloseAction answer = CloseAction::none;
    const auto answering = [&](CloseAction& action) {
        offered.push_back(action);
        action = answer;
    };
    form_->on_close(answering);
    form_->close();
    process_events();
    EXPECT_TRUE(probe(*form_).is_shown());

    form_->on_close([&](CloseAction&) { throw std::runtime_error("refused loudly"); });
    form_->close();
    process_events();
    EXPECT_TRUE(probe(*form_).is_shown()); // a failed handler keeps the window
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "refused loudly");

    answer = CloseAction::hide;
    form_->on_close(answering);
    form_->close();
    process_events();
    EXPECT_FALSE(probe(*form_).is_shown());
    EXPECT_EQ(offered, (std::vector<CloseAction>{CloseAction::hide, CloseAction::hide}));
}

TEST_F(Controls, ClosesWithoutAHandler) {
    show();
    form_->close();
    process_events();
    EXPECT_FALSE(probe(*form_).is_shown());
}

TEST_F(Controls, KeyboardFollowsTheTabOrder) {
    int clicks = 0;
    button().on_click([&] { ++clicks; });
    show();
    EXPECT_TRUE(probe(edit()).has_focus());

    press(Key::tab); // to the check box: space toggles it
    EXPECT_FALSE(probe(edit()).has_focus());
    press(Key::space);
    EXPECT_FALSE(check_box().checked());
    press(Key::space);
    EXPECT_TRUE(check_box().checked());

    press(Key::tab); // to the address field
    EXPECT_TRUE(probe(combo()).has_focus());

    press(Key::tab); // to the button: space presses it
    EXPECT_FALSE(probe(combo()).has_focus());
    press(Key::space);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(check_box().checked());

    press(Key::tab); // round to the nick field again
    EXPECT_TRUE(probe(edit()).has_focus());
}

TEST_F(Controls, FirstFieldOpensWithItsTextSelected) {
    edit().set_text("ПоменяйНик(42)");
    show();
    ASSERT_TRUE(probe(edit()).has_focus());
    probe(edit()).user_input("Вася"); // typing replaces the placeholder
    EXPECT_EQ(edit().text(), "Вася");
    EXPECT_EQ(edit().caret(), 4u);
}

TEST_F(Controls, TabIntoAFieldSelectsItsTextAndSetCaretClearsTheSelection) {
    edit().set_text("nick");
    show();
    for (int i = 0; i < 4; ++i) {
        press(Key::tab);
    }
    ASSERT_TRUE(probe(edit()).has_focus());
    probe(edit()).user_input("x"); // replaces the whole selected text
    EXPECT_EQ(edit().text(), "x");

    edit().set_text("nick");
    for (int i = 0; i < 4; ++i) {
        press(Key::tab);
    }
    edit().set_caret(2);
    probe(edit()).user_input("x");
    EXPECT_EQ(edit().text(), "nixck");
}

TEST_F(Controls, EnterPressesTheDefaultButtonFromTheFields) {
    int clicks = 0;
    button().on_click([&] { ++clicks; });
    edit().set_text("nick");
    show();

    press(Key::enter); // in the nick field
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit().text(), "nick");

    press(Key::tab);
    press(Key::tab);
    ASSERT_TRUE(probe(combo()).has_focus());
    press(Key::enter); // in the address field
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(probe(*form_).is_shown());
}

// There is no cancel button: Esc does nothing at all, not even ask to close, from a field
// or from the button.
TEST_F(Controls, EscapeDoesNothing) {
    int asked = 0;
    form_->on_close([&](CloseAction&) { ++asked; });
    int clicks = 0;
    button().on_click([&] { ++clicks; });
    edit().set_text("nick");
    show();
    press(Key::escape);
    for (int i = 0; i < 3; ++i) {
        press(Key::tab); // to the button
    }
    press(Key::escape);
    EXPECT_TRUE(probe(*form_).is_shown());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit().text(), "nick");
    EXPECT_TRUE(messages_.empty());
}

} // namespace
} // namespace kelpa::ui
