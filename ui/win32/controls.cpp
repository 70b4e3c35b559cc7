#include "ui/win32/backend.h"
#include "ui/win32/wide_text.h"

#include <commctrl.h>

#include <cstdint>
#include <stdexcept>

namespace kelpa::ui::win32 {
namespace {

HWND create_child(const wchar_t* window_class, DWORD style, DWORD ex_style,
                  const PlannedControl& control, HWND parent, int id, std::string_view text,
                  Widget* pane = nullptr, int height = -1) {
    const Bounds& at = control.bounds;
    HWND window = CreateWindowExW(
        ex_style, window_class, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, at.left, at.top,
        at.width, height < 0 ? at.height : height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), pane);
    if (window == nullptr) {
        throw std::runtime_error("Cannot create the control " + std::string(control.row->name) +
                                 ".");
    }
    return window;
}

// Caret and input of a single-line edit window (the edit itself, or a combo box's field).
std::size_t edit_caret(HWND edit) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring text = widen(window_text(edit));
    return characters_before(text, start);
}

void edit_set_caret(HWND edit, std::size_t position) {
    const std::wstring text = widen(window_text(edit));
    const auto units = static_cast<LPARAM>(units_for(text, position));
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(units), units);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

// How far drawing `text` really reaches to the right: some font engines (Wine's among
// them) draw a line a few pixels wider than they measure it, which would cut off the last
// character of a label sized to the measure. Draws into a scratch bitmap and looks.
int inked_width(HDC reference, const std::wstring& text, int measured, int height, UINT format) {
    const int width = measured + 32;
    if (height <= 0) {
        return measured;
    }
    void* bits = nullptr;
    const UniqueBitmap bitmap = create_canvas(reference, width, height, &bits);
    MemoryDC memory(reference);
    if (!bitmap || bits == nullptr || memory.get() == nullptr) {
        return measured;
    }
    Selection canvas(memory.get(), bitmap.get());
    Selection font(memory.get(), GetCurrentObject(reference, OBJ_FONT));
    PatBlt(memory.get(), 0, 0, width, height, WHITENESS);
    SetTextColor(memory.get(), RGB(0, 0, 0));
    SetBkMode(memory.get(), TRANSPARENT);
    RECT area{0, 0, width, height};
    DrawTextW(memory.get(), text.c_str(), static_cast<int>(text.size()), &area, format);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int x = width - 1; x >= measured; --x) {
        for (int y = 0; y < height; ++y) {
            if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) {
                return x + 1;
            }
        }
    }
    return measured;
}

// Panels, the icon picture and bevels: windows of our own class that paint themselves.
class Pane final : public Windowed<Control> {
public:
    Pane(ToolkitForm& form, const PlannedControl& control, HWND parent, int id)
        : form_(form), kind_(control.row->kind), text_(control.row->text) {
        // Panels pass dialog navigation on to the controls inside them.
        const DWORD ex_style = kind_ == Kind::panel ? WS_EX_CONTROLPARENT : 0;
        attach(create_child(pane_class, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, ex_style, control,
                            parent, id, "", this));
    }

    std::string text() const override { return text_; }
    void set_text(std::string_view utf8) override { text_ = utf8; }

    void paint(HDC dc, const RECT& client) override {
        RECT area = client;
        switch (kind_) {
        case Kind::panel:
            // Outer bevel lowered, inner raised.
            DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT);
            break;
        case Kind::bevel:
            // A lowered line: shadow above, highlight below.
            DrawEdge(dc, &area, EDGE_ETCHED, BF_TOP);
            break;
        case Kind::image:
            // The icon at its own size in the top-left corner, never stretched.
            DrawIconEx(dc, 0, 0, form_.icon(), form_.icon_size(), form_.icon_size(), 0, nullptr,
                       DI_NORMAL);
            break;
        default:
            break;
        }
    }

private:
    ToolkitForm& form_;
    Kind kind_;
    std::string text_;
};

// A label paints its text itself, with its own font, instead of leaving it to the system's
// static control, whose drawing (version, theme) is not ours to decide.
class StaticLabel final : public Windowed<Label> {
public:
    StaticLabel(const PlannedControl& control, HWND parent, int id) : style_(control.row->style) {
        // Never a mnemonic: the dialog manager reads a static's "&" as one unless told.
        attach(create_child(pane_class, SS_NOPREFIX, 0, control, parent, id, "", this));
    }

    // A static text to the dialog manager and to assistive technology, which names a field
    // after the static text just before it in the window order.
    LRESULT message(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_GETDLGCODE) {
            return DLGC_STATIC;
        }
        return Windowed::message(msg, wparam, lparam);
    }

    // Measured with its font.
    void start(const PlannedControl& control) override { set_text(control.row->text); }
    void fit(const PlannedControl&) override {
        if ((style_ & auto_size) != 0) {
            fit_text();
        }
        InvalidateRect(window(), nullptr, TRUE);
    }

    std::string text() const override { return text_; }

    void set_text(std::string_view utf8) override {
        text_ = utf8;
        SetWindowTextW(window(), widen(text_).c_str());
        if ((style_ & auto_size) != 0) {
            fit_text();
        }
        InvalidateRect(window(), nullptr, TRUE);
    }

    void paint(HDC dc, const RECT& client) override {
        const Selection font(dc, font_handle());
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkMode(dc, TRANSPARENT);
        const std::wstring text = widen(text_);
        RECT area = client;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, format());
    }

private:
    // A word-wrapping label breaks lines at its width as well as at "\n".
    UINT format() const {
        return DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS |
               ((style_ & word_wrap) != 0 ? DT_WORDBREAK : 0);
    }

    // Sizes the label to its text, as an auto-sized label does: the width follows the
    // longest line (or stays, when the label wraps) and the height the number of lines.
    void fit_text() {
        const bool wraps = (style_ & word_wrap) != 0;
        const std::wstring text = widen(text_.empty() ? std::string(" ") : text_);
        RECT current;
        GetClientRect(window(), &current);
        RECT needed{0, 0, wraps ? current.right : 0, 0};
        int width = current.right;
        {
            WindowDC dc(window());
            const Selection font(dc.get(), font_handle());
            DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &needed,
                      DT_CALCRECT | format());
            if (!wraps) {
                width = inked_width(dc.get(), text, needed.right - needed.left,
                                    needed.bottom - needed.top, format());
            }
        }
        SetWindowPos(window(), nullptr, 0, 0, width, needed.bottom - needed.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    unsigned style_;
    std::string text_;
};

class EditField final : public Windowed<Edit> {
public:
    EditField(ToolkitForm& form, const PlannedControl& control, HWND parent, int id) : form_(form) {
        attach(create_child(L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
                            control, parent, id, control.row->text));
        SendMessageW(window(), EM_SETLIMITTEXT, 0, 0); // no limit but the system's
    }

    void set_text(std::string_view utf8) override {
        // The edit reports the new text itself (EN_CHANGE), so the handler runs once;
        // the same text again is no change.
        if (text() != utf8) {
            SetWindowTextW(window(), widen(utf8).c_str());
        }
    }

    std::size_t caret() const override { return edit_caret(window()); }
    void set_caret(std::size_t position) override { edit_set_caret(window(), position); }

    void on_change(std::function<void()> handler) override { change_ = std::move(handler); }

    void command(WORD code) override {
        if (code == EN_CHANGE) {
            form_.application().guarded(change_);
        }
    }

private:
    ToolkitForm& form_;
    std::function<void()> change_;
};

class Combo final : public Windowed<ComboBox> {
public:
    Combo(const PlannedControl& control, HWND parent, int id) {
        // The list draws its own entries: only an owner-drawn list takes an entry height
        // (Wine refuses one for any other; Windows takes it).
        attach(create_child(L"COMBOBOX",
                            CBS_DROPDOWN | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_AUTOHSCROLL |
                                WS_VSCROLL | WS_TABSTOP,
                            0, control, parent, id, "", nullptr, with_list(control)));
        SendMessageW(window(), CB_LIMITTEXT, 0, 0);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (GetComboBoxInfo(window(), &info) != FALSE) {
            field_ = info.hwndItem;
        }
    }

    // The window's height takes in the open list's.
    void move_to(const PlannedControl& control) override {
        const Bounds& at = control.bounds;
        SetWindowPos(window(), nullptr, at.left, at.top, at.width, with_list(control),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // After the font: list entries as high as the layout says, and the closed box as high as
    // laid out. The box's height follows its field's; the field is set until the box fits
    // (Wine reports the field's height other than it takes it, so the value is kept here).
    void fit(const PlannedControl& control) override {
        const int height = control.bounds.height;
        if (control.item_height > 0) {
            SendMessageW(window(), CB_SETITEMHEIGHT, 0, control.item_height);
        }
        auto field = SendMessageW(window(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        for (int attempt = 0; attempt < 4; ++attempt) {
            RECT rect;
            GetWindowRect(window(), &rect);
            const int difference = height - (rect.bottom - rect.top);
            if (difference == 0 || field + difference <= 0) {
                break;
            }
            field += difference;
            SendMessageW(window(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
        }
    }

    void set_text(std::string_view utf8) override { SetWindowTextW(window(), widen(utf8).c_str()); }

    std::size_t caret() const override { return edit_caret(field()); }
    void set_caret(std::size_t position) override { edit_set_caret(field(), position); }

    void add_item(std::string_view utf8) override {
        const std::wstring item = widen(utf8);
        SendMessageW(window(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }

    void select_first() override {
        if (SendMessageW(window(), CB_GETCOUNT, 0, 0) > 0) {
            SendMessageW(window(), CB_SETCURSEL, 0, 0);
        }
    }

    // One entry of the open list: its text on the list's colours, or the selection's.
    void draw_item(const DRAWITEMSTRUCT& item) override {
        if (item.itemID == static_cast<UINT>(-1)) {
            return; // the field is an edit and draws itself
        }
        const bool selected = (item.itemState & ODS_SELECTED) != 0;
        RECT area = item.rcItem;
        FillRect(item.hDC, &area, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        const Selection font(item.hDC, font_handle());
        SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkMode(item.hDC, TRANSPARENT);
        const std::wstring text = entry(item.itemID);
        area.left += 2;
        DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if ((item.itemState & ODS_FOCUS) != 0) {
            DrawFocusRect(item.hDC, &item.rcItem);
        }
    }

private:
    // The height of the window with room for eight entries of the drop-down list below the
    // field.
    static int with_list(const PlannedControl& control) {
        const int entry = control.item_height > 0 ? control.item_height : control.bounds.height;
        return control.bounds.height + 8 * entry + 2;
    }

    HWND field() const { return field_ != nullptr ? field_ : window(); }

    // The text of list entry `index`; empty for one that does not exist.
    std::wstring entry(WPARAM index) const {
        const auto length = SendMessageW(window(), CB_GETLBTEXTLEN, index, 0);
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        const auto copied =
            SendMessageW(window(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
        return text;
    }

    HWND field_ = nullptr; // the edit inside the combo box, owned by it
};

class Tick final : public Windowed<CheckBox> {
public:
    Tick(const PlannedControl& control, HWND parent, int id) {
        attach(create_child(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, control, parent, id,
                            control.row->text));
        const bool on = (control.row->style & Style::checked) != 0;
        SendMessageW(window(), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    bool checked() const override {
        return SendMessageW(window(), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
};

class PushButton final : public Windowed<Button> {
public:
    PushButton(ToolkitForm& form, const PlannedControl& control, HWND parent, int id)
        : form_(form) {
        const bool is_default = (control.row->style & default_button) != 0;
        const DWORD kind = is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        // The default button has the dialog manager's id for Enter.
        attach(create_child(L"BUTTON", kind | WS_TABSTOP, 0, control, parent,
                            is_default ? IDOK : id, control.row->text));
    }

    void on_click(std::function<void()> handler) override { click_ = std::move(handler); }

    void command(WORD code) override {
        if (code == BN_CLICKED) {
            form_.application().guarded(click_);
        }
    }

private:
    ToolkitForm& form_;
    std::function<void()> click_;
};

} // namespace

std::unique_ptr<Widget> make_control(ToolkitForm& form, const PlannedControl& control, HWND parent,
                                     int id) {
    std::unique_ptr<Widget> widget = [&]() -> std::unique_ptr<Widget> {
        switch (control.row->kind) {
        case Kind::panel:
        case Kind::image:
        case Kind::bevel:
            return std::make_unique<Pane>(form, control, parent, id);
        case Kind::label:
            return std::make_unique<StaticLabel>(control, parent, id);
        case Kind::edit:
            return std::make_unique<EditField>(form, control, parent, id);
        case Kind::combo_box:
            return std::make_unique<Combo>(control, parent, id);
        case Kind::check_box:
            return std::make_unique<Tick>(control, parent, id);
        case Kind::button:
            return std::make_unique<PushButton>(form, control, parent, id);
        }
        throw std::logic_error("Unknown control kind.");
    }();
    widget->set_font(form.font_for(control.font));
    widget->start(control);
    return widget;
}

} // namespace kelpa::ui::win32
