#include "ui/close_request.h"
#include "ui/win32/backend.h"
#include "ui/win32/wide_text.h"

#include <stdexcept>

namespace kelpa::ui::win32 {
namespace {

constexpr DWORD form_style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD form_ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

UniqueFont create_font(const Font& key, const wchar_t* face) {
    LOGFONTW font{};
    font.lfHeight = -key.height; // character height, without the internal leading
    font.lfWeight = key.bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily =
        static_cast<BYTE>(key.fixed_pitch ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_DONTCARE);
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return UniqueFont(CreateFontIndirectW(&font));
}

bool is_fixed_pitch(HFONT font) {
    WindowDC dc(nullptr);
    Selection selected(dc.get(), font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    // The flag's name is the wrong way round: set means variable pitch.
    return (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0;
}

} // namespace

ToolkitForm::ToolkitForm(ToolkitApplication& application, const FormSpec& layout)
    : Windowed(layout.name), application_(application), big_icon_(load_program_icon(32)),
      small_icon_(load_program_icon(16)) {
    RECT frame{0, 0, layout.client_width, layout.client_height};
    AdjustWindowRectEx(&frame, form_style, FALSE, form_ex_style);
    const std::wstring caption = widen(layout.caption);
    CreateWindowExW(form_ex_style, form_class, caption.c_str(), form_style, CW_USEDEFAULT,
                    CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                    nullptr, GetModuleHandleW(nullptr), static_cast<Widget*>(this));
    if (window() == nullptr) {
        throw std::runtime_error("Cannot create the window " + std::string(layout.name) + ".");
    }
    attach(window());
    try {
        build(layout);
    } catch (...) {
        // The destructor will not run: nothing of a half-built form may stay behind.
        tear_down();
        throw;
    }
    // Only a complete form is known to the application (message boxes belong to it).
    application_.add_form(this);
}

void ToolkitForm::build(const FormSpec& layout) {
    // The frame may come out other than computed: make the client area exact.
    RECT client;
    GetClientRect(window(), &client);
    if (client.right != layout.client_width || client.bottom != layout.client_height) {
        RECT outer;
        GetWindowRect(window(), &outer);
        SetWindowPos(window(), nullptr, 0, 0,
                     outer.right - outer.left + layout.client_width - client.right,
                     outer.bottom - outer.top + layout.client_height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
    const FormPlan plan = plan_form(layout);
    set_font(font_for(plan.font));
    int id = 100;
    for (const PlannedControl& control : plan.controls) {
        add_control(control, id++);
    }
}

ToolkitForm::~ToolkitForm() {
    application_.remove_form(this);
    tear_down();
}

void ToolkitForm::tear_down() noexcept {
    detach();
    for (const auto& widget : widgets_) {
        widget->detach();
    }
    while (!widgets_.empty()) {
        widgets_.pop_back();
    }
    window_.reset();
}

void ToolkitForm::add_control(const PlannedControl& control, int id) {
    // The plan lists parents first, and widgets_ follows the plan.
    const Widget& parent = control.parent < 0 ? *this : *widgets_[control.parent];
    std::unique_ptr<Widget> widget = make_control(*this, control, parent.window(), id);
    if (control.row->kind == Kind::button && (control.row->style & default_button) != 0) {
        default_button_ = widget->window();
    }
    controls_.emplace(std::string(control.row->name), dynamic_cast<Control*>(widget.get()));
    widgets_.push_back(std::move(widget));
}

HFONT ToolkitForm::font_for(const Font& key) {
    auto found = fonts_.find(key);
    if (found != fonts_.end()) {
        return found->second.get();
    }
    UniqueFont font = create_font(key, L"MS Sans Serif");
    if (key.fixed_pitch && font && !is_fixed_pitch(font.get())) {
        // The dialog face has no fixed-pitch form here: take the system's typewriter face.
        font = create_font(key, L"Courier New");
    }
    if (!font) {
        throw std::runtime_error("Cannot create the window's font.");
    }
    return fonts_.emplace(key, std::move(font)).first->second.get();
}

Bounds ToolkitForm::bounds() const {
    POINT origin{0, 0};
    ClientToScreen(window(), &origin);
    const Bounds client = client_bounds();
    return {origin.x, origin.y, client.width, client.height};
}

Bounds ToolkitForm::client_bounds() const {
    RECT client;
    GetClientRect(window(), &client);
    return {0, 0, client.right, client.bottom};
}

void ToolkitForm::close() {
    SendMessageW(window(), WM_CLOSE, 0, 0);
}

void ToolkitForm::show() {
    RECT outer;
    GetWindowRect(window(), &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    SetWindowPos(window(), HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE);
    ShowWindow(window(), SW_SHOW);
    SetForegroundWindow(window());
    UpdateWindow(window());
    if (!IsChild(window(), GetFocus())) {
        restore_focus();
    }
}

bool ToolkitForm::is_shown() const {
    return IsWindowVisible(window()) != FALSE;
}

Control* ToolkitForm::find(std::string_view name) {
    auto found = controls_.find(name);
    return found != controls_.end() ? found->second : nullptr;
}

void ToolkitForm::press_key(Key key) {
    UINT code = VK_SPACE;
    switch (key) {
    case Key::enter:
        code = VK_RETURN;
        break;
    case Key::escape:
        code = VK_ESCAPE;
        break;
    case Key::tab:
        code = VK_TAB;
        break;
    case Key::space:
        break;
    }
    HWND focus = GetFocus();
    HWND target = focus != nullptr && IsChild(window(), focus) ? focus : window();
    const auto scan = static_cast<LPARAM>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC)) << 16;
    // Through the message queue, as the keyboard's messages come: the key goes down (the
    // dialog manager or the control takes it, and its character follows), then up.
    PostMessageW(target, WM_KEYDOWN, code, scan | 1);
    application_.process_events();
    PostMessageW(target, WM_KEYUP, code, scan | 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31));
    application_.process_events();
}

void ToolkitForm::focus_first() {
    HWND first = GetNextDlgTabItem(window(), nullptr, FALSE);
    if (first == nullptr) {
        return;
    }
    SetFocus(first);
    // As the dialog manager does on entering an edit: its whole text is selected.
    if ((SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
        SendMessageW(first, EM_SETSEL, 0, -1);
    }
}

void ToolkitForm::restore_focus() {
    if (last_focus_ != nullptr && IsWindow(last_focus_) && IsChild(window(), last_focus_)) {
        SetFocus(last_focus_);
    } else {
        focus_first();
    }
}

LRESULT ToolkitForm::message(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_COMMAND:
        // Enter and Esc come from the dialog manager as IDOK and IDCANCEL; IDOK names
        // the default button (see DM_GETDEFID) and is routed to it. Esc does nothing.
        if (!route_command(wparam, lparam) && LOWORD(wparam) == IDOK &&
            default_button_ != nullptr) {
            route_command(MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(default_button_));
        }
        return 0;
    case DM_GETDEFID:
        return default_button_ != nullptr ? MAKELRESULT(IDOK, DC_HASDEFID) : 0;
    case WM_CLOSE:
        if (close_allowed(application_, close_handler_)) {
            ShowWindow(window(), SW_HIDE);
        }
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(window(), focus)) {
                last_focus_ = focus;
            }
        } else if (HIWORD(wparam) == 0) { // not minimised
            restore_focus();
        }
        return 0;
    case WM_SETFOCUS:
        restore_focus();
        return 0;
    default:
        return Widget::message(msg, wparam, lparam);
    }
}

} // namespace kelpa::ui::win32
