#include "ui/fltk/widgets.h"

#include "ui/fltk/backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>

namespace kelpa::ui::fltk {
namespace {

// Enter belongs to the default button. FLTK's groups turn an Enter that no child took as a
// shortcut into a move of the focus, and the group under the mouse is asked first: ours
// offer Enter to their children and stop there.
bool is_enter_shortcut(int event) {
    return event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter);
}

int offer_to_children(Fl_Group& group, int event) {
    for (int i = group.children(); i-- > 0;) {
        Fl_Widget* child = group.child(i);
        if (child->takesevents() && child->handle(event) != 0) {
            return 1;
        }
    }
    return 0;
}

// The drop-down list's entries. FLTK makes a menu entry as high as its label measures plus
// 4 pixels of leading of its own (a constant inside Fl_Menu), so this label type reports the
// height that gives the entry the layout's height; it draws the text as it is, without
// FLTK's '@' symbols.
constexpr auto entry_label = static_cast<Fl_Labeltype>(FL_FREE_LABELTYPE);
constexpr int menu_leading = 4;
int entry_height = 0; // of the list being measured; one list is open at a time

void draw_entry(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
    fl_font(label->font, label->size);
    fl_color(static_cast<Fl_Color>(label->color));
    fl_draw(label->value, x, y, w, h, align, nullptr, 0);
}

void measure_entry(const Fl_Label* label, int& w, int& h) {
    fl_font(label->font, label->size);
    w = 0;
    h = 0;
    fl_measure(label->value, w, h, 0);
    if (entry_height > 0) {
        h = entry_height - menu_leading;
    }
}

} // namespace

TextWidget::TextWidget(int x, int y, int w, int h, bool wrap) : Fl_Widget(x, y, w, h), wrap_(wrap) {
    box(FL_FLAT_BOX);
    color(FL_BACKGROUND_COLOR);
    labelcolor(FL_FOREGROUND_COLOR);
    clear_visible_focus();
}

void TextWidget::text(std::string_view utf8) {
    text_ = utf8;
    redraw();
}

std::pair<int, int> TextWidget::measure() const {
    fl_font(labelfont(), labelsize());
    int width = wrap_ ? w() : 0;
    int height = 0;
    fl_measure(text_.c_str(), width, height, 0);
    if (height == 0) {
        height = fl_height();
    }
    return {wrap_ ? w() : width, height};
}

void TextWidget::draw() {
    draw_box();
    fl_push_clip(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    const Fl_Align align = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | (wrap_ ? FL_ALIGN_WRAP : 0);
    fl_draw(text_.c_str(), x(), y(), w(), h(), align, nullptr, 0);
    fl_pop_clip();
}

IconWidget::IconWidget(int x, int y, int w, int h, int size) : Fl_Widget(x, y, w, h), size_(size) {
    box(FL_FLAT_BOX);
    color(FL_BACKGROUND_COLOR);
    clear_visible_focus();
}

void IconWidget::draw() {
    draw_box();
    fl_push_clip(x(), y(), w(), h());
    icon_image(size_).draw(x(), y());
    fl_pop_clip();
}

void DefaultButton::draw() {
    const bool down = value() != 0;
    fl_color(FL_BLACK);
    fl_rect(x(), y(), w(), h());
    draw_box(down ? FL_DOWN_BOX : FL_UP_BOX, x() + 1, y() + 1, w() - 2, h() - 2, color());
    const int shift = down ? 1 : 0;
    draw_label(x() + 1 + shift, y() + 1 + shift, w() - 2, h() - 2);
    if (Fl::focus() == this) {
        draw_focus(FL_UP_BOX, x() + 2, y() + 2, w() - 4, h() - 4);
    }
}

int PanelGroup::handle(int event) {
    return is_enter_shortcut(event) ? offer_to_children(*this, event) : Fl_Group::handle(event);
}

ComboWidget::ComboWidget(int x, int y, int w, int h, int item_height)
    : Fl_Input_Choice(x, y, w, h), item_height_(item_height) {
    Fl::set_labeltype(entry_label, draw_entry, measure_entry);
}

int ComboWidget::handle(int event) {
    if (is_enter_shortcut(event)) {
        return offer_to_children(*this, event);
    }
    if (event == FL_PUSH && Fl::event_inside(menubutton())) {
        drop_down();
        return 1;
    }
    return Fl_Input_Choice::handle(event);
}

void ComboWidget::set_entries(const std::vector<std::string>& entries) {
    labels_ = entries;
    // Items are set directly: Fl_Menu_::add() would read '/', '&', '_' and '\' as markup
    // and merge entries of the same text.
    items_.assign(labels_.size() + 1, Fl_Menu_Item{});
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        items_[i].label(entry_label, labels_[i].c_str());
    }
    menu(items_.data());
}

int ComboWidget::item_height() {
    // Measured as the open list measures its entries.
    entry_height = item_height_;
    Fl_Menu_Item sample{};
    sample.label(entry_label, "Xg");
    int height = 0;
    sample.measure(&height, menubutton());
    return height + menu_leading;
}

void ComboWidget::drop_down() {
    Fl_Menu_Button& list = *menubutton();
    if (list.menu() == nullptr || list.menu()->label() == nullptr) {
        return;
    }
    entry_height = item_height_;
    const Fl_Menu_Item* picked = list.menu()->pulldown(x(), y(), w(), h(), nullptr, &list);
    if (picked == nullptr) {
        return;
    }
    list.value(picked);
    Fl_Input& field = *input();
    field.value(picked->label());
    field.take_focus();
    field.position(field.size(), 0);
}

int DialogWindow::handle(int event) {
    if (is_enter_shortcut(event)) {
        return offer_to_children(*this, event);
    }
    // The dialog has no cancel button, so Esc does nothing; left to FLTK, an Esc that no
    // widget takes would become a close request.
    if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        return 1;
    }
    if (Fl_Double_Window::handle(event) != 0) {
        return 1;
    }
    if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab &&
        Fl::event_state(FL_CTRL | FL_ALT | FL_META) == 0) {
        return wrap_focus(Fl::event_state(FL_SHIFT) != 0);
    }
    return 0;
}

int DialogWindow::wrap_focus(bool backwards) {
    if (backwards) {
        for (auto it = tab_order_.rbegin(); it != tab_order_.rend(); ++it) {
            if ((*it)->take_focus() != 0) {
                return 1;
            }
        }
        return 0;
    }
    for (Fl_Widget* widget : tab_order_) {
        if (widget->take_focus() != 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace kelpa::ui::fltk
