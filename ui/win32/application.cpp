/*
 * Runs the Win32 side of the program: it registers the window classes, creates forms, pumps
 * messages, shows message boxes and supplies the program's icon. The constructor registers the
 * classes first, since forms and panes are created from them. The list of registered forms is the
 * shared state: it decides which messages the dialog manager sees, and its first entry owns the
 * message boxes. The message loop runs for as long as the main form is shown.
 */
#include "resources/icon.h"
#include "ui/win32/backend.h"
#include "ui/win32/wide_text.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelpa::ui {

std::unique_ptr<Application> Application::create() {
    return std::make_unique<win32::ToolkitApplication>();
}

// Needs no form and no application object's state, so it can report a failure that came before
// either was complete.
void Application::show_startup_error(const std::exception& error, std::string_view title) noexcept {
    try {
        const std::wstring text = win32::widen(error.what());
        const std::wstring caption = win32::widen(title);
        MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                    MB_OK | MB_ICONSTOP | MB_TASKMODAL | MB_SETFOREGROUND);
    } catch (...) {
        // Out of memory for the text: there is nothing left to show it with.
    }
}

} // namespace kelpa::ui

namespace kelpa::ui::win32 {
namespace {

// Both classes share one window procedure, which finds the widget behind a window. A class that
// already exists is accepted, so a second application object in the same process can start.
void register_class(const wchar_t* name, UINT style) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = style;
    window_class.lpfnWndProc = &Widget::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Win32 takes a system colour index plus one in place of a brush handle.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = name;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("Cannot register a window class.");
    }
}

// The compiled-in picture drawn for `size` pixels (or the largest below it, at the top left)
// as an icon with its alpha.
UniqueIcon draw_program_icon(int size) {
    const resources::IconPicture picture = resources::icon_picture(size);
    void* bits = nullptr;
    const UniqueBitmap colour = create_canvas(nullptr, size, size, &bits);
    if (!colour || bits == nullptr) {
        return nullptr;
    }
    // The mask's rows are padded to 16 bits; a set bit is transparent.
    const int mask_row = (size + 15) / 16 * 2;
    // Every pixel starts transparent. At size 20 a row takes (20 + 15) / 16 * 2 = 4 bytes, so the
    // mask has 80.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(mask_row * size), 0xFF);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::fill_n(pixels, size * size, 0u);
    // A picture smaller than the icon leaves the right and bottom transparent; a larger one is
    // cropped, so neither array is overrun.
    const int side = std::min(size, picture.size);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // 0xAARRGGBB is the byte order blue, green, red, alpha of a 32-bit DIB.
            const std::uint32_t pixel =
                picture.pixels[static_cast<std::size_t>(y * picture.size + x)];
            pixels[y * size + x] = pixel;
            // Any alpha above zero makes the mask opaque here. The leftmost pixel is the highest
            // bit: x = 10 clears 0x20 in the row's second byte.
            if ((pixel >> 24) != 0) {
                mask[static_cast<std::size_t>(y * mask_row + x / 8)] &=
                    static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
            }
        }
    }
    UniqueBitmap mask_bitmap(CreateBitmap(size, size, 1, 1, mask.data()));
    if (!mask_bitmap) {
        return nullptr;
    }
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmMask = mask_bitmap.get();
    icon.hbmColor = colour.get();
    return UniqueIcon(CreateIconIndirect(&icon)); // copies both bitmaps
}

} // namespace

UniqueIcon load_program_icon(int size) {
    HANDLE loaded =
        LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    if (loaded != nullptr) {
        // Loaded without LR_SHARED, so the icon has to be destroyed by its holder.
        return UniqueIcon(static_cast<HICON>(loaded));
    }
    return draw_program_icon(size);
}

ToolkitApplication::ToolkitApplication() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    register_class(form_class, CS_DBLCLKS);
    // Panes repaint fully when resized, because their etched edges follow the size and old ones
    // would otherwise stay behind.
    register_class(pane_class, CS_HREDRAW | CS_VREDRAW);
}

ToolkitApplication::~ToolkitApplication() = default;

std::unique_ptr<Form> ToolkitApplication::create_form(const FormSpec& layout) {
    // The form keeps a reference to this application, which must therefore outlive it.
    return std::make_unique<ToolkitForm>(*this, layout);
}

HWND ToolkitApplication::owner_window() const {
    return forms_.empty() ? nullptr : forms_.front()->window();
}

void ToolkitApplication::remove_form(ToolkitForm* form) {
    // The order of the others is kept, so if the main window leaves, the next form becomes the
    // owner of message boxes.
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
}

void ToolkitApplication::deliver(MSG& message) {
    // Messages are usually addressed to a control, while the list holds top-level windows, hence
    // the climb to the root. Thread messages have no window and go straight to dispatch.
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    const bool ours =
        root != nullptr && std::any_of(forms_.begin(), forms_.end(),
                                       [&](ToolkitForm* f) { return f->window() == root; });
    // The dialog manager gives Tab, Enter and Esc their dialog meaning.
    if (ours && IsDialogMessageW(root, &message) != FALSE) {
        // IsDialogMessageW has already translated and dispatched what it accepts; going on would
        // deliver the message twice.
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void ToolkitApplication::run(Form& main_form) {
    // Throws std::bad_cast for a form of another backend, before anything is shown.
    auto& form = dynamic_cast<ToolkitForm&>(main_form);
    form.show();
    MSG message;
    // Tested again after each message, so the form object must still exist when a handler that
    // closes it returns.
    while (form.is_shown()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has taken WM_QUIT off the queue, so it is posted again with the same
            // exit code.
            PostQuitMessage(static_cast<int>(message.wParam)); // for whoever runs next
            break;
        }
        // On failure the message holds nothing to deliver.
        if (got == -1) {
            break;
        }
        deliver(message);
    }
}

void ToolkitApplication::show_message_box(const MessageRequest& request) {
    UINT flags = request.buttons == MessageButtons::ok_cancel ? MB_OKCANCEL : MB_OK;
    if (request.icon == MessageIcon::stop) {
        flags |= MB_ICONSTOP;
    }
    // An owner placement without any registered form falls back to the ownerless case below.
    HWND owner = request.placement == MessagePlacement::owner ? owner_window() : nullptr;
    if (owner != nullptr) {
        flags |= MB_APPLMODAL;
    } else {
        // No owner: the box is centred on the screen and keeps the whole program waiting.
        flags |= MB_TASKMODAL | MB_SETFOREGROUND;
    }
    const std::wstring text = widen(request.text);
    const std::wstring caption = widen(request.caption);
    // Blocks until the box is closed, but pumps messages meanwhile, so window procedures can still
    // run during this call.
    MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

} // namespace kelpa::ui::win32
