/*
 * Describes the setup window as a constant table and turns a window built from it into a set of
 * typed references. The table's order fixes each control's index; row() finds that index from a
 * name, and control() uses it both to pick the control's class and to fetch the control from the
 * window. Names and kinds are resolved while compiling, so at run time only the fetching by index
 * is left. The caller builds the window from setup_window_layout() first and then passes it to
 * setup_window_controls().
 */
#include "resources/layout.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace kelpa::resources {
namespace {

using ui::Kind;
using namespace ui; // style bits

// Parents come before their children; the order within a parent is the Tab order (the check
// box before the address field, although it lies below it) and the window order, in which
// each input's label stands directly before it: Windows names a field for assistive
// technology after the label just before it.
constexpr std::array controls{
    ui::ControlSpec{"outer_panel", Kind::panel, "window", {0, 0, 373, 294}, "", 0, 0},
    ui::ControlSpec{"logo", Kind::image, "outer_panel", {8, 8, 41, 41}, "", 0, 0},
    ui::ControlSpec{
        "author_credit", Kind::label, "outer_panel", {5, 277, 50, 13}, "by Velmar", auto_size, 0},
    ui::ControlSpec{"heading_panel", Kind::panel, "outer_panel", {54, 3, 316, 51}, "", 0, 13},
    ui::ControlSpec{"heading",
                    Kind::label,
                    "heading_panel",
                    {13, 11, 294, 31},
                    "Перед началом работы необходимо настроить основные параметры программы ",
                    word_wrap | bold,
                    12},
    ui::ControlSpec{"questions_panel", Kind::panel, "outer_panel", {4, 56, 366, 175}, "", 0, 0},
    ui::ControlSpec{"nick_prompt",
                    Kind::label,
                    "questions_panel",
                    {8, 12, 224, 13},
                    "Введите ваш ник (одно слово без пробелов)",
                    auto_size,
                    0},
    ui::ControlSpec{"nick_field", Kind::edit, "questions_panel", {8, 31, 350, 21}, "", 0, 0},
    ui::ControlSpec{
        "divider_after_nick", Kind::bevel, "questions_panel", {4, 60, 357, 2}, "", 0, 0},
    ui::ControlSpec{"address_hint",
                    Kind::label,
                    "questions_panel",
                    {7, 99, 349, 41},
                    "Если правильного ip-адреса нет в списке, введите его вручную.",
                    word_wrap | fixed_pitch,
                    11},
    ui::ControlSpec{
        "divider_after_address", Kind::bevel, "questions_panel", {4, 144, 357, 2}, "", 0, 0},
    ui::ControlSpec{"russian_interface",
                    Kind::check_box,
                    "questions_panel",
                    {8, 151, 351, 17},
                    "Использовать русский интерфейс",
                    checked,
                    0},
    ui::ControlSpec{"address_prompt",
                    Kind::label,
                    "questions_panel",
                    {7, 67, 231, 28},
                    "Выберите ip-адрес вашего компьютера из списка адресов, найденных "
                    "автоматически:",
                    word_wrap,
                    0},
    ui::ControlSpec{
        "address_field", Kind::combo_box, "questions_panel", {242, 70, 114, 21}, "", 0, 0, 13},
    ui::ControlSpec{"next_button",
                    Kind::button,
                    "outer_panel",
                    {283, 256, 75, 25},
                    "Далее >",
                    default_button,
                    0},
};

// The name "window" is what the outer panel gives as its parent, and 373 by 294 is also that
// panel's size, so the panel fills the form; change these in both places.
constexpr ui::FormSpec form{"window", "KELPA", 373, 294, 11, controls};

// The row that `name` names; a name the table lacks stops the build.
consteval std::size_t row(std::string_view name) {
    // The first match wins, so a second row with the same name could not be reached from here.
    // "nick_field" gives 7, counting from 0, and the index follows by itself when rows are moved.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].name == name) {
            return i;
        }
    }
    // A constant evaluation cannot throw, so reaching this line is a compile error and not an
    // exception at run time.
    throw "the layout has no such control";
}

// The row is a template argument because the kind read from the table has to be a constant to
// choose the class; as an ordinary parameter it could not. The returned reference takes its type
// from that choice.
template <std::size_t Row> auto& control(const ui::Form& window) {
    return ui::control_at<controls[Row].kind>(window, Row);
}

} // namespace

const ui::FormSpec& setup_window_layout() {
    return form;
}

SetupWindow setup_window_controls(ui::Form& window) {
    // These values fill the members of SetupWindow by position, so their order follows that struct
    // and not the table. Swapping two controls of the same class, such as the two prompts, would
    // still compile and leave each member naming the wrong control.
    return {window,
            control<row("outer_panel")>(window),
            control<row("logo")>(window),
            control<row("heading_panel")>(window),
            control<row("heading")>(window),
            control<row("questions_panel")>(window),
            control<row("nick_prompt")>(window),
            control<row("nick_field")>(window),
            control<row("russian_interface")>(window),
            control<row("address_field")>(window),
            control<row("address_prompt")>(window),
            control<row("address_hint")>(window),
            control<row("divider_after_nick")>(window),
            control<row("divider_after_address")>(window),
            control<row("next_button")>(window),
            control<row("author_credit")>(window)};
}

} // namespace kelpa::resources
