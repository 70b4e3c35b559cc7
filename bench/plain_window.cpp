// The setup window as a plain FLTK program would draw it, straight from the layout table:
// the same window, faces, texts and picture, with FLTK's stock widgets and nothing else (no
// control layer, no settings, no scaling). What the start-up benchmark measures the program
// against.
#include "resources/icon.h"
#include "resources/layout.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using kelpa::ui::ControlSpec;
using kelpa::ui::Kind;

// FL_FREE_FONT is the first index that FLTK leaves to programs, so these three slots replace no
// built-in face. They name nothing until main() registers a face for each, which has to come
// before anything is drawn with them.
constexpr Fl_Font sans = FL_FREE_FONT;
constexpr Fl_Font sans_bold = FL_FREE_FONT + 1;
constexpr Fl_Font mono = FL_FREE_FONT + 2;

// Where a control's parent lies in the window, and its font height.
struct Parent {
    // Window coordinates, not offsets from the enclosing panel, so nested panels add up with one
    // addition per control.
    int x = 0;
    int y = 0;
    int font_height = 0;
};

// Lists IPv4 addresses in the system's own order, loopback and duplicates included; a failed query
// gives an empty list.
std::vector<std::string> interface_addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can come without an address, so the null test has to precede the read of
        // its family.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      text, sizeof text);
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace

int main() {
    const kelpa::ui::FormSpec& form = kelpa::resources::setup_window_layout();
    // The first character of an FLTK face name is its style: a space for regular, B for bold.
    Fl::set_font(sans, " Liberation Sans");
    Fl::set_font(sans_bold, "BLiberation Sans");
    Fl::set_font(mono, " Liberation Mono");

    // The picture as RGBA bytes.
    const kelpa::resources::IconPicture picture =
        kelpa::resources::icon_picture(kelpa::resources::icon_size);
    std::vector<unsigned char> rgba;
    for (const std::uint32_t argb : picture.pixels) {
        // Shifts make the byte order independent of the machine: 0x80FF4020 becomes FF 40 20 80,
        // with alpha moved from first to last.
        rgba.insert(rgba.end(),
                    {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                     static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 24)});
    }
    // The image refers to these bytes without copying them, so rgba must stay alive and unchanged
    // while the window can draw.
    Fl_RGB_Image image(rgba.data(), picture.size, picture.size, 4);
    const std::vector<std::string> addresses = interface_addresses();

    // Constructing the window makes it the current group: widgets created from here to end()
    // become its children, and it deletes them.
    Fl_Double_Window window(form.client_width, form.client_height);
    window.copy_label(std::string(form.caption).c_str());
    // Seeded with the form itself. Only panels add entries, so a panel must come before its
    // controls in the table; an unknown parent name would yield a zero corner and a zero font
    // height.
    std::map<std::string_view, Parent> parents{{form.name, {0, 0, form.font_height}}};
    for (const ControlSpec& control : form.controls) {
        const Parent parent = parents[control.parent];
        // A control at left 5 in a panel at left 10 lands at 15.
        const int x = parent.x + control.bounds.left;
        const int y = parent.y + control.bounds.top;
        const int w = control.bounds.width;
        const int h = control.bounds.height;
        // A height of 0 means the parent's; a panel records its resolved size, so the inheritance
        // reaches through nested panels.
        const int size = control.font_height != 0 ? control.font_height : parent.font_height;
        const bool bold = (control.style & kelpa::ui::bold) != 0;
        // Fixed pitch wins over bold, as no bold monospaced face is registered.
        const Fl_Font font = (control.style & kelpa::ui::fixed_pitch) != 0 ? mono
                             : bold                                        ? sans_bold
                                                                           : sans;
        const char* text = control.text.data(); // the table's texts end in a null
        // Each kind must set this, since the label calls after the switch dereference it.
        Fl_Widget* widget = nullptr;
        switch (control.kind) {
        case Kind::panel: {
            // A panel's children go into the window itself, placed by its corner.
            parents[control.name] = {x, y, size};
            // Siblings are drawn in creation order, so the panel's filled box lies beneath the
            // controls that follow it.
            widget = new Fl_Box(FL_THIN_DOWN_BOX, x, y, w, h, nullptr);
            break;
        }
        case Kind::image:
            widget = new Fl_Box(x, y, w, h);
            widget->image(image);
            widget->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
            break;
        case Kind::label:
            widget = new Fl_Box(x, y, w, h, text);
            widget->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT | FL_ALIGN_CLIP |
                          ((control.style & kelpa::ui::word_wrap) != 0 ? FL_ALIGN_WRAP : 0));
            break;
        case Kind::edit: {
            // The text font is separate from the label font set after the switch, which would not
            // affect what is typed.
            auto* input = new Fl_Input(x, y, w, h);
            input->textfont(font);
            input->textsize(size);
            widget = input;
            break;
        }
        case Kind::combo_box: {
            auto* combo = new Fl_Input_Choice(x, y, w, h);
            combo->textfont(font);
            combo->textsize(size);
            for (const std::string& address : addresses) {
                combo->add(address.c_str());
            }
            // Entry 0 exists only if an address was found; otherwise the field stays empty.
            if (!addresses.empty()) {
                combo->value(0);
            }
            widget = combo;
            break;
        }
        case Kind::check_box: {
            auto* check = new Fl_Check_Button(x, y, w, h, text);
            check->value(1);
            widget = check;
            break;
        }
        case Kind::button:
            widget = new Fl_Return_Button(x, y, w, h, text);
            break;
        case Kind::bevel:
            widget = new Fl_Box(FL_THIN_DOWN_BOX, x, y, w, h, nullptr);
            break;
        }
        widget->labelfont(font);
        widget->labelsize(size);
    }
    window.end();
    window.show();
    return Fl::run();
}
