// The Win32 backend of the control layer: raw Win32 controls through the wide API.
#pragma once

#include "ui/backend_application.h"
#include "ui/controls.h"
#include "ui/form_plan.h"
#include "ui/win32/handles.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::ui::win32 {

class ToolkitApplication;
class ToolkitForm;

// Names of our own window classes.
inline constexpr wchar_t form_class[] = L"KelpaForm";
inline constexpr wchar_t pane_class[] = L"KelpaPane";

// One window of a layout as the backend sees it: its handle, and the notifications
// that its parent passes on to it.
class Widget {
public:
    Widget() = default;
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    HWND window() const { return window_.get(); }
    HFONT font_handle() const { return font_handle_; }

    // The widget that `window` belongs to; nullptr for a window we did not make.
    static Widget* from(HWND window);

    // A WM_COMMAND notification that this control sent to its parent.
    virtual void command(WORD /*code*/) {}
    // What a control does once it has its font: a label takes its text (and size), a combo
    // box its heights.
    virtual void start(const PlannedControl& control) { fit(control); }
    // Takes the place and size of `control` (planned for the window's pixels per inch).
    virtual void move_to(const PlannedControl& control);
    // What a control does once it has a new font: a label sized to its text measures it
    // again, a combo box sets its heights again.
    virtual void fit(const PlannedControl& /*control*/) {}
    // A message for a window of our own classes (forms and panes).
    virtual LRESULT message(UINT msg, WPARAM wparam, LPARAM lparam);
    // Drawing of a pane after its background is filled.
    virtual void paint(HDC /*dc*/, const RECT& /*client*/) {}
    // Drawing of one entry of an owner-drawn list (WM_DRAWITEM, passed on by the parent).
    virtual void draw_item(const DRAWITEMSTRUCT& /*item*/) {}

    void set_font(HFONT font);

    // Unhooks the widget from its window, so that no message reaches it any more.
    void detach();

    // The window procedure of our own classes.
    static LRESULT CALLBACK procedure(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

protected:
    void attach(HWND window);
    // Passes a control's WM_COMMAND on to the widget that sent it.
    static bool route_command(WPARAM wparam, LPARAM lparam);

    UniqueWindow window_;

private:
    HFONT font_handle_ = nullptr;
};

// The members of its Control interface that every widget answers in the same way.
template <class Interface> class Windowed : public Interface, public Widget {
public:
    std::string text() const override;
    void set_text(std::string_view utf8) override;
};

// The window's text as UTF-8.
std::string window_text(HWND window);

class ToolkitApplication final : public BackendApplication {
public:
    ToolkitApplication();
    ~ToolkitApplication() override;

    void set_title(std::string_view utf8) override { title_ = utf8; }
    std::string title() const override { return title_; }
    std::unique_ptr<Form> create_form(const FormSpec& layout) override;
    void run(Form& main_form) override;

    // Forms register once they are complete and leave as they go.
    void add_form(ToolkitForm* form) { forms_.push_back(form); }
    void remove_form(ToolkitForm* form);
    // The window that message boxes belong to: the main window; nullptr while there is none.
    HWND owner_window() const;
    // Hands one queued message to the dialog manager of its window, or dispatches it.
    void deliver(MSG& message);

protected:
    void show_message_box(const MessageRequest& request) override;

private:
    std::string title_;
    std::vector<ToolkitForm*> forms_; // the first is the main window
};

class ToolkitForm final : public Windowed<Form> {
public:
    ToolkitForm(ToolkitApplication& application, const FormSpec& layout);
    ~ToolkitForm() override;

    void on_close(std::function<void(CloseAction&)> handler) override {
        close_handler_ = std::move(handler);
    }
    void close() override;
    // Shows the window centred on the screen, with the keyboard in it.
    void show();
    bool is_shown() const;
    std::span<Control* const> controls() const override { return controls_; }
    // The layout it was built from.
    const FormSpec& layout() const { return layout_; }

    LRESULT message(UINT msg, WPARAM wparam, LPARAM lparam) override;

    ToolkitApplication& application() { return application_; }
    // The program's icon as the picture shows it, and its side in pixels.
    HICON icon() const { return big_icon_.get(); }
    int icon_size() const { return icon_size_; }
    // The font for `font`; controls that ask for the same one share it.
    HFONT font_for(const Font& font);

private:
    // The frame, icons, font and controls of a form whose window exists.
    void build();
    void add_control(const PlannedControl& control, int id);
    // Makes the client area the plan's size, keeping the window's top-left corner.
    void fit_frame(const FormPlan& plan);
    // Icons for the plan's pixels per inch.
    void load_icons(const FormPlan& plan);
    // Lays the built window out again for `dpi` (it moved to a monitor of another scale).
    void lay_out_again(int dpi);
    // Destroys the windows, children before parents, with no message reaching a widget.
    void tear_down() noexcept;
    void focus_first();
    void restore_focus();

    ToolkitApplication& application_;
    const FormSpec& layout_;
    int dpi_;
    std::map<Font, UniqueFont> fonts_;
    UniqueIcon big_icon_;
    UniqueIcon small_icon_;
    int icon_size_ = 0;
    std::vector<std::unique_ptr<Widget>> widgets_; // parents before their children
    std::vector<Control*> controls_;               // widgets_ as the control layer sees them
    std::function<void(CloseAction&)> close_handler_;
    HWND default_button_ = nullptr;
    HWND last_focus_ = nullptr;
};

// The program's icon at `size` pixels: from the module's resources when it has them,
// otherwise drawn from the compiled-in picture (test programs have no resources).
UniqueIcon load_program_icon(int size);

// The pixels per inch that `window` is laid out for: the window's own where the system tells
// (GetDpiForWindow: Windows 10 1607 and later, and Wine), else its monitor's (GetDpiForMonitor:
// Windows 8.1 and later), else the system's (Windows 7 and 8, which have one for all).
int window_dpi(HWND window);
// Each step of that on its own: 0 where the system has no such call or it fails.
int dpi_for_window(HWND window);
int dpi_for_monitor(HWND window);
int system_dpi();

// One control of a layout, created as a child of `parent` with its planned font.
std::unique_ptr<Widget> make_control(ToolkitForm& form, const PlannedControl& control, HWND parent,
                                     int id);

} // namespace kelpa::ui::win32
