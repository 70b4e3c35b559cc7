// The controls of a layout as FLTK widgets: one class per control kind, made by make_control.
#include "ui/fltk/backend.h"
#include "ui/fltk/widgets.h"

#include "resources/icon.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Window.H>

#include <limits>
#include <stdexcept>
#include <string>

namespace kelpa::ui::fltk {

namespace {

// Puts a new widget into its parent (FLTK places every widget in window coordinates) and
// gives it the control's font.
template <class W> W& place(W* widget, const ControlSite& site) {
    // A group's constructor makes that group current, and FLTK puts each widget created afterwards
    // into the current group. Clearing it here keeps later widgets out of a panel they do not
    // belong to.
    Fl_Group::current(nullptr);
    // From here on the parent group owns the widget and deletes it along with itself.
    site.parent.add(widget);
    widget->labelfont(face(site.control.font));
    widget->labelsize(site.control.font.height);
    return *widget;
}

// The bounds are already in window coordinates, so nothing is added for a panel's position. Nobody
// owns the returned widget until place has put it into its parent.
template <class W, class... Extra> W* create(const ControlSite& site, Extra... extra) {
    const Bounds& at = site.control.in_form;
    return new W(at.left, at.top, at.width, at.height, extra...);
}

// A control of a layout: its interface for the window's logic, and what the form keeps of it.
template <class Interface> class Windowed : public Interface, public Widget {
public:
    explicit Windowed(Fl_Widget& widget) : Widget(widget) {}
    Control& control() override { return *this; }
};

// Panels, the icon picture and bevels: they show no caption.
class Pane final : public Windowed<Control> {
public:
    explicit Pane(const ControlSite& site) : Pane(make(site)) {}

    std::string text() const override { return {}; }
    void set_text(std::string_view) override {}
    Fl_Group* group() override { return group_; }

private:
    explicit Pane(Fl_Widget& widget) : Windowed(widget), group_(widget.as_group()) {}

    static Fl_Widget& make(const ControlSite& site) {
        switch (site.control.row->kind) {
        case Kind::panel: {
            auto& group = place(create<PanelGroup>(site), site);
            group.box(panel_box());
            group.color(FL_BACKGROUND_COLOR);
            // Without a resizable child, a change of the panel's size leaves the controls inside
            // it where they are.
            group.resizable(nullptr);
            return group;
        }
        case Kind::image:
            return place(create<IconWidget>(site, scale(resources::icon_size, site.dpi)), site);
        // make_control sends only panels, images and bevels here, so what is left is a bevel.
        default: {
            auto& bevel = place(create<Fl_Box>(site), site);
            bevel.box(bevel_box());
            bevel.color(FL_BACKGROUND_COLOR);
            return bevel;
        }
        }
    }

    Fl_Group* group_;
};

class StaticLabel final : public Windowed<Label> {
public:
    explicit StaticLabel(const ControlSite& site)
        : StaticLabel(site, place(create<TextWidget>(
                                      site, (site.control.row->style & Style::word_wrap) != 0),
                                  site)) {}

    std::string text() const override { return widget_.text(); }
    void set_text(std::string_view utf8) override {
        widget_.text(utf8);
        // A label without auto_size never has a fit pending, so fit leaves its planned bounds
        // alone.
        fit_pending_ = auto_size_;
        // Measuring loads the faces, which can wait until the window is on the screen.
        if (widget_.window() != nullptr && widget_.window()->shown()) {
            fit();
        }
    }

    // Does the measuring that set_text put off while the window was not on the screen.
    void window_mapped() override { fit(); }

private:
    StaticLabel(const ControlSite& site, TextWidget& widget)
        : Windowed(widget), widget_(widget),
          auto_size_((site.control.row->style & Style::auto_size) != 0) {
        set_text(site.control.row->text);
    }

    // Sizes the label to its text, as an auto-sized label is, if its text has changed since.
    void fit() const {
        if (!fit_pending_) {
            return;
        }
        fit_pending_ = false;
        const auto [width, height] = widget_.measure();
        if (width != widget_.w() || height != widget_.h()) {
            widget_.size(width, height);
            if (widget_.parent() != nullptr) {
                // A label that shrinks no longer covers its old area, so the parent has to redraw
                // to remove what is left of the old text.
                widget_.parent()->redraw();
            }
        }
    }

    TextWidget& widget_;
    bool auto_size_;
    mutable bool fit_pending_ = false;
};

// The caret and input of an Fl_Input, counted in characters; edits and combo boxes.
template <class Interface> class TextField : public Windowed<Interface> {
public:
    TextField(const ControlSite& site, Fl_Widget& widget, Fl_Input& input)
        : Windowed<Interface>(widget), input_(input) {
        input.maximum_size(std::numeric_limits<int>::max());
        input.textfont(face(site.control.font));
        input.textsize(site.control.font.height);
        // Every change is reported as it happens; Enter stays free for the default button.
        input.when(FL_WHEN_CHANGED);
        input.callback(changed_callback, this);
        input.value(std::string(site.control.row->text).c_str());
    }

    std::string text() const override { return {input_.value(), std::size_t(input_.size())}; }
    void set_text(std::string_view utf8) override {
        if (text() == utf8) {
            return; // the same text again is no change
        }
        input_.value(utf8.data(), static_cast<int>(utf8.size()));
        // value() runs no callback, so a change made by the program is reported by hand; one made
        // by the user arrives through changed_callback.
        on_text_changed();
    }

    // FLTK's position is a byte offset: with the caret at the end of "né" it is 3, and the result
    // is 2.
    std::size_t caret() const override { return characters_in(text(), input_.position()); }
    void set_caret(std::size_t position) override {
        const int at = static_cast<int>(byte_offset(text(), position));
        // Giving caret and mark the same place drops any selection.
        input_.position(at, at);
    }

    Fl_Widget* focus_widget() override { return &input_; }

protected:
    // Every change of the text ends here.
    virtual void on_text_changed() {}

private:
    static void changed_callback(Fl_Widget*, void* self) {
        static_cast<TextField*>(self)->on_text_changed();
    }

    Fl_Input& input_;
};

class EditField final : public TextField<Edit> {
public:
    explicit EditField(const ControlSite& site)
        : EditField(site, place(create<Fl_Input>(site), site)) {}

    void on_change(std::function<void()> handler) override { handler_ = std::move(handler); }

protected:
    void on_text_changed() override { application_.guarded(handler_); }

private:
    EditField(const ControlSite& site, Fl_Input& input)
        : TextField(site, input, input), application_(site.application) {}

    Application& application_;
    std::function<void()> handler_;
};

class Combo final : public TextField<ComboBox> {
public:
    explicit Combo(const ControlSite& site) : Combo(site, make(site)) {}

    void add_item(std::string_view utf8) override {
        entries_.emplace_back(utf8);
        combo_.set_entries(entries_);
    }

    void select_first() override {
        if (!entries_.empty()) {
            combo_.value(0);
        }
    }

private:
    Combo(const ControlSite& site, ComboWidget& combo)
        : TextField(site, combo, *combo.input()), combo_(combo) {
        // Only the field takes part in Tab; the arrow opens the list with the mouse.
        combo.menubutton()->clear_visible_focus();
        // FLTK's default callback would put the widget into the queue that Fl::readqueue empties;
        // an empty one keeps it out.
        combo.callback(ignore);
    }

    static ComboWidget& make(const ControlSite& site) {
        auto& combo = place(create<ComboWidget>(site, site.control.item_height), site);
        const Fl_Font typeface = face(site.control.font);
        combo.menubutton()->textfont(typeface);
        combo.menubutton()->textsize(site.control.font.height);
        const Bounds& at = site.control.in_form;
        combo.resize(at.left, at.top, at.width, at.height); // lays out field and arrow inside
        return combo;
    }

    static void ignore(Fl_Widget*, void*) {}

    ComboWidget& combo_;
    std::vector<std::string> entries_;
};

class Tick final : public Windowed<CheckBox> {
public:
    explicit Tick(const ControlSite& site)
        : Tick(site, place(create<Fl_Check_Button>(site), site)) {}

    // label() is null while no label is set, and a std::string cannot be made from null.
    std::string text() const override { return button_.label() ? button_.label() : ""; }
    // copy_label keeps its own copy, so the temporary string may go at the end of the line.
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    bool checked() const override { return button_.value() != 0; }
    Fl_Widget* focus_widget() override { return &button_; }

private:
    Tick(const ControlSite& site, Fl_Check_Button& button) : Windowed(button), button_(button) {
        button.callback(ignore);
        set_text(site.control.row->text);
        button.value((site.control.row->style & Style::checked) != 0 ? 1 : 0);
    }

    static void ignore(Fl_Widget*, void*) {}

    Fl_Check_Button& button_;
};

class PushButton final : public Windowed<Button> {
public:
    explicit PushButton(const ControlSite& site) : PushButton(site, make(site)) {}

    std::string text() const override { return button_.label() ? button_.label() : ""; }
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    void on_click(std::function<void()> handler) override { handler_ = std::move(handler); }
    Fl_Widget* focus_widget() override { return &button_; }

private:
    PushButton(const ControlSite& site, Fl_Button& button)
        : Windowed(button), button_(button), application_(site.application) {
        button.callback(clicked, this);
        set_text(site.control.row->text);
    }

    static Fl_Button& make(const ControlSite& site) {
        if ((site.control.row->style & Style::default_button) != 0) {
            return place(create<DefaultButton>(site), site);
        }
        return place(create<Fl_Button>(site), site);
    }

    static void clicked(Fl_Widget*, void* self) {
        auto& button = *static_cast<PushButton*>(self);
        button.application_.guarded(button.handler_);
    }

    Fl_Button& button_;
    Application& application_;
    std::function<void()> handler_;
};

} // namespace

std::unique_ptr<Widget> make_control(const ControlSite& site) {
    switch (site.control.row->kind) {
    case Kind::panel:
    case Kind::image:
    case Kind::bevel:
        return std::make_unique<Pane>(site);
    case Kind::label:
        return std::make_unique<StaticLabel>(site);
    case Kind::edit:
        return std::make_unique<EditField>(site);
    case Kind::combo_box:
        return std::make_unique<Combo>(site);
    case Kind::check_box:
        return std::make_unique<Tick>(site);
    case Kind::button:
        return std::make_unique<PushButton>(site);
    }
    // Reached only by a kind that no case names, since each case returns.
    throw std::logic_error("Unknown control kind.");
}

} // namespace kelpa::ui::fltk
