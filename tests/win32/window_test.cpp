// What the Win32 window is made of: frame, icon, fonts, the dialog manager's default button.
#include "resources/layout.h"
#include "tests/ui_probe/ink.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"
#include "ui/win32/backend.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::ui {
namespace {

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override { form_ = application().create_form(resources::setup_window_layout()); }
    void TearDown() override { form_.reset(); }

    HWND window(std::string_view name) {
        Control* control = name == "window" ? form_.get() : find(*form_, name);
        auto* widget = dynamic_cast<win32::Widget*>(control);
        return widget != nullptr ? widget->window() : nullptr;
    }

    LOGFONTW font(std::string_view name) {
        LOGFONTW font{};
        auto* handle = reinterpret_cast<HFONT>(SendMessageW(window(name), WM_GETFONT, 0, 0));
        EXPECT_NE(handle, nullptr) << name;
        GetObjectW(handle, sizeof font, &font);
        return font;
    }

    std::unique_ptr<Form> form_;
};

TEST_F(Win32Window, FixedDialogFrameWithoutTitleBarButtons) {
    HWND form = window("window");
    const auto style = static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    EXPECT_NE(ex_style & WS_EX_DLGMODALFRAME, 0u);
    EXPECT_NE(SendMessageW(form, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(form, WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(Win32Window, ShownCentredOnTheScreen) {
    probe(*form_).show();
    probe(application()).process_events();
    RECT outer;
    GetWindowRect(window("window"), &outer);
    EXPECT_LE(std::abs((outer.left + outer.right) - GetSystemMetrics(SM_CXSCREEN)), 1);
    EXPECT_LE(std::abs((outer.top + outer.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1);
}

TEST_F(Win32Window, FontsFollowTheLayout) {
    struct Case {
        const char* control;
        LONG height;
        bool bold;
    };
    // 0 in the layout inherits the parent's font: nick_prompt and nick_field get the form's.
    for (const Case& c : {Case{"nick_prompt", -11, false}, Case{"nick_field", -11, false},
                          Case{"heading", -12, true}, Case{"address_hint", -11, false},
                          Case{"next_button", -11, false}}) {
        SCOPED_TRACE(c.control);
        const LOGFONTW logical = font(c.control);
        EXPECT_EQ(logical.lfHeight, c.height);
        EXPECT_EQ(logical.lfWeight >= FW_BOLD, c.bold);
        if (c.control != std::string_view("address_hint")) {
            // The scalable dialog face, which has a real bold.
            EXPECT_EQ(std::wstring(logical.lfFaceName), L"Microsoft Sans Serif");
        }
    }

    // The fixed-pitch label really draws with a fixed-pitch face.
    HWND label = window("address_hint");
    HDC dc = GetDC(label);
    HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    EXPECT_EQ(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0); // clear means fixed
}

// A picture of `width` x `height` pixels, 0x00RRGGBB each.
using Picture = std::vector<std::uint32_t>;

// What the screen shows in a window's client area.
Picture capture(HWND window, int width, int height) {
    void* bits = nullptr;
    const win32::UniqueBitmap canvas = win32::create_canvas(nullptr, width, height, &bits);
    const win32::MemoryDC memory(nullptr);
    const win32::Selection selected(memory.get(), canvas.get());
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const win32::WindowDC screen(nullptr);
    BitBlt(memory.get(), 0, 0, width, height, screen.get(), origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    return {pixels, pixels + width * height};
}

// The heading as the screen shows it is bold: asking for the bold face is not enough, the
// label must paint with it and Wine (or Windows) must draw a bold that shows. Measured against
// the regular label of the same window, not against this engine's own bold, which an engine
// that cannot draw one draws as faint as its regular text.
TEST_F(Win32Window, HeadingIsDrawnBold) {
    probe(*form_).show();
    probe(application()).process_events();
    const auto ink_per_character = [&](std::string_view name) {
        HWND label = window(name);
        UpdateWindow(label);
        RECT client;
        GetClientRect(label, &client);
        return ink(capture(label, client.right, client.bottom)) /
               static_cast<double>(visible_characters(find(*form_, name)->text()));
    };
    const double heading = ink_per_character("heading");
    const double regular = ink_per_character("nick_prompt");
    ASSERT_GT(regular, 0) << "nick_prompt shows no text";
    std::printf("the heading leaves %.2f times nick_prompt's ink per character\n",
                heading / regular);
    EXPECT_GE(heading / regular, least_bold_ink_ratio)
        << "heading " << heading << ", nick_prompt " << regular << " per character";
}

// The address list draws its entries itself (it is owner-drawn, so that they take the
// layout's height): an open list shows each entry's text on the list's background.
TEST_F(Win32Window, OpenListShowsItsEntries) {
    get<ComboBox>(*form_, "address_field").add_item("192.168.0.5");
    probe(*form_).show();
    probe(application()).process_events();
    HWND box = window("address_field");
    SendMessageW(box, CB_SHOWDROPDOWN, TRUE, 0);
    probe(application()).process_events();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_NE(GetComboBoxInfo(box, &info), FALSE);
    UpdateWindow(info.hwndList);
    RECT entry{};
    SendMessageW(info.hwndList, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&entry));
    EXPECT_EQ(entry.bottom - entry.top, 13);
    const Picture shown = capture(info.hwndList, entry.right, entry.bottom);
    SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);

    const COLORREF window_colour = GetSysColor(COLOR_WINDOW);
    const std::uint32_t background =
        GetRValue(window_colour) << 16 | GetGValue(window_colour) << 8 | GetBValue(window_colour);
    const auto plain = std::count_if(shown.begin(), shown.end(), [&](std::uint32_t pixel) {
        return (pixel & 0xFFFFFF) == background;
    });
    EXPECT_GT(plain, static_cast<long>(shown.size()) / 2) << "the entry's background";
    EXPECT_GT(static_cast<long>(shown.size()) - plain, 20) << "the entry's text";
}

TEST_F(Win32Window, DefaultButtonIsTheDialogManagersOk) {
    HWND form = window("window");
    const LRESULT id = SendMessageW(form, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(id), DC_HASDEFID);
    EXPECT_EQ(LOWORD(id), IDOK);
    HWND button = window("next_button");
    EXPECT_EQ(GetDlgCtrlID(button), IDOK);
    EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
}

// Windows names a field for assistive technology after the static text just before it in the
// window order: each input's prompt stands there (the Tab order is the layout's, tested with
// the keyboard on both builds).
TEST_F(Win32Window, EachInputFollowsItsLabelInTheWindowOrder) {
    struct Case {
        const char* input;
        const wchar_t* label;
    };
    for (const Case& c : {
             Case{"nick_field", L"Введите ваш ник (одно слово без пробелов)"},
             Case{"address_field", L"Выберите ip-адрес вашего компьютера из списка адресов, "
                                   L"найденных автоматически:"},
         }) {
        SCOPED_TRACE(c.input);
        HWND before = GetWindow(window(c.input), GW_HWNDPREV);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(SendMessageW(before, WM_GETDLGCODE, 0, 0) & DLGC_STATIC, DLGC_STATIC);
        EXPECT_NE(GetWindowLongW(before, GWL_STYLE) & SS_NOPREFIX, 0);
        std::wstring text(256, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(before, text.data(), static_cast<int>(text.size()))));
        EXPECT_TRUE(text == c.label);
    }
}

TEST_F(Win32Window, PanelsLetTheDialogManagerThrough) {
    for (const char* panel : {"outer_panel", "heading_panel", "questions_panel"}) {
        SCOPED_TRACE(panel);
        EXPECT_NE(GetWindowLongW(window(panel), GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0);
        EXPECT_EQ(GetWindowLongW(window(panel), GWL_STYLE) & WS_TABSTOP, 0);
    }
}

// Refuses, while it lives, the creation of every window of one class on this thread: the
// system's own hook for window creation makes CreateWindowEx fail as it would for real.
class RefusedWindowClass {
public:
    explicit RefusedWindowClass(const wchar_t* name) {
        refused_ = name;
        hook_ = SetWindowsHookExW(WH_CBT, &refuse, nullptr, GetCurrentThreadId());
    }
    ~RefusedWindowClass() {
        UnhookWindowsHookEx(hook_);
        refused_ = nullptr;
    }
    RefusedWindowClass(const RefusedWindowClass&) = delete;
    RefusedWindowClass& operator=(const RefusedWindowClass&) = delete;
    bool active() const { return hook_ != nullptr; }

private:
    static LRESULT CALLBACK refuse(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND && refused_ != nullptr) {
            const wchar_t* name = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs->lpszClass;
            if (!IS_INTRESOURCE(name)) {
                // Common controls 6 name their classes with a version: "6.0.2600.2982!Static".
                const wchar_t* bang = std::wcsrchr(name, L'!');
                if (lstrcmpiW(bang != nullptr ? bang + 1 : name, refused_) == 0) {
                    return 1;
                }
            }
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    static inline const wchar_t* refused_ = nullptr;
    HHOOK hook_ = nullptr;
};

TEST(Win32FormBuilding, AFormThatFailsHalfWayLeavesNothingBehind) {
    auto& app = dynamic_cast<win32::ToolkitApplication&>(application());
    {
        // The address field comes late in the layout: most controls exist when it fails.
        const RefusedWindowClass refused(L"COMBOBOX");
        ASSERT_TRUE(refused.active());
        try {
            app.create_form(resources::setup_window_layout());
            ADD_FAILURE() << "the form was built without its address field";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Cannot create the control address_field.");
        }
    }
    // No window of the half-built form is left, and message boxes belong to no window.
    EXPECT_EQ(FindWindowW(win32::form_class, nullptr), nullptr);
    EXPECT_EQ(app.owner_window(), nullptr);

    const auto form = app.create_form(resources::setup_window_layout());
    EXPECT_EQ(app.owner_window(), dynamic_cast<win32::Widget&>(*form).window());
}

} // namespace
} // namespace kelpa::ui
