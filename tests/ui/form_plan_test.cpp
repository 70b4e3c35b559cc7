// The layout's reading and the close rule, without any toolkit: what both backends build on.
#include "resources/layout.h"
#include "ui/close_request.h"
#include "ui/form_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelpa::ui {
namespace {

// Looks a control up by its table name with a linear search through the plan. The result is a
// reference into plan.controls, so the plan must outlive it; bind the plan to a local before
// calling, as the tests here do, and never pass a temporary.
const PlannedControl& planned(const FormPlan& plan, std::string_view name) {
    for (const PlannedControl& control : plan.controls) {
        if (control.row->name == name) {
            return control;
        }
    }
    // A name that is not in the plan throws, so a misspelt case fails its test instead of
    // comparing some other control. The string_view is copied into a std::string because the
    // exception has no constructor from a view.
    throw std::out_of_range(std::string(name));
}

// Resolves a control's parent to a name. A planned parent is an index into plan.controls, and a
// negative one means the control sits directly on the form, whose name then comes from the layout.
// The view returned refers to the layout's own text, so the layout has to stay alive.
std::string_view parent_of(const FormPlan& plan, std::string_view name) {
    const int parent = planned(plan, name).parent;
    return parent < 0 ? plan.layout->name : plan.controls[parent].row->name;
}

TEST(FormPlan, SetupWindowControlsAreWhereTheDialogHasThem) {
    const FormPlan plan = plan_form(resources::setup_window_layout());
    EXPECT_EQ(plan.font, (Font{11, false, false}));
    // The count is asserted, so a table that gained or lost a row stops the test here, before the
    // sampled rows below are compared.
    ASSERT_EQ(plan.controls.size(), 15u);

    struct Case {
        const char* name;
        const char* parent;
        Bounds in_form;
        Font font;
    };
    for (const Case& c : {
             Case{"outer_panel", "window", {0, 0, 373, 294}, {11, false, false}},
             Case{"heading_panel", "outer_panel", {54, 3, 316, 51}, {13, false, false}},
             Case{"heading", "heading_panel", {67, 14, 294, 31}, {12, true, false}},
             Case{"nick_prompt", "questions_panel", {12, 68, 224, 13}, {11, false, false}},
             Case{"nick_field", "questions_panel", {12, 87, 350, 21}, {11, false, false}},
             Case{"address_hint", "questions_panel", {11, 155, 349, 41}, {11, false, true}},
             Case{"address_field", "questions_panel", {246, 126, 114, 21}, {11, false, false}},
             Case{"next_button", "outer_panel", {283, 256, 75, 25}, {11, false, false}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parent_of(plan, c.name), c.parent);
        // in_form adds up the offsets of all the panels above a control: heading_panel starts at
        // 54, 3 and heading at 13, 11 inside it, which gives 67, 14.
        EXPECT_EQ(planned(plan, c.name).in_form, c.in_form);
        EXPECT_EQ(planned(plan, c.name).font, c.font);
    }
    EXPECT_EQ(planned(plan, "address_field").row->item_height, 13);
    // The Tab order is the table's: the check box before the address field.
    EXPECT_LT(&planned(plan, "russian_interface"), &planned(plan, "address_field"));
}

// The scale is taken against 96 pixels per inch, where a length stays as it is: 373 at 144 is 373
// * 144 / 96 = 559.5, which becomes 560.
TEST(Scale, RoundsToTheNearestPixelWithHalvesAwayFromZero) {
    struct Case {
        int pixels;
        int dpi;
        int scaled;
    };
    for (const Case& c : {
             // The negative row guards the rounding below zero: -13 at 144 is -19.5 and must
             // become -20. Adding half the divisor and letting integer division truncate would
             // give -19 there, though it is right for the positive rows.
             Case{373, 96, 373}, Case{0, 144, 0}, Case{13, 144, 20}, // 19.5
             Case{11, 144, 17}, Case{373, 144, 560},                 // 16.5, 559.5
             Case{294, 120, 368},                                    // 367.5
             Case{2, 120, 3}, Case{1, 120, 1}, Case{11, 120, 14},    // 2.5, 1.25, 13.75
             Case{41, 192, 82}, Case{-13, 144, -20}, Case{7, 72, 5}, // 5.25
         }) {
        SCOPED_TRACE(std::to_string(c.pixels) + " at " + std::to_string(c.dpi));
        EXPECT_EQ(scale(c.pixels, c.dpi), c.scaled);
    }
}

// At 144 pixels per inch every length is one and a half times the table's, rounded to the
// nearest pixel: the numbers here are worked out by hand from the table.
TEST(FormPlan, AtOneHundredFortyFourEveryLengthIsScaled) {
    const FormPlan plan = plan_form(resources::setup_window_layout(), 144);
    EXPECT_EQ(plan.dpi, 144);
    EXPECT_EQ(plan.client_width, 560);
    EXPECT_EQ(plan.client_height, 441);
    EXPECT_EQ(plan.font, (Font{17, false, false}));
    struct Case {
        const char* name;
        Bounds bounds;  // relative to the parent
        Bounds in_form; // relative to the form
        Font font;
    };
    for (const Case& c : {
             Case{"outer_panel", {0, 0, 560, 441}, {0, 0, 560, 441}, {17, false, false}},
             Case{"logo", {12, 12, 62, 62}, {12, 12, 62, 62}, {17, false, false}},
             Case{"author_credit", {8, 416, 75, 20}, {8, 416, 75, 20}, {17, false, false}},
             Case{"heading_panel", {81, 5, 474, 77}, {81, 5, 474, 77}, {20, false, false}},
             Case{"heading", {20, 17, 441, 47}, {101, 22, 441, 47}, {18, true, false}},
             Case{"questions_panel", {6, 84, 549, 263}, {6, 84, 549, 263}, {17, false, false}},
             Case{"nick_prompt", {12, 18, 336, 20}, {18, 102, 336, 20}, {17, false, false}},
             Case{"nick_field", {12, 47, 525, 32}, {18, 131, 525, 32}, {17, false, false}},
             Case{"divider_after_nick", {6, 90, 536, 3}, {12, 174, 536, 3}, {17, false, false}},
             Case{"address_prompt", {11, 101, 347, 42}, {17, 185, 347, 42}, {17, false, false}},
             Case{"address_hint", {11, 149, 524, 62}, {17, 233, 524, 62}, {17, false, true}},
             Case{"divider_after_address", {6, 216, 536, 3}, {12, 300, 536, 3}, {17, false, false}},
             Case{"russian_interface", {12, 227, 527, 26}, {18, 311, 527, 26}, {17, false, false}},
             Case{"address_field", {363, 105, 171, 32}, {369, 189, 171, 32}, {17, false, false}},
             Case{"next_button", {425, 384, 113, 38}, {425, 384, 113, 38}, {17, false, false}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planned(plan, c.name).bounds, c.bounds);
        // Offsets are scaled and rounded at each level and then added, not added and then scaled.
        // For heading, 3 becomes 5 and 11 becomes 17, so its top is 22; scaling the sum of 14
        // would give 21 and move the label inside its panel.
        EXPECT_EQ(planned(plan, c.name).in_form, c.in_form);
        EXPECT_EQ(planned(plan, c.name).font, c.font);
    }
    // 13 * 1.5 is 19.5, rounded up. The scaled value is in the planned control; the row it points
    // to keeps the table's 13.
    EXPECT_EQ(planned(plan, "address_field").item_height, 20);
    EXPECT_EQ(planned(plan, "nick_field").item_height, 0); // the toolkit's own stays its own
}

TEST(FormPlan, AtNinetySixNothingMoves) {
    const FormSpec& layout = resources::setup_window_layout();
    // No resolution is passed, so this also pins the default argument to 96.
    const FormPlan plan = plan_form(layout);
    EXPECT_EQ(plan.dpi, 96);
    EXPECT_EQ(plan.client_width, 373);
    EXPECT_EQ(plan.client_height, 294);
    for (const PlannedControl& control : plan.controls) {
        SCOPED_TRACE(control.row->name);
        EXPECT_EQ(control.bounds, control.row->bounds);
        EXPECT_EQ(control.item_height, control.row->item_height);
    }
}

// A small table for the rules: a bold, fixed-pitch panel of height 20 in a form of 11.
constexpr std::array rules_table{
    ControlSpec{"Outer", Kind::panel, "Form", {5, 6, 100, 100}, "", bold | fixed_pitch, 20},
    ControlSpec{"Inherits", Kind::label, "Outer", {1, 2, 10, 10}, "", 0, 0},
    ControlSpec{"OwnHeight", Kind::label, "Outer", {0, 0, 10, 10}, "", 0, 9},
    ControlSpec{"OwnBold", Kind::label, "Outer", {0, 0, 10, 10}, "", bold, 0},
    ControlSpec{"OwnPitch", Kind::label, "Outer", {0, 0, 10, 10}, "", fixed_pitch, 0},
    ControlSpec{"Inner", Kind::panel, "Outer", {10, 20, 50, 50}, "", 0, 0},
    ControlSpec{"Deep", Kind::edit, "Inner", {3, 4, 5, 6}, "", 0, 0},
};
// The form and its table have static lifetime because a plan refers back to both, through layout
// and through each control's row.
constexpr FormSpec rules_form{"Form", "", 200, 200, 11, rules_table};

// Setting either a height or a style makes a font the control's own, and the parent's bold and
// pitch are then dropped together. Only a missing height is still filled in: OwnBold takes 20 from
// Outer but not its fixed pitch.
TEST(FormPlan, OneFontRuleForEveryControl) {
    const FormPlan plan = plan_form(rules_form);
    struct Case {
        const char* name;
        Font font;
    };
    for (const Case& c : {
             Case{"Inherits", {20, true, true}},   // nothing of its own: the parent's font
             Case{"OwnHeight", {9, false, false}}, // a font of its own: its settings only
             Case{"OwnBold", {20, true, false}},   // the parent's height where it sets none
             Case{"OwnPitch", {20, false, true}},
             Case{"Deep", {20, true, true}}, // through two panels
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planned(plan, c.name).font, c.font);
    }
    // Outer, Inner and Deep add up: 5 + 10 + 3 = 18 across and 6 + 20 + 4 = 30 down.
    EXPECT_EQ(planned(plan, "Deep").in_form, (Bounds{18, 30, 5, 6}));
    EXPECT_EQ(parent_of(plan, "Deep"), "Inner");
    EXPECT_EQ(planned(plan, "Inherits").row->bounds, (Bounds{1, 2, 10, 10})); // as given
}

// Heights are inherited as the table gives them and scaled once: a child that inherits
// gets its parent's scaled height, never a height scaled twice.
TEST(FormPlan, InheritedFontsAreScaledOnce) {
    const FormPlan plan = plan_form(rules_form, 192);
    EXPECT_EQ(plan.font, (Font{22, false, false}));
    // Outer's 20 doubles to 40 and reaches Deep through Inner unchanged; scaling again at each
    // panel would give 80 or more.
    EXPECT_EQ(planned(plan, "Deep").font, (Font{40, true, true}));
    EXPECT_EQ(planned(plan, "OwnHeight").font, (Font{18, false, false}));
    EXPECT_EQ(planned(plan, "Deep").in_form, (Bounds{36, 60, 10, 12}));
}

// A parent must be the form or a panel listed earlier in the table, and names must be unique, the
// form's included. Each case breaks one of these rules.
TEST(FormPlan, ATableFaultIsReportedNotGuessedAround) {
    struct Case {
        const char* name;
        std::vector<ControlSpec> rows;
    };
    // Both rows are valid by themselves, so a case that uses them fails only for the fault it is
    // named after.
    const ControlSpec panel{"Panel", Kind::panel, "Form", {}, "", 0, 0};
    const ControlSpec label{"Label", Kind::label, "Form", {}, "", 0, 0};
    const Case cases[] = {
        {"unknown parent", {panel, {"Edit", Kind::edit, "Nowhere", {}, "", 0, 0}}},
        {"parent listed after", {{"Edit", Kind::edit, "Panel", {}, "", 0, 0}, panel}},
        {"parent that is no panel", {label, {"Edit", Kind::edit, "Label", {}, "", 0, 0}}},
        {"name used twice", {panel, panel}},
        {"the form's own name", {{"Form", Kind::panel, "Form", {}, "", 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FormSpec form{"Form", "", 100, 100, 11, c.rows};
        EXPECT_THROW(plan_form(form), std::invalid_argument);
    }
}

// An application without a toolkit: it only records its message boxes.
class RecordingApplication final : public Application {
public:
    void set_title(std::string_view) override {}
    std::string title() const override { return "KELPA"; }
    std::unique_ptr<Form> create_form(const FormSpec&) override { return nullptr; }
    void run(Form&) override {}
    // The request is copied, so the tests can read it after the call that raised the box has
    // returned.
    void message_box(const MessageRequest& request) override { shown.push_back(request); }
    void on_display_lost(std::function<int()>) override {}

    std::vector<MessageRequest> shown;
};

// The action starts as hide, so a handler that leaves it alone lets the window close. When a
// handler throws, the action may still say hide, as in the last case; the exception must therefore
// override it, keep the window and put its text in one box.
TEST(CloseRequest, TheHandlerDecidesAndAFailureKeepsTheWindow) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the handlers capture nothing, and null can
        // stand for having no handler.
        void (*handler)(CloseAction&);
        bool closes;
        std::size_t boxes;
    };
    const Case cases[] = {
        {"no handler", nullptr, true, 0},
        {"leaves hide", [](CloseAction&) {}, true, 0},
        {"sets none", [](CloseAction& action) { action = CloseAction::none; }, false, 0},
        {"fails after allowing", [](CloseAction&) { throw std::runtime_error("disk on fire"); },
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh application for each case keeps the box count from carrying over.
        RecordingApplication application;
        std::function<void(CloseAction&)> handler;
        if (c.handler != nullptr) {
            handler = c.handler;
        }
        EXPECT_EQ(close_allowed(application, handler), c.closes);
        // Asserted because shown[0] is read next and would be out of range if no box had been
        // recorded.
        ASSERT_EQ(application.shown.size(), c.boxes);
        if (c.boxes > 0) {
            EXPECT_EQ(application.shown[0].text, "disk on fire");
            EXPECT_EQ(application.shown[0].icon, MessageIcon::stop);
        }
    }
}

TEST(CloseRequest, TheHandlerSeesHideOnEntry) {
    RecordingApplication application;
    std::vector<CloseAction> offered;
    close_allowed(application, [&](CloseAction& action) { offered.push_back(action); });
    // Comparing the whole vector also checks that the handler is called exactly once.
    EXPECT_EQ(offered, std::vector<CloseAction>{CloseAction::hide});
}

} // namespace
} // namespace kelpa::ui
