// Fonts, colours, box types and the icon: the classic dialog look, drawn with FLTK.
#include "ui/fltk/backend.h"

#include "resources/icon.h"
#include "text/utf8.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <array>

namespace kelpa::ui::fltk {
namespace {

// FLTK's Xft backend reads the first character of a face name as its style: ' ' regular,
// 'B' bold.
constexpr Fl_Font sans = FL_FREE_FONT;
// The four faces take consecutive slots from FL_FREE_FONT on, so a new face needs the next free
// number.
constexpr Fl_Font sans_bold = FL_FREE_FONT + 1;
constexpr Fl_Font mono = FL_FREE_FONT + 2;
constexpr Fl_Font mono_bold = FL_FREE_FONT + 3;

// FLTK keeps the pointer it is given and does not copy the name, so these have to stay string
// literals or other static storage.
void register_fonts() {
    Fl::set_font(sans, " Liberation Sans");
    Fl::set_font(sans_bold, "BLiberation Sans");
    Fl::set_font(mono, " Liberation Mono");
    Fl::set_font(mono_bold, "BLiberation Mono");
}

// One 1-px frame: `top_left` along the top and left edges, `bottom_right` along the others.
void frame(int x, int y, int w, int h, Fl_Color top_left, Fl_Color bottom_right) {
    // The callers inset their inner frame by 2 px, so a box 2 px wide arrives here with w = 0;
    // without this test x + w - 1 would lie left of x.
    if (w <= 0 || h <= 0) {
        return;
    }
    fl_color(top_left);
    fl_xyline(x, y, x + w - 1);
    fl_yxline(x, y, y + h - 1);
    // Drawn second, this colour takes the top-right and bottom-left corner pixels, which both
    // pairs of lines share.
    fl_color(bottom_right);
    fl_xyline(x, y + h - 1, x + w - 1);
    fl_yxline(x + w - 1, y, y + h - 1);
}

void fill(int x, int y, int w, int h, Fl_Color c) {
    fl_color(c);
    fl_rectf(x, y, w, h);
}

void draw_panel(int x, int y, int w, int h, Fl_Color c) {
    fill(x, y, w, h, c);
    frame(x, y, w, h, shadow_colour(), highlight_colour());
    frame(x + 1, y + 1, w - 2, h - 2, highlight_colour(), shadow_colour());
}

void draw_bevel(int x, int y, int w, int h, Fl_Color c) {
    fill(x, y, w, h, c);
    fl_color(shadow_colour());
    fl_xyline(x, y, x + w - 1);
    // A box 1 px high has room for the shadow line only; the highlight would fall outside it.
    if (h > 1) {
        fl_color(highlight_colour());
        fl_xyline(x, y + 1, x + w - 1);
    }
}

void draw_sunken(int x, int y, int w, int h, Fl_Color c) {
    // The two frames cover the outer 2 px, so only the inside is filled: a 100 x 30 box gets a 96
    // x 26 fill at +2, +2.
    fill(x + 2, y + 2, w - 4, h - 4, c);
    frame(x, y, w, h, shadow_colour(), highlight_colour());
    frame(x + 1, y + 1, w - 2, h - 2, dark_shadow_colour(), face_colour());
}

void draw_raised(int x, int y, int w, int h, Fl_Color c) {
    fill(x + 2, y + 2, w - 4, h - 4, c);
    frame(x, y, w, h, highlight_colour(), dark_shadow_colour());
    frame(x + 1, y + 1, w - 2, h - 2, face_colour(), shadow_colour());
}

struct BoxTypes {
    BoxTypes() {
        // The last four numbers are the border's left and top offsets and its total width and
        // height; they must match what the drawing function paints.
        Fl::set_boxtype(panel, draw_panel, 2, 2, 4, 4);
        Fl::set_boxtype(bevel, draw_bevel, 0, 0, 0, 0);
        Fl::set_boxtype(FL_UP_BOX, draw_raised, 2, 2, 4, 4);
        Fl::set_boxtype(FL_DOWN_BOX, draw_sunken, 2, 2, 4, 4);
    }
    Fl_Boxtype panel = FL_FREE_BOXTYPE;
    Fl_Boxtype bevel = static_cast<Fl_Boxtype>(FL_FREE_BOXTYPE + 1);
};

// The static is built on the first call, so a box type is registered before panel_box or bevel_box
// hands it out, and only once.
const BoxTypes& box_types() {
    static const BoxTypes types;
    return types;
}

} // namespace

Fl_Font face(const Font& font) {
    if (font.fixed_pitch) {
        return font.bold ? mono_bold : mono;
    }
    return font.bold ? sans_bold : sans;
}

Fl_Color face_colour() {
    return fl_rgb_color(212, 208, 200);
}
Fl_Color shadow_colour() {
    return fl_rgb_color(128, 128, 128);
}
Fl_Color highlight_colour() {
    return fl_rgb_color(255, 255, 255);
}
Fl_Color dark_shadow_colour() {
    return fl_rgb_color(64, 64, 64);
}

Fl_Boxtype panel_box() {
    return box_types().panel;
}
Fl_Boxtype bevel_box() {
    return box_types().bevel;
}
void apply_look() {
    register_fonts();
    // Called for its side effect: the first call replaces the drawing of FL_UP_BOX and
    // FL_DOWN_BOX.
    box_types();
    // Same figures as face_colour; change both together, or the frames will no longer blend with
    // the background.
    Fl::background(212, 208, 200);
    Fl::background2(255, 255, 255);
    Fl::foreground(0, 0, 0);
    Fl::set_color(FL_SELECTION_COLOR, 10, 36, 106);
}

Fl_RGB_Image& icon_image() {
    struct Icon {
        Icon() {
            const auto& indices = resources::icon_indices();
            const auto& palette = resources::icon_palette();
            for (std::size_t i = 0; i < indices.size(); ++i) {
                const unsigned index = indices[i] & 15u;
                // A palette entry is packed as 0xRRGGBB: 0x0A246A becomes the bytes 10, 36, 106.
                const std::uint32_t rgb = palette[index];
                pixels[i * 4 + 0] = static_cast<unsigned char>(rgb >> 16);
                pixels[i * 4 + 1] = static_cast<unsigned char>(rgb >> 8);
                pixels[i * 4 + 2] = static_cast<unsigned char>(rgb);
                pixels[i * 4 + 3] = index == 0 ? 0 : 255;
            }
        }
        // The image refers to this buffer without copying it, so pixels is declared before image
        // and lives as long.
        std::array<unsigned char, resources::icon_size * resources::icon_size * 4> pixels{};
        Fl_RGB_Image image{pixels.data(), resources::icon_size, resources::icon_size, 4};
    };
    static Icon icon;
    return icon.image;
}

std::size_t characters_in(std::string_view utf8, std::size_t bytes) {
    // A byte count past the end is cut to the text's length, so the whole text is counted.
    return utf8_code_points(utf8.substr(0, std::min(bytes, utf8.size())));
}

std::size_t byte_offset(std::string_view utf8, std::size_t characters) {
    return utf8_offset(utf8, characters);
}

} // namespace kelpa::ui::fltk
