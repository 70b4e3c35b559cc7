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

const PlannedControl& planned(const FormPlan& plan, std::string_view name) {
    for (const PlannedControl& control : plan.controls) {
        if (control.row->name == name) {
            return control;
        }
    }
    throw std::out_of_range(std::string(name));
}

std::string_view parent_of(const FormPlan& plan, std::string_view name) {
    const int parent = planned(plan, name).parent;
    return parent < 0 ? plan.layout->name : plan.controls[parent].row->name;
}

TEST(FormPlan, SetupWindowControlsAreWhereTheDialogHasThem) {
    const FormPlan plan = plan_form(resources::main_form_layout());
    EXPECT_EQ(plan.font, (Font{11, false, false}));
    ASSERT_EQ(plan.controls.size(), 15u);

    struct Case {
        const char* name;
        const char* parent;
        Bounds in_form;
        Font font;
    };
    for (const Case& c : {
             Case{"Panel1", "Form1", {0, 0, 373, 294}, {11, false, false}},
             Case{"Panel4", "Panel1", {54, 3, 316, 51}, {13, false, false}},
             Case{"Label2", "Panel4", {67, 14, 294, 31}, {12, true, false}},
             Case{"Label1", "Panel5", {12, 68, 224, 13}, {11, false, false}},
             Case{"Edit1", "Panel5", {12, 87, 350, 21}, {11, false, false}},
             Case{"Label4", "Panel5", {11, 155, 349, 41}, {11, false, true}},
             Case{"CBIPAdr", "Panel5", {246, 126, 114, 21}, {11, false, false}},
             Case{"Button1", "Panel1", {283, 256, 75, 25}, {11, false, false}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parent_of(plan, c.name), c.parent);
        EXPECT_EQ(planned(plan, c.name).in_form, c.in_form);
        EXPECT_EQ(planned(plan, c.name).font, c.font);
    }
    EXPECT_EQ(planned(plan, "CBIPAdr").row->item_height, 13);
    // The Tab order is the table's: the check box before the address field.
    EXPECT_LT(&planned(plan, "CheckBox1"), &planned(plan, "CBIPAdr"));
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
constexpr FormSpec rules_form{"Form", "", 200, 200, 11, rules_table};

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
    EXPECT_EQ(planned(plan, "Deep").in_form, (Bounds{18, 30, 5, 6}));
    EXPECT_EQ(parent_of(plan, "Deep"), "Inner");
    EXPECT_EQ(planned(plan, "Inherits").row->bounds, (Bounds{1, 2, 10, 10})); // as given
}

TEST(FormPlan, ATableFaultIsReportedNotGuessedAround) {
    struct Case {
        const char* name;
        std::vector<ControlSpec> rows;
    };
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
    void message_box(const MessageRequest& request) override { shown.push_back(request); }
    void on_display_lost(std::function<int()>) override {}

    std::vector<MessageRequest> shown;
};

TEST(CloseRequest, TheHandlerDecidesAndAFailureKeepsTheWindow) {
    struct Case {
        const char* name;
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
        RecordingApplication application;
        std::function<void(CloseAction&)> handler;
        if (c.handler != nullptr) {
            handler = c.handler;
        }
        EXPECT_EQ(close_allowed(application, handler), c.closes);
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
    EXPECT_EQ(offered, std::vector<CloseAction>{CloseAction::hide});
}

} // namespace
} // namespace kelpa::ui
