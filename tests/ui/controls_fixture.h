// The setup window's layout, bare, on the real toolkit: no handlers but the ones a test
// sets, and every message box kept for the test to look at.
#pragma once

#include "resources/layout.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelpa::ui {

class Controls : public ::testing::Test {
protected:
    void SetUp() override { form_ = application().create_form(resources::setup_window_layout()); }
    void TearDown() override { form_.reset(); }

    void show() {
        probe(*form_).show();
        process_events();
    }

    void press(Key key) {
        probe(*form_).press_key(key);
        process_events();
    }

    Edit& edit() { return get<Edit>(*form_, "nick_field"); }
    ComboBox& combo() { return get<ComboBox>(*form_, "address_field"); }
    CheckBox& check_box() { return get<CheckBox>(*form_, "russian_interface"); }
    Button& button() { return get<Button>(*form_, "next_button"); }

    std::vector<MessageRequest> messages_;
    CaughtMessages caught_{messages_};
    std::unique_ptr<Form> form_;
};

} // namespace kelpa::ui
