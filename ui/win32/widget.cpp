#include "ui/win32/backend.h"
#include "ui/win32/wide_text.h"

namespace kelpa::ui::win32 {
namespace {

constexpr wchar_t widget_property[] = L"KelpaWidget";

} // namespace

Widget* Widget::from(HWND window) {
    if (window == nullptr) {
        return nullptr;
    }
    return static_cast<Widget*>(GetPropW(window, widget_property));
}

void Widget::attach(HWND window) {
    if (window_.get() != window) {
        window_.reset(window);
    }
    if (window != nullptr) {
        SetPropW(window, widget_property, this);
    }
}

void Widget::detach() {
    if (window() != nullptr) {
        RemovePropW(window(), widget_property);
    }
}

void Widget::move_to(const PlannedControl& control) {
    const Bounds& at = control.bounds;
    SetWindowPos(window(), nullptr, at.left, at.top, at.width, at.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Widget::set_font(HFONT font) {
    font_handle_ = font;
    SendMessageW(window(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool Widget::route_command(WPARAM wparam, LPARAM lparam) {
    if (auto* sender = from(reinterpret_cast<HWND>(lparam))) {
        sender->command(HIWORD(wparam));
        return true;
    }
    return false;
}

LRESULT Widget::message(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_COMMAND:
        // Controls inside a panel notify the panel; each goes to its own widget.
        if (route_command(wparam, lparam)) {
            return 0;
        }
        break;
    case WM_DRAWITEM: {
        // An owner-drawn control asks its parent; it draws its entries itself.
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (auto* control = from(item.hwndItem)) {
            control->draw_item(item);
            return TRUE;
        }
        break;
    }
    case WM_SETFONT:
        // Our own windows keep their font as the system's controls do.
        font_handle_ = reinterpret_cast<HFONT>(wparam);
        if (LOWORD(lparam) != 0) {
            InvalidateRect(window(), nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_handle_);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window(), &ps);
        RECT client;
        GetClientRect(window(), &client);
        paint(dc, client);
        EndPaint(window(), &ps);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window(), msg, wparam, lparam);
}

LRESULT CALLBACK Widget::procedure(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        if (auto* widget = static_cast<Widget*>(create->lpCreateParams)) {
            SetPropW(window, widget_property, widget);
            // The handle is owned from here on, so that messages during creation
            // already see it.
            widget->window_.reset(window);
        }
    }
    Widget* widget = from(window);
    if (widget == nullptr || widget->window() != window) {
        return DefWindowProcW(window, msg, wparam, lparam);
    }
    if (msg == WM_NCDESTROY) {
        // The system has destroyed the window (with its parent): it is no longer ours.
        widget->detach();
        static_cast<void>(widget->window_.release());
        return DefWindowProcW(window, msg, wparam, lparam);
    }
    try {
        return widget->message(msg, wparam, lparam);
    } catch (...) {
        // Handlers run guarded; this only catches failures of the backend itself
        // (out of memory), which must not unwind through the system's code.
        return DefWindowProcW(window, msg, wparam, lparam);
    }
}

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return narrow(text);
}

template <class Interface> std::string Windowed<Interface>::text() const {
    return window_text(window());
}

template <class Interface> void Windowed<Interface>::set_text(std::string_view utf8) {
    SetWindowTextW(window(), widen(utf8).c_str());
}

template class Windowed<Control>;
template class Windowed<Edit>;
template class Windowed<ComboBox>;
template class Windowed<CheckBox>;
template class Windowed<Button>;
template class Windowed<Form>;

} // namespace kelpa::ui::win32
