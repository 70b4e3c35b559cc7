// The scale tests' look at the screen with Win32: pixels copied from the screen, text
// measured by DrawText with the font the label has.
#include "tests/scale/screen_probe.h"
#include "tests/ui_probe/probe.h"
#include "ui/win32/backend.h"
#include "ui/win32/handles.h"
#include "ui/win32/wide_text.h"

#include <windows.h>

namespace kelpa::scale_test {
namespace {

// Null for a null control, and also for one whose dynamic type is not a Win32 widget.
HWND window_of(ui::Control* control) {
    auto* widget = dynamic_cast<ui::win32::Widget*>(control);
    return widget != nullptr ? widget->window() : nullptr;
}

} // namespace

Picture capture(ui::Form& form, const ui::Bounds& area) {
    Picture picture{area.width, area.height, {}};
    void* bits = nullptr;
    const ui::win32::UniqueBitmap canvas =
        ui::win32::create_canvas(nullptr, area.width, area.height, &bits);
    // On failure the picture keeps the requested size but has no pixels, so callers must check
    // `pixels` before indexing by width and height.
    if (!canvas || bits == nullptr) {
        return picture;
    }
    const ui::win32::MemoryDC memory(nullptr);
    const ui::win32::Selection selected(memory.get(), canvas.get());
    // `area` is relative to the client area, the copy to the screen: with the client origin at
    // (100, 50), an area at (10, 20) is read from (110, 70).
    POINT origin{area.left, area.top};
    ClientToScreen(window_of(&form), &origin);
    const ui::win32::WindowDC screen(nullptr);
    BitBlt(memory.get(), 0, 0, area.width, area.height, screen.get(), origin.x, origin.y, SRCCOPY);
    // GDI may batch calls, so the copy must be finished before `bits` is read directly.
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < area.width * area.height; ++i) {
        picture.pixels.push_back(pixels[i] & 0xFFFFFFu);
    }
    return picture;
}

// The `font` argument is ignored here: the label's window supplies the font.
Extent measure(ui::Form& form, std::string_view label, const ui::Font&, std::string_view text,
               int width) {
    HWND window = window_of(ui::find(form, label));
    const auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
    const ui::win32::WindowDC dc(window);
    const ui::win32::Selection selected(dc.get(), font);
    const std::wstring wide = ui::win32::widen(text);
    // `right` goes in as the wrapping width and comes back as the measured extent; DT_CALCRECT
    // draws nothing. At width 0 only the text's own line breaks start new lines.
    RECT needed{0, 0, width, 0};
    const UINT format =
        DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS | (width > 0 ? DT_WORDBREAK : 0u);
    DrawTextW(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &needed, format);
    return {needed.right - needed.left, needed.bottom - needed.top};
}

std::string_view toolkit() {
    return "Win32";
}

} // namespace kelpa::scale_test
