// FLTK widgets of our own: what the classic dialog needs and FLTK does not draw or do.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Widget.H>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpa::ui::fltk {

// Static text: word wrap or a single line, "\n" breaks lines, cut off at the widget's edges.
class TextWidget : public Fl_Widget {
public:
    TextWidget(int x, int y, int w, int h, bool wrap);

    const std::string& text() const { return text_; }
    void text(std::string_view utf8);

    // The size the text needs: a single line's width, or the height at the current width.
    std::pair<int, int> measure() const;

protected:
    void draw() override;

private:
    std::string text_;
    bool wrap_;
};

// The program's icon, drawn for `size` pixels, at the top-left of its area, not stretched.
class IconWidget : public Fl_Widget {
public:
    IconWidget(int x, int y, int w, int h, int size);

protected:
    void draw() override;

private:
    int size_;
};

// A push button that Enter presses wherever the focus is, drawn with the classic black
// frame of the default button.
class DefaultButton : public Fl_Return_Button {
public:
    DefaultButton(int x, int y, int w, int h) : Fl_Return_Button(x, y, w, h) {}

protected:
    void draw() override;
};

// A panel's group: Enter goes to its children only (see offer_enter).
class PanelGroup : public Fl_Group {
public:
    PanelGroup(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {}
    int handle(int event) override;
};

// An editable field with a drop-down list that opens under the whole field, as wide as it,
// with entries `item_height` pixels high (0: FLTK's own height).
class ComboWidget : public Fl_Input_Choice {
public:
    ComboWidget(int x, int y, int w, int h, int item_height);
    int handle(int event) override;

    // Replaces the list's entries, taken as they are (no menu markup).
    void set_entries(const std::vector<std::string>& entries);
    // The height of one entry of the open list.
    int item_height();

private:
    void drop_down();

    int item_height_;
    std::vector<std::string> labels_;
    std::vector<Fl_Menu_Item> items_;
};

// The dialog window: Enter as above, Esc does nothing, and Tab runs round from the last
// control to the first (and Shift+Tab back), which FLTK's groups leave to the window.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h) : Fl_Double_Window(w, h) {}

    void add_to_tab_order(Fl_Widget* widget) { tab_order_.push_back(widget); }
    Fl_Widget* first_in_tab_order() const {
        return tab_order_.empty() ? nullptr : tab_order_.front();
    }

    int handle(int event) override;

private:
    int wrap_focus(bool backwards);

    std::vector<Fl_Widget*> tab_order_;
};

} // namespace kelpa::ui::fltk
