#!/usr/bin/env python3
"""Draws the program's icon. Without arguments it writes the image files that are kept with
the source: resources/kelpa.ico for the Windows resource file and PNG files
(resources/icons/kelpa-N.png) for the Linux desktop's hicolor theme. With `--source FILE` it
writes the picture at every size as C++ to FILE instead: the build makes the code's copy of the
icon that way, so that it is never kept as generated source. With `--images FOLDER` it writes
the image files there, for a test to compare with those kept.

The picture is 32 x 32 pixels in the classic 16-colour VGA palette: a computer monitor,
a system unit beside it and a compact disc in front. Index 0 is transparent. For screens of
more or fewer pixels per inch it is also drawn at 16, 20, 24, 40, 48 and 64 pixels, so that
the window and its picture never stretch an image: the .ico holds the 32-pixel picture in
16 colours and every other size in 32-bit colour with alpha, and beside them a 256-pixel
picture for Explorer's large views, PNG-compressed as Windows stores that size.
Run it from anywhere; without arguments it writes next to itself in ../resources.
"""

import math
import pathlib
import struct
import sys
import zlib

SIZE = 32
SIZES = (16, 20, 24, 32, 40, 48, 64)
# The .ico also holds the 256-pixel picture that Explorer's large views show, compressed as
# PNG as Windows stores that size; the program itself never draws it.
LARGE = 256

# The classic 16-colour VGA palette, as 0xRRGGBB.
PALETTE = [
    0x000000,  # 0 black (transparent in the picture)
    0x0000AA,  # 1 blue
    0x00AA00,  # 2 green
    0x00AAAA,  # 3 cyan
    0xAA0000,  # 4 red
    0xAA00AA,  # 5 magenta
    0xAA5500,  # 6 brown
    0xAAAAAA,  # 7 light grey
    0x555555,  # 8 dark grey
    0x5555FF,  # 9 light blue
    0x55FF55,  # 10 light green
    0x55FFFF,  # 11 light cyan
    0xFF5555,  # 12 light red
    0xFF55FF,  # 13 light magenta
    0xFFFF55,  # 14 yellow
    0xFFFFFF,  # 15 white
]

CLEAR, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARK, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.pixels[y][x] = colour

    def fill(self, left, top, right, bottom, colour):
        """Fills the rectangle with both corners included."""
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                self.put(x, y, colour)

    def box(self, left, top, right, bottom, face, light, shadow):
        """A raised box: face colour inside, light top-left edge, shadow bottom-right edge."""
        self.fill(left, top, right, bottom, face)
        for x in range(left, right + 1):
            self.put(x, top, light)
            self.put(x, bottom, shadow)
        for y in range(top, bottom + 1):
            self.put(left, y, light)
            self.put(right, y, shadow)


def draw():
    c = Canvas()

    # System unit: a tower standing behind the monitor's right side.
    c.box(19, 3, 30, 29, GREY, WHITE, DARK)
    c.fill(21, 6, 28, 7, DARK)  # optical drive bay
    c.fill(21, 6, 27, 6, GREY)
    c.fill(21, 10, 28, 11, DARK)  # floppy drive
    c.fill(22, 11, 23, 11, GREY)  # floppy slot's door
    c.put(27, 14, LGREEN)  # power light
    c.put(28, 14, LRED)  # disk light
    c.fill(21, 17, 28, 17, DARK)  # grille
    c.fill(21, 19, 28, 19, DARK)
    c.fill(21, 21, 28, 21, DARK)

    # Monitor: a light grey case with a blue screen, on a small stand.
    c.box(1, 1, 20, 17, GREY, WHITE, DARK)
    c.fill(3, 3, 18, 14, DARK)  # bezel shadow
    c.fill(4, 4, 18, 14, BLUE)  # screen
    c.fill(4, 4, 18, 4, LBLUE)
    c.fill(4, 4, 4, 14, LBLUE)
    for i, x in enumerate(range(6, 14)):  # a line of text on the screen
        c.put(x, 7, LCYAN if i % 3 != 2 else BLUE)
    c.fill(6, 9, 11, 9, LCYAN)
    c.fill(6, 11, 9, 11, WHITE)
    c.put(10, 11, WHITE)  # cursor
    c.put(17, 16, LGREEN)  # monitor power light
    c.fill(8, 18, 13, 18, DARK)  # neck
    c.box(5, 19, 16, 20, GREY, WHITE, DARK)  # foot

    # Compact disc in front, lower left: silver with a rainbow sheen and a hole.
    cx, cy, radius = 8.5, 23.5, 8.0
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x + 0.5 - (cx + 0.5), y + 0.5 - (cy + 0.5)
            d = math.hypot(dx, dy)
            if d > radius:
                continue
            if d <= 1.6:
                colour = CLEAR  # the hole
            elif d <= 2.8:
                colour = DARK  # clamping ring
            elif d > radius - 1.0:
                colour = DARK  # rim
            else:
                angle = math.degrees(math.atan2(dy, dx)) % 360
                if 200 <= angle < 230:
                    colour = LCYAN
                elif 230 <= angle < 250:
                    colour = LMAGENTA
                elif 250 <= angle < 265:
                    colour = YELLOW
                elif 20 <= angle < 45:
                    colour = LCYAN
                elif 45 <= angle < 60:
                    colour = LMAGENTA
                elif d < 4.2:
                    colour = GREY
                else:
                    colour = WHITE
            c.put(x, y, colour)
    return c.pixels


def classic_image(pixels):
    """The 32 x 32 picture as an icon image: 4 bits per pixel, with its AND mask."""
    xor_row = SIZE // 2  # two pixels a byte; 16 bytes is already a multiple of 4
    and_row = 4  # 32 bits, a multiple of 4 bytes
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         (xor_row + and_row) * SIZE, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0)
                       for rgb in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom-up
        for x in range(0, SIZE, 2):
            xor.append((row[x] << 4) | row[x + 1])
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] == CLEAR else 0)
        mask += bits.to_bytes(4, "big")
    return header + palette + bytes(xor) + bytes(mask), 4, 16


def rgba_image(rows):
    """RGBA rows as an icon image: 32 bits per pixel (BGRA) with alpha, and an AND mask
    that is set where the picture is fully transparent (for systems that ignore alpha)."""
    size = len(rows)
    and_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         (size * 4 + and_row) * size, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        bits = 0
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
            bits = (bits << 1) | (1 if a == 0 else 0)
        bits <<= and_row * 8 - size
        mask += bits.to_bytes(and_row, "big")
    return header + bytes(colour) + bytes(mask), 32, 0


def ico_bytes(pixels):
    """An ICO with the picture at every size: 32 pixels in 16 colours, 256 pixels as PNG, the
    others RGBA."""
    images = []
    for size in SIZES:
        data, bits, colours = classic_image(pixels) if size == SIZE else rgba_image(
            scaled(pixels, size))
        images.append((size, data, bits, colours))
    images.append((LARGE, png_bytes(scaled(pixels, LARGE)), 32, 0))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data, bits, colours in images:
        side = size % 256  # 0 stands for 256 pixels
        entries += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data, _, _ in images)


def scaled(pixels, size):
    """The picture as RGBA rows at `size` pixels: each target pixel averages the source
    area it covers (weighted by coverage, transparent parts count as transparent), so 16
    pixels keep the shapes and 48 pixels stay sharp where the grid allows; 32 pixels are the
    picture itself, 64 and 256 pixels each of its pixels repeated."""
    if size % SIZE == 0:
        # Whole multiples: each pixel repeated, which is what the averaging below gives too.
        times = size // SIZE
        return [[(0, 0, 0, 0) if index == CLEAR else
                 (PALETTE[index] >> 16, (PALETTE[index] >> 8) & 0xFF, PALETTE[index] & 0xFF, 255)
                 for index in row for _ in range(times)] for row in pixels for _ in range(times)]
    rows = []
    step = SIZE / size
    for ty in range(size):
        row = []
        for tx in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SIZE):
                wy = min(sy + 1, (ty + 1) * step) - max(sy, ty * step)
                if wy <= 0:
                    continue
                for sx in range(SIZE):
                    wx = min(sx + 1, (tx + 1) * step) - max(sx, tx * step)
                    if wx <= 0:
                        continue
                    weight = wx * wy / (step * step)
                    index = pixels[sy][sx]
                    if index == CLEAR:
                        continue
                    rgb = PALETTE[index]
                    total[0] += weight * (rgb >> 16)
                    total[1] += weight * ((rgb >> 8) & 0xFF)
                    total[2] += weight * (rgb & 0xFF)
                    total[3] += weight
            alpha = total[3]
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / alpha) for c in total[:3]) + (round(alpha * 255),))
        rows.append(row)
    return rows


def png_bytes(rows):
    """An RGBA PNG without ancillary chunks (so the bytes depend on the picture only)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    size = len(rows)
    raw = b"".join(b"\0" + bytes(value for pixel in row for value in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def picture_source(pixels):
    """Every size's picture as 0xAARRGGBB words, row by row, and the lookup by size."""
    out = []
    for size in SIZES:
        words = [f"0x{a:02X}{r:02X}{g:02X}{b:02X}u" for row in scaled(pixels, size)
                 for r, g, b, a in row]
        out.append(f"const std::uint32_t picture_{size}[{size * size}]{{")
        for i in range(0, len(words), 8):
            out.append("    " + ", ".join(words[i:i + 8]) + ",")
        out.append("};")
    return "\n".join(out) + "\n"


def icon_source(pixels):
    return (
        "// Made by scripts/make-icon.py at build time: edit the script, not this file.\n"
        '#include "resources/icon.h"\n'
        "\n"
        "namespace kelpa::resources {\n"
        "\n"
        "// clang-format off\n"
        "namespace {\n"
        "\n"
        + picture_source(pixels) +
        "\n"
        "} // namespace\n"
        "\n"
        "IconPicture icon_picture(int size) {\n"
        "    std::size_t chosen = 0;\n"
        "    for (std::size_t i = 0; i < icon_sizes.size(); ++i) {\n"
        "        if (icon_sizes[i] <= size) {\n"
        "            chosen = i;\n"
        "        }\n"
        "    }\n"
        "    static const std::uint32_t* const pictures[] = {"
        + ", ".join(f"picture_{size}" for size in SIZES) + "};\n"
        "    const int side = icon_sizes[chosen];\n"
        "    return {side, {pictures[chosen], static_cast<std::size_t>(side * side)}};\n"
        "}\n"
        "// clang-format on\n"
        "\n"
        "} // namespace kelpa::resources\n"
    )


def write_images(pixels, folder):
    """kelpa.ico and icons/kelpa-N.png in `folder`."""
    (folder / "kelpa.ico").write_bytes(ico_bytes(pixels))
    (folder / "icons").mkdir(exist_ok=True)
    for size in SIZES:
        (folder / "icons" / f"kelpa-{size}.png").write_bytes(png_bytes(scaled(pixels, size)))


def main():
    pixels = draw()
    arguments = sys.argv[1:]
    if len(arguments) == 2 and arguments[0] == "--source":
        # Bytes, not text: the same file whatever the locale's line ends and encoding.
        pathlib.Path(arguments[1]).write_bytes(icon_source(pixels).encode("utf-8"))
    elif len(arguments) == 2 and arguments[0] == "--images":
        write_images(pixels, pathlib.Path(arguments[1]))
    elif not arguments:
        write_images(pixels, pathlib.Path(__file__).resolve().parent.parent / "resources")
    else:
        sys.exit("usage: make-icon.py [--source FILE | --images FOLDER]")


if __name__ == "__main__":
    main()
