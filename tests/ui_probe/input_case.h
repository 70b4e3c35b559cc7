// One input typed or pasted into a field, and the text and caret it must leave: the shape of
// the input tables of the control and window tests.
#pragma once

#include "tests/ui_probe/probe.h"
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace kelpa::ui {

struct InputCase {
    const char* name;
    const char* before; // the field's text
    std::size_t caret;  // and its caret, before the input
    const char* input;
    const char* after;
    std::size_t caret_after;
};

// Types the case's input into `field` as the user would and checks what it leaves; the field
// holds the case's text and caret already.
inline void expect_input(TextField& field, const InputCase& input) {
    probe(field).user_input(input.input);
    process_events();
    EXPECT_EQ(field.text(), input.after);
    EXPECT_EQ(field.caret(), input.caret_after);
}

} // namespace kelpa::ui
