// The window and its controls, built from a layout with FLTK widgets.
#include "ui/fltk/fltk_internal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace kelpa::ui::fltk {
namespace {

// Names of the window and of the panels, so that a control can name its toolkit parent.
class GroupNames {
public:
    // Builds a dialog from a layout and runs it. The FltkForm constructor goes through the
    // layout's controls in order, makes an FLTK widget for each, puts it into the group of its
    // named parent and wraps it in a control object for the window's logic, so a panel has to come
    // before what it holds. The window owns the widgets and the control objects only refer to
    // them, which is why the window is destroyed first. Input passes from DialogWindow to the
    // widgets, whose callbacks reach the control objects, and these run the logic's handlers
    // through Application::guarded.
    void add(const Fl_Group* group, std::string_view name) { names_.emplace_back(group, name); }
    std::string name_of(const Fl_Group* group) const {
        for (const auto& [known, name] : names_) {
            if (known == group) {
                return name;
            }
        }
        return {};
    }

private:
    std::vector<std::pair<const Fl_Group*, std::string>> names_;
};

// A control's place as FLTK has it: window coordinates made relative to its parent's client
// area again (a panel's client area is the whole panel, the window's starts at 0, 0).
Bounds parent_relative(const Fl_Widget& widget) {
    int origin_x = 0;
    int origin_y = 0;
    Fl_Group* parent = widget.parent();
    // A window's own x and y are its place on the screen, so they must not be subtracted. For a
    // panel at 20, 40, a control at 30, 50 comes out at 10, 10.
    if (parent != nullptr && parent->as_window() == nullptr) {
        origin_x = parent->x();
        origin_y = parent->y();
    }
    return {widget.x() - origin_x, widget.y() - origin_y, widget.w(), widget.h()};
}

// What every control shares: its name and its FLTK widget.
template <class Interface> class Widget : public Interface {
public:
    // `groups` is kept by reference and has to outlive the control; panels added to it later are
    // found too.
    Widget(std::string_view name, Fl_Widget& widget, const GroupNames& groups)
        : name_(name), widget_(widget), groups_(groups) {}

    std::string_view name() const override { return name_; }
    std::string parent_name() const override { return groups_.name_of(widget_.parent()); }
    Bounds bounds() const override { return parent_relative(widget_); }

private:
    std::string name_;
    Fl_Widget& widget_;
    const GroupNames& groups_;
};

// ---- Plain widgets drawn here ----

// Static text: word wrap or a single line, "\n" breaks lines, cut off at the widget's edges.
class TextWidget : public Fl_Widget {
public:
    TextWidget(int x, int y, int w, int h, bool wrap) : Fl_Widget(x, y, w, h), wrap_(wrap) {
        box(FL_FLAT_BOX);
        color(FL_BACKGROUND_COLOR);
        labelcolor(FL_FOREGROUND_COLOR);
        clear_visible_focus();
    }

    const std::string& text() const { return text_; }
    void text(std::string_view utf8) {
        text_ = utf8;
        redraw();
    }

    // The size the text needs: a single line's width, or the height at the current width.
    std::pair<int, int> measure() const {
        // fl_measure works with the current font, which may be another widget's.
        fl_font(labelfont(), labelsize());
        int width = wrap_ ? w() : 0;
        int height = 0;
        // The last argument turns off FLTK's symbols, so that "@" counts as an ordinary character,
        // as it does in draw.
        fl_measure(text_.c_str(), width, height, 0);
        if (height == 0) {
            // Empty text measures 0 high; a line's height keeps the label from collapsing.
            height = fl_height();
        }
        // fl_measure puts the widest line into `width`. A wrapped label keeps its own width
        // instead: at 200 wide with lines of up to 180 it returns 200, or each fit would narrow it
        // and wrap it anew.
        return {wrap_ ? w() : width, height};
    }

protected:
    void draw() override {
        draw_box();
        fl_push_clip(x(), y(), w(), h());
        fl_font(labelfont(), labelsize());
        fl_color(labelcolor());
        const Fl_Align align = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | (wrap_ ? FL_ALIGN_WRAP : 0);
        fl_draw(text_.c_str(), x(), y(), w(), h(), align, nullptr, 0);
        fl_pop_clip();
    }

private:
    std::string text_;
    bool wrap_;
};

// The program's icon at the top-left of its area, not stretched.
class IconWidget : public Fl_Widget {
public:
    IconWidget(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
        box(FL_FLAT_BOX);
        color(FL_BACKGROUND_COLOR);
        clear_visible_focus();
    }

protected:
    void draw() override {
        draw_box();
        fl_push_clip(x(), y(), w(), h());
        icon_image().draw(x(), y());
        fl_pop_clip();
    }
};

// Enter belongs to the default button. FLTK's groups turn an Enter that no child took as a
// shortcut into a move of the focus, and the group under the mouse is asked first: these
// offer Enter to their children and stop there.
bool is_enter_shortcut(int event) {
    return event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter);
}

// Asks the children from last to first, so the one added last wins. It returns 1 at the first
// child that takes the event, and 0 if none does, which lets the caller's parent go on asking.
int offer_to_children(Fl_Group& group, int event) {
    for (int i = group.children(); i-- > 0;) {
        Fl_Widget* child = group.child(i);
        // takesevents leaves out hidden and inactive children. A panel among the children comes
        // back here through its own handle, so buttons inside panels are reached too.
        if (child->takesevents() && child->handle(event) != 0) {
            return 1;
        }
    }
    return 0;
}

class PanelGroup : public Fl_Group {
public:
    PanelGroup(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {}
    int handle(int event) override {
        return is_enter_shortcut(event) ? offer_to_children(*this, event) : Fl_Group::handle(event);
    }
};

// An editable field with a drop-down list that opens under the whole field, as wide as it.
class ComboWidget : public Fl_Input_Choice {
public:
    ComboWidget(int x, int y, int w, int h) : Fl_Input_Choice(x, y, w, h) {}
    int handle(int event) override {
        if (is_enter_shortcut(event)) {
            return offer_to_children(*this, event);
        }
        // A press on the arrow is taken here before the menu button sees it, so that the list
        // opens under the whole field and not just under the arrow.
        if (event == FL_PUSH && Fl::event_inside(menubutton())) {
            drop_down();
            return 1;
        }
        return Fl_Input_Choice::handle(event);
    }

private:
    void drop_down() {
        Fl_Menu_Button& list = *menubutton();
        // A menu ends with an item without a label, so a null label on the first item means an
        // empty list.
        if (list.menu() == nullptr || list.menu()->label() == nullptr) {
            return;
        }
        // pulldown handles events itself until the user picks an entry or gives up; giving up
        // returns nullptr and leaves the text as it was.
        const Fl_Menu_Item* picked = list.menu()->pulldown(x(), y(), w(), h(), nullptr, &list);
        if (picked == nullptr) {
            return;
        }
        list.value(picked);
        Fl_Input& field = *input();
        field.value(picked->label());
        field.take_focus();
        // Caret at the end and mark at 0 select the whole text, so typing replaces it.
        field.position(field.size(), 0);
    }
};

// The dialog window: Enter as above, and Tab runs round from the last control to the first
// (and Shift+Tab back), which FLTK's groups leave to the window.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h) : Fl_Double_Window(w, h) {}

    // The order of the calls is the order in which wrap_focus tries the widgets.
    void add_to_tab_order(Fl_Widget* widget) { tab_order_.push_back(widget); }
    Fl_Widget* first_in_tab_order() const {
        return tab_order_.empty() ? nullptr : tab_order_.front();
    }

    int handle(int event) override {
        if (is_enter_shortcut(event)) {
            return offer_to_children(*this, event);
        }
        // FLTK's own handling goes first and moves the focus between neighbours; only a Tab that
        // nothing took gets to wrap_focus.
        if (Fl_Double_Window::handle(event) != 0) {
            return 1;
        }
        if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab &&
            Fl::event_state(FL_CTRL | FL_ALT | FL_META) == 0) {
            return wrap_focus(Fl::event_state(FL_SHIFT) != 0);
        }
        return 0;
    }

private:
    // take_focus returns 0 for a widget that cannot have the focus now, such as an inactive one,
    // and the next is tried. With A, B and C in order and A inactive, Tab from C goes to B, and
    // Shift+Tab from B goes to C.
    int wrap_focus(bool backwards) {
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

    std::vector<Fl_Widget*> tab_order_;
};

// ---- Controls ----

class PanelControl final : public Widget<Panel> {
public:
    using Widget::Widget;
    std::string text() const override { return {}; } // panels show no caption
    void set_text(std::string_view) override {}
};

using BevelControl = PanelControl;
using ImageControl = PanelControl;

class LabelControl final : public Widget<Label> {
public:
    LabelControl(std::string_view name, TextWidget& widget, const GroupNames& groups,
                 bool auto_size)
        : Widget(name, widget, groups), widget_(widget), auto_size_(auto_size) {}

    std::string text() const override { return widget_.text(); }
    // An auto-sized label is measured at once, so the font has to be set and the display open
    // before the first call.
    void set_text(std::string_view utf8) override {
        widget_.text(utf8);
        if (auto_size_) {
            fit();
        }
    }

    // Sizes the label to its text, as an auto-sized label is.
    void fit() {
        const auto [width, height] = widget_.measure();
        if (width != widget_.w() || height != widget_.h()) {
            widget_.size(width, height);
            if (widget_.parent() != nullptr) {
                // A label that shrinks leaves part of its old area to the parent, which has to
                // paint over it.
                widget_.parent()->redraw();
            }
        }
    }

private:
    TextWidget& widget_;
    bool auto_size_;
};

// The caret and input of an Fl_Input, counted in characters.
template <class Interface> class TextFieldControl : public Widget<Interface> {
public:
    TextFieldControl(std::string_view name, Fl_Widget& widget, Fl_Input& input,
                     const GroupNames& groups)
        : Widget<Interface>(name, widget, groups), input_(input) {}

    std::string text() const override { return {input_.value(), std::size_t(input_.size())}; }

    // FLTK counts bytes: a caret behind the "é" of "né" is at byte 3 and comes out as character 2.
    std::size_t caret() const override { return characters_in(text(), input_.position()); }
    void set_caret(std::size_t position) override {
        const int at = static_cast<int>(byte_offset(text(), position));
        input_.position(at, at);
    }

    // Acts as typing or pasting: `utf8` replaces the selection, or goes in at the caret where
    // nothing is selected.
    void user_input(std::string_view utf8) override {
        // changes_ shows whether replace() has already run the callback: if it moved from 4 to 5,
        // the change has been reported; if it is still 4, it is reported below.
        const unsigned before = changes_;
        const int changed = input_.replace(input_.position(), input_.mark(), utf8.data(),
                                           static_cast<int>(utf8.size()));
        // Typing and pasting end in this same call; it reports the change itself when the
        // field asks for changes (FL_WHEN_CHANGED), and this makes sure of it either way.
        if (changed != 0 && changes_ == before) {
            text_changed();
        }
    }

    bool has_focus() const override { return Fl::focus() == &input_; }

protected:
    // Every change of the text ends here.
    virtual void on_text_changed() {}

    void text_changed() {
        ++changes_;
        on_text_changed();
    }

    // Puts `utf8` into the field; reports a change when the text differs.
    void replace_all(std::string_view utf8) {
        // Stops here when the text is the same, which also ends the loop of a handler that sets
        // the text from within a change.
        if (text() == utf8) {
            return;
        }
        // value() does not run the callback, so the change is reported by hand.
        input_.value(utf8.data(), static_cast<int>(utf8.size()));
        text_changed();
    }

    static void changed_callback(Fl_Widget*, void* self) {
        static_cast<TextFieldControl*>(self)->text_changed();
    }

    Fl_Input& input_;

private:
    unsigned changes_ = 0;
};

class EditControl final : public TextFieldControl<Edit> {
public:
    EditControl(std::string_view name, Fl_Input& input, const GroupNames& groups,
                Application& application)
        : TextFieldControl(name, input, input, groups), application_(application) {
        // Without FL_WHEN_ENTER_KEY the field does not take Enter, which then comes to the window
        // as a shortcut for the default button.
        input.when(FL_WHEN_CHANGED);
        // The callback casts the bare pointer back to TextFieldControl, so it has to be converted
        // to that type before it becomes void*.
        input.callback(changed_callback, static_cast<TextFieldControl*>(this));
    }

    void set_text(std::string_view utf8) override { replace_all(utf8); }
    void on_change(std::function<void()> handler) override { handler_ = std::move(handler); }

protected:
    void on_text_changed() override {
        if (handler_) {
            const auto handler = handler_; // the handler may replace itself
            application_.guarded(handler);
        }
    }

private:
    Application& application_;
    std::function<void()> handler_;
};

class ComboBoxControl final : public TextFieldControl<ComboBox> {
public:
    ComboBoxControl(std::string_view name, Fl_Input_Choice& combo, const GroupNames& groups)
        : TextFieldControl(name, combo, *combo.input(), groups), combo_(combo) {
        // Only the field takes part in Tab; the arrow opens the list with the mouse.
        combo.menubutton()->clear_visible_focus();
        combo.callback(ignore);
        // Enter stays free for the default button.
        combo.input()->when(FL_WHEN_CHANGED);
        // Takes the place of the callback by which Fl_Input_Choice listens to its field, so
        // changes come straight here.
        combo.input()->callback(field_changed, this);
    }

    void set_text(std::string_view utf8) override { replace_all(utf8); }

    void add_item(std::string_view utf8) override {
        labels_.emplace_back(utf8);
        // Items are set directly: Fl_Menu_::add() would read '/', '&', '_' and '\' as markup
        // and merge entries of the same text.
        items_.assign(labels_.size() + 1, Fl_Menu_Item{});
        // Growing labels_ can move its strings, and with them the characters that the items point
        // to, so the labels of all items are set anew.
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            items_[i].label(labels_[i].c_str());
        }
        // FLTK keeps the pointer and does not copy the items, so items_ has to stay alive and has
        // to be passed again after each assign, which may have moved it.
        combo_.menu(items_.data());
    }

    std::vector<std::string> items() const override {
        std::vector<std::string> texts;
        const Fl_Menu_Item* item = combo_.menubutton()->menu();
        for (; item != nullptr && item->label() != nullptr; item = item->next()) {
            texts.emplace_back(item->label());
        }
        return texts;
    }

    void select_first() override {
        if (!labels_.empty()) {
            // value(0) picks the entry by index and also puts its text into the field.
            combo_.value(0);
        }
    }

private:
    static void ignore(Fl_Widget*, void*) {}
    static void field_changed(Fl_Widget*, void* self) {
        static_cast<ComboBoxControl*>(self)->text_changed();
    }

    Fl_Input_Choice& combo_;
    std::vector<std::string> labels_;
    std::vector<Fl_Menu_Item> items_;
};

class CheckBoxControl final : public Widget<CheckBox> {
public:
    CheckBoxControl(std::string_view name, Fl_Check_Button& button, const GroupNames& groups)
        : Widget(name, button, groups), button_(button) {
        button.callback(ignore);
    }

    std::string text() const override { return button_.label() ? button_.label() : ""; }
    // copy_label makes its own copy, so the temporary string may go away.
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    bool checked() const override { return button_.value() != 0; }
    void set_checked(bool checked) override { button_.value(checked ? 1 : 0); }

private:
    static void ignore(Fl_Widget*, void*) {}
    Fl_Check_Button& button_;
};

class ButtonControl final : public Widget<Button> {
public:
    ButtonControl(std::string_view name, Fl_Button& button, const GroupNames& groups,
                  Application& application, bool is_default)
        : Widget(name, button, groups), button_(button), application_(application),
          is_default_(is_default) {
        // The form holds each control by a unique_ptr, so `this` stays the same for as long as the
        // widget can call back.
        button.callback(clicked, this);
    }

    std::string text() const override { return button_.label() ? button_.label() : ""; }
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    void on_click(std::function<void()> handler) override { handler_ = std::move(handler); }
    // Takes the same way as a press by the user: do_callback runs clicked, which runs the handler.
    void click() override { button_.do_callback(); }
    bool is_default() const override { return is_default_; }

private:
    static void clicked(Fl_Widget*, void* self) {
        auto& control = *static_cast<ButtonControl*>(self);
        if (control.handler_) {
            // The copy keeps the running handler alive if it sets another one through on_click.
            const auto handler = control.handler_;
            control.application_.guarded(handler);
        }
    }

    Fl_Button& button_;
    Application& application_;
    std::function<void()> handler_;
    bool is_default_;
};

// Asks the window manager for a frame with a title but no close, minimise or maximise box
// (Motif hints, which most window managers read); without a window manager nothing happens.
void remove_title_buttons(Fl_Window& window) {
    // Format 32 in XChangeProperty means an array of long, even where a long has 64 bits, so the
    // fields are long and not 32-bit integers.
    struct MotifHints {
        unsigned long flags;
        unsigned long functions;
        unsigned long decorations;
        long input_mode;
        unsigned long status;
    };
    constexpr unsigned long hint_functions = 1ul << 0;
    constexpr unsigned long hint_decorations = 1ul << 1;
    constexpr unsigned long function_move = 1ul << 2;
    constexpr unsigned long decoration_border = 1ul << 1;
    constexpr unsigned long decoration_title = 1ul << 3;
    // The values come to flags 3, functions 4 and decorations 10: the window can be moved, and has
    // a border and a title. The flags cover only these two fields, so the zeros after them do not
    // count.
    MotifHints hints{hint_functions | hint_decorations, function_move,
                     decoration_border | decoration_title, 0, 0};
    const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    // The property's type is the atom itself, and 5 is the number of longs. fl_xid needs a window
    // that has been shown.
    XChangeProperty(fl_display, fl_xid(&window), atom, atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hints), 5);
}

} // namespace

void activate(Fl_Window& window) {
    // X answers with an error when the focus is set to a window that is not viewable yet, so the
    // exposure has to come first.
    window.wait_for_expose();
    // A shown window is the active one, as on Windows; no window manager may be there to
    // hand it the keyboard.
    XSetInputFocus(fl_display, fl_xid(&window), RevertToParent, CurrentTime);
}

namespace {

class FltkForm final : public Form {
public:
    FltkForm(Application& application, const FormSpec& layout)
        : application_(application), name_(layout.name) {
        // Auto-sized labels are measured while the controls are being added, and fonts can be
        // measured only with the display open.
        fl_open_display();
        window_ = std::make_unique<DialogWindow>(layout.client_width, layout.client_height);
        // The window's constructor made the window current; from here on widgets get their parent
        // only through attach.
        Fl_Group::current(nullptr);
        DialogWindow& window = *window_;
        window.copy_label(std::string(layout.caption).c_str());
        window.color(FL_BACKGROUND_COLOR);
        window.resizable(nullptr);
        // Equal minimum and maximum sizes tell the window manager that the window cannot be
        // resized.
        window.size_range(layout.client_width, layout.client_height, layout.client_width,
                          layout.client_height);
        window.icon(&icon_image());
        window.callback(close_requested, this);
        groups_.add(&window, layout.name);
        // The window comes first in containers_, before any control, because container falls back
        // on the first entry.
        containers_.push_back({layout.name, &window, {layout.font_height, false, false}});
        for (const ControlSpec& control : layout.controls) {
            add_control(control);
        }
    }

    ~FltkForm() override {
        // The widgets go first: nothing of theirs may call back into a control that is gone.
        window_.reset();
    }

    std::string_view name() const override { return name_; }
    std::string parent_name() const override { return {}; }
    Bounds bounds() const override {
        return {window_->x(), window_->y(), window_->w(), window_->h()};
    }
    std::string text() const override { return window_->label() ? window_->label() : ""; }
    void set_text(std::string_view utf8) override {
        window_->copy_label(std::string(utf8).c_str());
    }

    void on_close(std::function<void(CloseAction&)> handler) override {
        close_handler_ = std::move(handler);
    }

    // Goes the way of a close from the window manager, so the handler can refuse it too.
    void close() override { Fl::handle(FL_CLOSE, window_.get()); }

    void show() override {
        DialogWindow& window = *window_;
        // Centred only while it is not yet on the screen, so showing it again leaves it where the
        // user put it. On a work area 1920 wide from x 0, a window 400 wide goes to 760.
        if (!window.shown()) {
            window.position(Fl::x() + (Fl::w() - window.w()) / 2,
                            Fl::y() + (Fl::h() - window.h()) / 2);
        }
        window.show();
        // Needs the X window, which exists only after show().
        remove_title_buttons(window);
        Fl_Widget* first = window.first_in_tab_order();
        if (first != nullptr && !window.contains(Fl::focus())) {
            first->take_focus();
            // A field that gets the focus as the dialog opens has its text selected, so
            // that typing replaces it, as when Tab enters it.
            if (auto* field = dynamic_cast<Fl_Input*>(first)) {
                field->position(field->size(), 0);
            }
        }
        activate(window);
    }

    bool is_shown() const override { return window_->shown() && window_->visible(); }

    Control* find(std::string_view name) override {
        for (const auto& control : controls_) {
            if (control->name() == name) {
                return control.get();
            }
        }
        return nullptr;
    }

    Bounds client_bounds() const override { return {0, 0, window_->w(), window_->h()}; }

    // Fills in FLTK's event fields as a key press would and hands the event to the window, so it
    // takes FLTK's usual way: an Enter that no widget takes comes round again as FL_SHORTCUT,
    // which DialogWindow offers to its children.
    void press_key(Key key) override {
        struct Press {
            int keysym;
            const char* text;
        };
        const Press press = [key]() -> Press {
            switch (key) {
            case Key::enter:
                return {FL_Enter, "\r"};
            case Key::escape:
                return {FL_Escape, "\x1b"};
            case Key::tab:
                return {FL_Tab, "\t"};
            case Key::space:
                break;
            }
            return {' ', " "};
        }();
        // Static because Fl::e_text still points to it after this call has returned.
        static char text[2]{};
        text[0] = press.text[0];
        Fl::e_keysym = press.keysym;
        Fl::e_original_keysym = press.keysym;
        Fl::e_text = text;
        Fl::e_length = 1;
        Fl::e_state = 0;
        Fl::e_is_click = 0;
        Fl::handle(FL_KEYBOARD, window_.get());
    }

private:
    struct Container {
        // Refers to the layout's text, so it is relied on only while the constructor runs;
        // container, its one reader, is called only during that time.
        std::string_view name;
        Fl_Group* group;
        FontSpec font;
    };

    static void close_requested(Fl_Widget*, void* self) {
        static_cast<FltkForm*>(self)->handle_close();
    }

    void handle_close() {
        // Hiding is the default, so a window without a close handler just hides, and one with a
        // handler does so unless the handler sets another action.
        CloseAction action = CloseAction::hide;
        bool handled = true;
        if (close_handler_) {
            handled = false;
            const auto handler = close_handler_;
            application_.guarded([&] {
                handler(action);
                // Not reached if the handler throws, so `handled` stays false and the window stays
                // open.
                handled = true;
            });
        }
        // A handler that failed keeps the window, as a refusal does.
        if (handled && action == CloseAction::hide) {
            window_->hide();
        }
    }

    void add_control(const ControlSpec& layout) {
        // This refers into containers_, and the push_back for a panel can move its entries:
        // `parent` must not be used after it.
        const Container& parent = container(layout.parent);
        FontSpec font = parent.font;
        if (layout.font_height != 0) {
            // A height of its own starts a fresh font, so the parent's bold and fixed pitch are
            // dropped. Under a bold panel of height 13, a label of height 20 is not bold unless
            // its own style says so, while one without a height stays 13 and bold.
            font = {layout.font_height, false, false};
        }
        font.bold = font.bold || (layout.style & Style::bold) != 0;
        font.fixed_pitch = font.fixed_pitch || (layout.style & Style::fixed_pitch) != 0;

        // FLTK places every widget in window coordinates.
        int x = layout.bounds.left;
        int y = layout.bounds.top;
        // A panel's x and y are already in window coordinates, so one addition does for nested
        // panels too: 10, 10 in a panel at 20, 40 becomes 30, 50.
        if (parent.group->as_window() == nullptr) {
            x += parent.group->x();
            y += parent.group->y();
        }
        const int w = layout.bounds.width;
        const int h = layout.bounds.height;
        const Fl_Font typeface = face(font);

        switch (layout.kind) {
        case Kind::panel: {
            auto* group = new PanelGroup(x, y, w, h);
            Fl_Group::current(nullptr);
            group->box(panel_box());
            group->color(FL_BACKGROUND_COLOR);
            group->resizable(nullptr);
            attach(parent, group);
            groups_.add(group, layout.name);
            // Stores the font worked out above, so the panel's children inherit from it and not
            // from the window.
            containers_.push_back({layout.name, group, font});
            controls_.push_back(std::make_unique<PanelControl>(layout.name, *group, groups_));
            break;
        }
        case Kind::image: {
            auto* image = new IconWidget(x, y, w, h);
            attach(parent, image);
            controls_.push_back(std::make_unique<ImageControl>(layout.name, *image, groups_));
            break;
        }
        case Kind::bevel: {
            auto* bevel = new Fl_Box(x, y, w, h);
            bevel->box(bevel_box());
            bevel->color(FL_BACKGROUND_COLOR);
            attach(parent, bevel);
            controls_.push_back(std::make_unique<BevelControl>(layout.name, *bevel, groups_));
            break;
        }
        case Kind::label: {
            auto* text = new TextWidget(x, y, w, h, (layout.style & Style::word_wrap) != 0);
            // The font comes before set_text below, which measures an auto-sized label with it.
            text->labelfont(typeface);
            text->labelsize(font.height);
            attach(parent, text);
            const bool auto_size = (layout.style & Style::auto_size) != 0;
            auto label = std::make_unique<LabelControl>(layout.name, *text, groups_, auto_size);
            label->set_text(layout.text);
            controls_.push_back(std::move(label));
            break;
        }
        case Kind::edit: {
            auto* input = new Fl_Input(x, y, w, h);
            input->maximum_size(std::numeric_limits<int>::max());
            input->textfont(typeface);
            input->textsize(font.height);
            attach(parent, input);
            auto edit = std::make_unique<EditControl>(layout.name, *input, groups_, application_);
            // Set directly on the widget, which runs no callback, so the initial text is not
            // counted as a change.
            input->value(std::string(layout.text).c_str());
            remember_focus(input);
            controls_.push_back(std::move(edit));
            break;
        }
        case Kind::combo_box: {
            auto* combo = new ComboWidget(x, y, w, h);
            Fl_Group::current(nullptr);
            combo->input()->maximum_size(std::numeric_limits<int>::max());
            combo->textfont(typeface);
            combo->textsize(font.height);
            // The list has a font of its own; textfont on the combo box sets only the field's.
            combo->menubutton()->textfont(typeface);
            combo->menubutton()->textsize(font.height);
            combo->resize(x, y, w, h); // lays the field and the arrow out inside the edge
            attach(parent, combo);
            auto field = std::make_unique<ComboBoxControl>(layout.name, *combo, groups_);
            combo->value(std::string(layout.text).c_str());
            // The inner field and not the combo box goes into the Tab order, since it is what
            // takes the focus.
            remember_focus(combo->input());
            controls_.push_back(std::move(field));
            break;
        }
        case Kind::check_box: {
            auto* check = new Fl_Check_Button(x, y, w, h);
            check->copy_label(std::string(layout.text).c_str());
            check->labelfont(typeface);
            check->labelsize(font.height);
            check->value((layout.style & Style::checked) != 0 ? 1 : 0);
            attach(parent, check);
            remember_focus(check);
            controls_.push_back(std::make_unique<CheckBoxControl>(layout.name, *check, groups_));
            break;
        }
        case Kind::button: {
            const bool is_default = (layout.style & Style::default_button) != 0;
            Fl_Button* button =
                is_default ? new DefaultButton(x, y, w, h) : new Fl_Button(x, y, w, h);
            button->copy_label(std::string(layout.text).c_str());
            button->labelfont(typeface);
            button->labelsize(font.height);
            attach(parent, button);
            remember_focus(button);
            controls_.push_back(std::make_unique<ButtonControl>(layout.name, *button, groups_,
                                                                application_, is_default));
            break;
        }
        }
    }

    // The result refers into containers_ and holds only until the next push_back. There is an
    // entry to fall back on because the constructor adds the window before any control.
    const Container& container(std::string_view name) const {
        const auto found = std::find_if(containers_.begin(), containers_.end(),
                                        [name](const Container& c) { return c.name == name; });
        // The layout lists parents before their children; anything else is a build fault.
        return found != containers_.end() ? *found : containers_.front();
    }

    static void attach(const Container& parent, Fl_Widget* widget) {
        Fl_Group::current(nullptr);
        // The group now owns the widget and deletes it with itself.
        parent.group->add(widget);
    }

    void remember_focus(Fl_Widget* widget) { window_->add_to_tab_order(widget); }

    Application& application_;
    std::string name_;
    // Declared before controls_, whose objects refer to it, so it is destroyed after them.
    GroupNames groups_;
    std::vector<Container> containers_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::function<void(CloseAction&)> close_handler_;
    std::unique_ptr<DialogWindow> window_;
};

} // namespace

std::unique_ptr<Form> build_form(Application& application, const FormSpec& layout) {
    return std::make_unique<FltkForm>(application, layout);
}

} // namespace kelpa::ui::fltk
