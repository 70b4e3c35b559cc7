// The probes on Win32: what a test reads of a control is what the system has of its window,
// and what it does goes through the window's own messages, as input and the dialog manager
// send them.
#include "tests/ui_probe/probe.h"
#include "ui/win32/backend.h"
#include "ui/win32/wide_text.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace kelpa::ui {
namespace {

win32::Widget& widget_of(Control& control) {
    auto* widget = dynamic_cast<win32::Widget*>(&control);
    if (widget == nullptr) {
        std::terminate(); // an object of another backend: a build fault
    }
    return *widget;
}

HWND window_of(Control& control) {
    return widget_of(control).window();
}

win32::ToolkitForm& form_of(Control& control) {
    auto* form = dynamic_cast<win32::ToolkitForm*>(&control);
    if (form == nullptr) {
        std::terminate();
    }
    return *form;
}

// The edit that takes the text of `window`: the window itself, or a combo box's field.
HWND edit_of(HWND window) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(window, &info) != FALSE && info.hwndItem != nullptr) {
        return info.hwndItem;
    }
    return window;
}

void deliver_waiting(win32::ToolkitApplication& application) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam)); // for whoever runs next
            break;
        }
        application.deliver(message);
    }
}

// The list's pixels as it draws itself into a canvas of ours (PrintWindow), so that no other
// window and no late copy to the screen can stand in for them.
ComboBoxProbe::ListImage draw_list(HWND list) {
    ComboBoxProbe::ListImage image;
    RECT area{};
    if (IsWindowVisible(list) == FALSE || GetWindowRect(list, &area) == FALSE) {
        return image;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    void* bits = nullptr;
    const win32::UniqueBitmap canvas = win32::create_canvas(nullptr, width, height, &bits);
    const win32::MemoryDC memory(nullptr);
    if (!canvas || bits == nullptr || memory.get() == nullptr) {
        return image;
    }
    const win32::Selection selected(memory.get(), canvas.get());
    if (PrintWindow(list, memory.get(), 0) == FALSE) {
        return image;
    }
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    image.bounds = {area.left, area.top, width, height};
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    for (std::uint32_t& pixel : image.pixels) {
        pixel &= 0xFFFFFF;
    }
    return image;
}

} // namespace

Form& ControlProbe::form() const {
    auto* form = dynamic_cast<win32::ToolkitForm*>(
        win32::Widget::from(GetAncestor(window_of(control()), GA_ROOT)));
    if (form == nullptr) {
        std::terminate(); // a control outside any form
    }
    return *form;
}

Control* ControlProbe::parent() const {
    HWND window = window_of(control());
    if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) {
        return nullptr;
    }
    return dynamic_cast<Control*>(win32::Widget::from(GetParent(window)));
}

const FormSpec& FormProbe::layout() const {
    return form_of(control()).layout();
}

Bounds ControlProbe::bounds() const {
    HWND window = window_of(control());
    if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        RECT client;
        GetClientRect(window, &client);
        return {origin.x, origin.y, client.right, client.bottom};
    }
    RECT rect;
    GetWindowRect(window, &rect);
    // Relative to the parent's client area.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void FieldProbe::user_input(std::string_view utf8) {
    // The edit's own paste path: replaces the selection, can be undone, reports the change.
    HWND edit = edit_of(window_of(control()));
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (utf8.empty() && start == end) {
        return; // nothing replaced by nothing: no change to report
    }
    const std::wstring text = win32::widen(utf8);
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

bool FieldProbe::has_focus() const {
    HWND window = window_of(control());
    HWND focus = GetFocus();
    return focus != nullptr && (focus == window || IsChild(window, focus));
}

std::vector<std::string> ComboBoxProbe::items() const {
    HWND combo = window_of(control());
    std::vector<std::string> result;
    const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto index = static_cast<WPARAM>(i);
        const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        const auto copied =
            SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
        result.push_back(win32::narrow(text));
    }
    return result;
}

int ComboBoxProbe::item_height() const {
    return static_cast<int>(SendMessageW(window_of(control()), CB_GETITEMHEIGHT, 0, 0));
}

ComboBoxProbe::ListImage ComboBoxProbe::capture_list() {
    HWND combo = window_of(control());
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    ListImage image;
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(combo, &info) != FALSE) {
        image = draw_list(info.hwndList);
    }
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    return image;
}

void CheckBoxProbe::set_checked(bool checked) {
    SendMessageW(window_of(control()), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ButtonProbe::click() {
    SendMessageW(window_of(control()), BM_CLICK, 0, 0);
}

bool ButtonProbe::is_default() const {
    // The dialog manager's default: the id its window names for Enter is this button's.
    HWND button = window_of(control());
    const auto answer = SendMessageW(GetAncestor(button, GA_ROOT), DM_GETDEFID, 0, 0);
    return HIWORD(answer) == DC_HASDEFID && LOWORD(answer) == GetDlgCtrlID(button);
}

void FormProbe::show() {
    form_of(control()).show();
}

bool FormProbe::is_shown() const {
    return form_of(control()).is_shown();
}

Bounds FormProbe::client_bounds() const {
    RECT client;
    GetClientRect(window_of(control()), &client);
    return {0, 0, client.right, client.bottom};
}

void FormProbe::press_key(Key key) {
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
    win32::ToolkitForm& form = form_of(control());
    HWND window = form.window();
    HWND focus = GetFocus();
    HWND target = focus != nullptr && IsChild(window, focus) ? focus : window;
    const auto scan = static_cast<LPARAM>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC)) << 16;
    // Through the message queue, as the keyboard's messages come: the key goes down (the
    // dialog manager or the control takes it, and its character follows), then up.
    PostMessageW(target, WM_KEYDOWN, code, scan | 1);
    deliver_waiting(form.application());
    PostMessageW(target, WM_KEYUP, code, scan | 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31));
    deliver_waiting(form.application());
}

void ApplicationProbe::process_events() {
    auto* application = dynamic_cast<win32::ToolkitApplication*>(application_);
    if (application == nullptr) {
        std::terminate();
    }
    deliver_waiting(*application);
}

} // namespace kelpa::ui
