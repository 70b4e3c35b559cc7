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
#include <FL/fl_draw.H>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelpa::ui::fltk {

std::string GroupNames::name_of(const Fl_Group* group) const {
    for (const auto& [known, name] : names_) {
        if (known == group) {
            return name;
        }
    }
    return {};
}

namespace {

// A control's place as FLTK has it: window coordinates made relative to its parent's client
// area again (a panel's client area is the whole panel, the window's starts at 0, 0).
Bounds parent_relative(const Fl_Widget& widget) {
    int origin_x = 0;
    int origin_y = 0;
    Fl_Group* parent = widget.parent();
    if (parent != nullptr && parent->as_window() == nullptr) {
        origin_x = parent->x();
        origin_y = parent->y();
    }
    return {widget.x() - origin_x, widget.y() - origin_y, widget.w(), widget.h()};
}

// Puts a new widget into its parent (FLTK places every widget in window coordinates) and
// gives it the control's font.
template <class W> W& place(W* widget, const ControlSite& site) {
    Fl_Group::current(nullptr);
    site.parent.add(widget);
    widget->labelfont(face(site.control.font));
    widget->labelsize(site.control.font.height);
    return *widget;
}

template <class W, class... Extra> W* create(const ControlSite& site, Extra... extra) {
    const Bounds& at = site.control.in_form;
    return new W(at.left, at.top, at.width, at.height, extra...);
}

// The members that every control answers in the same way: its Control interface, and the
// probe that tests look at it with.
template <class Interface, class Probe>
class Windowed : public Interface, public Probe, public Widget {
public:
    Windowed(const ControlSite& site, Fl_Widget& widget)
        : name_(site.control.row->name), widget_(widget), names_(site.names) {}

    std::string_view name() const override { return name_; }
    std::string parent_name() const override { return names_.name_of(widget_.parent()); }
    Bounds bounds() const override { return parent_relative(widget_); }

private:
    std::string name_;
    Fl_Widget& widget_;
    const GroupNames& names_;
};

// Panels, the icon picture and bevels: they show no caption.
class Pane final : public Windowed<Control, ControlProbe> {
public:
    explicit Pane(const ControlSite& site) : Pane(site, make(site)) {}

    std::string text() const override { return {}; }
    void set_text(std::string_view) override {}
    Fl_Group* group() override { return group_; }

private:
    Pane(const ControlSite& site, Fl_Widget& widget)
        : Windowed(site, widget), group_(widget.as_group()) {}

    static Fl_Widget& make(const ControlSite& site) {
        switch (site.control.row->kind) {
        case Kind::panel: {
            auto& group = place(create<PanelGroup>(site), site);
            group.box(panel_box());
            group.color(FL_BACKGROUND_COLOR);
            group.resizable(nullptr);
            return group;
        }
        case Kind::image:
            return place(create<IconWidget>(site, scale(resources::icon_size, site.dpi)), site);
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

class StaticLabel final : public Windowed<Label, ControlProbe> {
public:
    explicit StaticLabel(const ControlSite& site)
        : StaticLabel(site, place(create<TextWidget>(
                                      site, (site.control.row->style & Style::word_wrap) != 0),
                                  site)) {}

    std::string text() const override { return widget_.text(); }
    void set_text(std::string_view utf8) override {
        widget_.text(utf8);
        fit_pending_ = auto_size_;
        // Measuring loads the faces, which can wait until the window is on the screen.
        if (widget_.window() != nullptr && widget_.window()->shown()) {
            fit();
        }
    }

    Bounds bounds() const override {
        fit();
        return Windowed::bounds();
    }

    void window_mapped() override { fit(); }

private:
    StaticLabel(const ControlSite& site, TextWidget& widget)
        : Windowed(site, widget), widget_(widget),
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
                widget_.parent()->redraw();
            }
        }
    }

    TextWidget& widget_;
    bool auto_size_;
    mutable bool fit_pending_ = false;
};

// The caret and input of an Fl_Input, counted in characters; edits and combo boxes.
template <class Interface, class Probe> class TextField : public Windowed<Interface, Probe> {
public:
    TextField(const ControlSite& site, Fl_Widget& widget, Fl_Input& input)
        : Windowed<Interface, Probe>(site, widget), input_(input) {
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
        text_changed();
    }

    std::size_t caret() const override { return characters_in(text(), input_.position()); }
    void set_caret(std::size_t position) override {
        const int at = static_cast<int>(byte_offset(text(), position));
        input_.position(at, at);
    }

    void user_input(std::string_view utf8) override {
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
    Fl_Widget* focus_widget() override { return &input_; }

protected:
    // Every change of the text ends here.
    virtual void on_text_changed() {}

private:
    void text_changed() {
        ++changes_;
        on_text_changed();
    }

    static void changed_callback(Fl_Widget*, void* self) {
        static_cast<TextField*>(self)->text_changed();
    }

    Fl_Input& input_;
    unsigned changes_ = 0;
};

class EditField final : public TextField<Edit, FieldProbe> {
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

class Combo final : public TextField<ComboBox, ComboBoxProbe> {
public:
    explicit Combo(const ControlSite& site) : Combo(site, make(site)) {}

    void add_item(std::string_view utf8) override {
        entries_.emplace_back(utf8);
        combo_.set_entries(entries_);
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
        if (!entries_.empty()) {
            combo_.value(0);
        }
    }

    int item_height() const override { return combo_.item_height(); }

    ListImage capture_list() override {
        ListImage image;
        Fl::add_timeout(0.0, read_list, &image);
        // A press on the arrow opens the list and runs it until it closes.
        const Fl_Menu_Button& arrow = *combo_.menubutton();
        Fl::e_x = arrow.x() + arrow.w() / 2;
        Fl::e_y = arrow.y() + arrow.h() / 2;
        combo_.handle(FL_PUSH);
        Fl::remove_timeout(read_list, &image);
        return image;
    }

private:
    Combo(const ControlSite& site, ComboWidget& combo)
        : TextField(site, combo, *combo.input()), combo_(combo) {
        // Only the field takes part in Tab; the arrow opens the list with the mouse.
        combo.menubutton()->clear_visible_focus();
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

    // Runs inside the open list's event loop: once the list's window (the one holding the
    // pointer grab) is on the screen and drawn, reads its pixels and closes it as Esc does.
    static void read_list(void* data) {
        auto& image = *static_cast<ListImage*>(data);
        Fl_Window* list = Fl::grab();
        if (list == nullptr || !list->shown() || list->damage() != 0) {
            Fl::repeat_timeout(0.05, read_list, data);
            return;
        }
        Fl::flush();
        list->make_current();
        const int w = list->w();
        const int h = list->h();
        std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
        fl_read_image(rgb.data(), 0, 0, w, h);
        image.bounds = {list->x_root(), list->y_root(), w, h};
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            image.pixels[i] = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 |
                              rgb[3 * i + 2];
        }
        static char escape[] = "\x1b";
        Fl::e_keysym = FL_Escape;
        Fl::e_original_keysym = FL_Escape;
        Fl::e_text = escape;
        Fl::e_length = 1;
        Fl::e_state = 0;
        Fl::handle(FL_KEYBOARD, list);
    }

    ComboWidget& combo_;
    std::vector<std::string> entries_;
};

class Tick final : public Windowed<CheckBox, CheckBoxProbe> {
public:
    explicit Tick(const ControlSite& site)
        : Tick(site, place(create<Fl_Check_Button>(site), site)) {}

    std::string text() const override { return button_.label() ? button_.label() : ""; }
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    bool checked() const override { return button_.value() != 0; }
    void set_checked(bool checked) override { button_.value(checked ? 1 : 0); }
    Fl_Widget* focus_widget() override { return &button_; }

private:
    Tick(const ControlSite& site, Fl_Check_Button& button)
        : Windowed(site, button), button_(button) {
        button.callback(ignore);
        set_text(site.control.row->text);
        set_checked((site.control.row->style & Style::checked) != 0);
    }

    static void ignore(Fl_Widget*, void*) {}

    Fl_Check_Button& button_;
};

class PushButton final : public Windowed<Button, ButtonProbe> {
public:
    explicit PushButton(const ControlSite& site) : PushButton(site, make(site)) {}

    std::string text() const override { return button_.label() ? button_.label() : ""; }
    void set_text(std::string_view utf8) override { button_.copy_label(std::string(utf8).c_str()); }
    void on_click(std::function<void()> handler) override { handler_ = std::move(handler); }
    void click() override { button_.do_callback(); }
    bool is_default() const override { return is_default_; }
    Fl_Widget* focus_widget() override { return &button_; }

private:
    PushButton(const ControlSite& site, Fl_Button& button)
        : Windowed(site, button), button_(button), application_(site.application),
          is_default_((site.control.row->style & Style::default_button) != 0) {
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
    bool is_default_;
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
    throw std::logic_error("Unknown control kind.");
}

} // namespace kelpa::ui::fltk
