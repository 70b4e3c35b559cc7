#include "resources/layout.h"

#include <array>

namespace kelpa::resources {
namespace {

using ui::Kind;
using namespace ui; // style bits

// Parents come before their children; the order within a parent is the Tab order
// (the check box before the address field, although it lies below it).
constexpr std::array controls{
    ui::ControlSpec{"Panel1", Kind::panel, "Form1", {0, 0, 373, 294}, "", 0, 0},
    ui::ControlSpec{"Image1", Kind::image, "Panel1", {8, 8, 41, 41}, "", 0, 0},
    ui::ControlSpec{"Label5", Kind::label, "Panel1", {5, 277, 50, 13}, "by Velmar", auto_size, 0},
    ui::ControlSpec{"Panel4", Kind::panel, "Panel1", {54, 3, 316, 51}, "", 0, 13},
    ui::ControlSpec{"Label2",
                    Kind::label,
                    "Panel4",
                    {13, 11, 294, 31},
                    "Перед началом работы необходимо настроить основные параметры программы ",
                    word_wrap | bold,
                    12},
    ui::ControlSpec{"Panel5", Kind::panel, "Panel1", {4, 56, 366, 175}, "", 0, 0},
    ui::ControlSpec{"Label1",
                    Kind::label,
                    "Panel5",
                    {8, 12, 224, 13},
                    "Введите ваш ник (одно слово без пробелов)",
                    auto_size,
                    0},
    ui::ControlSpec{"Edit1", Kind::edit, "Panel5", {8, 31, 350, 21}, "", 0, 0},
    ui::ControlSpec{"Bevel1", Kind::bevel, "Panel5", {4, 60, 357, 2}, "", 0, 0},
    ui::ControlSpec{"Label3",
                    Kind::label,
                    "Panel5",
                    {7, 67, 231, 28},
                    "Выберите ip-адрес вашего компьютера из списка адресов, найденных "
                    "автоматически:",
                    word_wrap,
                    0},
    ui::ControlSpec{"Label4",
                    Kind::label,
                    "Panel5",
                    {7, 99, 349, 41},
                    "Если правильного ip-адреса нет в списке, введите его вручную.",
                    word_wrap | fixed_pitch,
                    11},
    ui::ControlSpec{"Bevel2", Kind::bevel, "Panel5", {4, 144, 357, 2}, "", 0, 0},
    ui::ControlSpec{"CheckBox1",
                    Kind::check_box,
                    "Panel5",
                    {8, 151, 351, 17},
                    "Использовать русский интерфейс",
                    checked,
                    0},
    ui::ControlSpec{"CBIPAdr", Kind::combo_box, "Panel5", {242, 70, 114, 21}, "", 0, 0, 13},
    ui::ControlSpec{
        "Button1", Kind::button, "Panel1", {283, 256, 75, 25}, "Далее >", default_button, 0},
};

constexpr ui::FormSpec form{"Form1", "KELPA", 373, 294, 11, controls};

} // namespace

const ui::FormSpec& main_form_layout() {
    return form;
}

} // namespace kelpa::resources
