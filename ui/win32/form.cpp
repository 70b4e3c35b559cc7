#include "ui/close_request.h"
#include "ui/win32/backend.h"
#include "ui/win32/system_function.h"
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
    // ClearType, as Windows draws by default: smooth at every size, where standard smoothing
    // leaves small text without grey levels and a bold face then barely darker than regular.
    font.lfQuality = CLEARTYPE_QUALITY;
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

// The dialog face: the TrueType twin of MS Sans Serif that every Windows since 2000 has,
// with the bitmap face's metrics (the layout's texts fit as designed) but drawn crisp at any
// size, and bold. Wine, which lacks it, takes the metric sans face fontconfig offers.
constexpr wchar_t dialog_face[] = L"Microsoft Sans Serif";

} // namespace

int dpi_for_window(HWND window) {
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto call = system_function<GetDpiForWindow>(L"user32.dll", "GetDpiForWindow");
    return call != nullptr ? static_cast<int>(call(window)) : 0;
}

int dpi_for_monitor(HWND window) {
    // shcore.dll is not loaded by itself; Windows before 8.1 has no such library at all.
    static const UniqueLibrary shcore{
        LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)};
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto call =
        shcore ? system_function<GetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor") : nullptr;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (call == nullptr || monitor == nullptr) {
        return 0;
    }
    constexpr int effective_dpi = 0; // MDT_EFFECTIVE_DPI: the scale the user chose
    UINT x = 0;
    UINT y = 0;
    return SUCCEEDED(call(monitor, effective_dpi, &x, &y)) ? static_cast<int>(y) : 0;
}

int system_dpi() {
    const WindowDC screen(nullptr);
    return screen.get() != nullptr ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
}

int window_dpi(HWND window) {
    for (const auto step : {dpi_for_window, dpi_for_monitor}) {
        if (const int dpi = step(window); dpi > 0) {
            return dpi;
        }
    }
    const int dpi = system_dpi();
    return dpi > 0 ? dpi : standard_dpi;
}

ToolkitForm::ToolkitForm(ToolkitApplication& application, const FormSpec& layout)
    : application_(application), layout_(layout), dpi_(standard_dpi) {
    // Made at the layout's size first: the window's monitor, and with it the scale, is
    // known once the window exists.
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
        dpi_ = window_dpi(window());
        build();
    } catch (...) {
        // The destructor will not run: nothing of a half-built form may stay behind.
        tear_down();
        throw;
    }
    // Only a complete form is known to the application (message boxes belong to it).
    application_.add_form(this);
}

void ToolkitForm::build() {
    const FormPlan plan = plan_form(layout_, dpi_);
    fit_frame(plan);
    load_icons(plan);
    set_font(font_for(plan.font));
    int id = 100;
    for (const PlannedControl& control : plan.controls) {
        add_control(control, id++);
    }
}

void ToolkitForm::fit_frame(const FormPlan& plan) {
    // The frame may come out other than computed: make the client area exact.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RECT client;
        GetClientRect(window(), &client);
        if (client.right == plan.client_width && client.bottom == plan.client_height) {
            return;
        }
        RECT outer;
        GetWindowRect(window(), &outer);
        SetWindowPos(window(), nullptr, 0, 0,
                     outer.right - outer.left + plan.client_width - client.right,
                     outer.bottom - outer.top + plan.client_height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void ToolkitForm::load_icons(const FormPlan& plan) {
    // The picture made for the scaled size; the old icons go once the window has the new.
    UniqueIcon big = load_program_icon(scale(32, plan.dpi));
    UniqueIcon small = load_program_icon(scale(16, plan.dpi));
    SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    big_icon_ = std::move(big);
    small_icon_ = std::move(small);
    icon_size_ = scale(32, plan.dpi);
}

void ToolkitForm::lay_out_again(int dpi) {
    dpi_ = dpi;
    const FormPlan plan = plan_form(layout_, dpi_);
    load_icons(plan);
    set_font(font_for(plan.font));
    // widgets_ follows the plan.
    for (std::size_t i = 0; i < widgets_.size() && i < plan.controls.size(); ++i) {
        Widget& widget = *widgets_[i];
        widget.move_to(plan.controls[i]);
        widget.set_font(font_for(plan.controls[i].font));
        widget.fit(plan.controls[i]);
    }
    fit_frame(plan);
    RedrawWindow(window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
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
    controls_.clear();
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
    controls_.push_back(dynamic_cast<Control*>(widget.get()));
    widgets_.push_back(std::move(widget));
}

HFONT ToolkitForm::font_for(const Font& key) {
    auto found = fonts_.find(key);
    if (found != fonts_.end()) {
        return found->second.get();
    }
    UniqueFont font = create_font(key, dialog_face);
    if (key.fixed_pitch && font && !is_fixed_pitch(font.get())) {
        // The dialog face has no fixed-pitch form here: take the system's typewriter face.
        font = create_font(key, L"Courier New");
    }
    if (!font) {
        throw std::runtime_error("Cannot create the window's font.");
    }
    return fonts_.emplace(key, std::move(font)).first->second.get();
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
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: laid out for it, in the rectangle that the
        // system suggests (it keeps the window where the user put it).
        const RECT suggested = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window(), nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        lay_out_again(HIWORD(wparam) != 0 ? HIWORD(wparam) : LOWORD(wparam));
        return 0;
    }
    default:
        return Widget::message(msg, wparam, lparam);
    }
}

} // namespace kelpa::ui::win32
