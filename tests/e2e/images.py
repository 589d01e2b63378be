"""Pictures for the end-to-end tests: RGB images, screenshots, PNG files.

Everything here is plain Python (standard library only) so that the tests
compare pixels without any image library standing between them and the
screen: screenshots come from `xwd` (the X server's own dump format), PNG
files are decoded by the reader the asset script checks its pictures with
(tools/png_file.py), and the expected look of a picture drawn over black is
computed here from the picture's own pixels and the loader's alpha rules.
"""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_file import Png, read_png  # noqa: E402  (shared with tools/make_assets.sh)

BLACK = (0, 0, 0)


@dataclass
class Image:
    """An 8-bit RGB image, rows top to bottom, 3 bytes a pixel."""

    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def row(self, x: int, y: int, w: int) -> bytes:
        i = (y * self.width + x) * 3
        return self.rgb[i:i + w * 3]

    def crop(self, x: int, y: int, w: int, h: int) -> "Image":
        if x < 0 or y < 0 or x + w > self.width or y + h > self.height:
            raise ValueError(f"crop {w}x{h}+{x}+{y} outside a {self.width}x{self.height} image")
        return Image(w, h, b"".join(self.row(x, y + r, w) for r in range(h)))

    def save_png(self, path: str) -> None:
        write_png(path, self)


def write_png(path: str, image: Image) -> None:
    """Writes an 8-bit RGB PNG (used to keep screenshots of failed checks)."""
    stride = image.width * 3
    raw = b"".join(b"\x00" + image.rgb[r * stride:(r + 1) * stride] for r in range(image.height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


# --- screenshots -------------------------------------------------------------

def parse_xwd(data: bytes) -> Image:
    """Decodes an `xwd` dump of a 24/32-bit TrueColor screen into RGB."""
    if len(data) < 100:
        raise ValueError("xwd dump too short")
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, _pixmap_format, _depth, width, height, _xoffset, byte_order,
     _bitmap_unit, _bit_order, _bitmap_pad, bits_per_pixel, bytes_per_line, _visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _colormap_entries, ncolors) = fields[:20]
    if version != 7:
        raise ValueError(f"xwd version {version}, expected 7")
    if bits_per_pixel not in (24, 32) or (red_mask, green_mask, blue_mask) != (0xFF0000, 0xFF00,
                                                                              0xFF):
        raise ValueError(f"unsupported xwd pixel layout: {bits_per_pixel} bpp, masks "
                         f"{red_mask:x}/{green_mask:x}/{blue_mask:x}")
    size = bits_per_pixel // 8
    start = header_size + ncolors * 12
    if start + height * bytes_per_line > len(data):
        raise ValueError("xwd dump truncated")
    packed = b"".join(data[start + r * bytes_per_line:start + r * bytes_per_line + width * size]
                      for r in range(height))
    # Byte order 0 (LSBFirst) stores a pixel as B, G, R (, X).
    if byte_order == 0:
        r_off, g_off, b_off = 2, 1, 0
    else:
        r_off, g_off, b_off = size - 3, size - 2, size - 1
    rgb = bytearray(width * height * 3)
    rgb[0::3] = packed[r_off::size]
    rgb[1::3] = packed[g_off::size]
    rgb[2::3] = packed[b_off::size]
    return Image(width, height, bytes(rgb))


def grab_screen(display: str) -> Image:
    """The whole root window of `display`, exactly as the X server holds it."""
    env = dict(os.environ, DISPLAY=display)
    out = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20).stdout
    return parse_xwd(out)


# --- the look of a loaded picture --------------------------------------------

def companion_path(path: str) -> str:
    """"画像/グー.png" -> "画像/グー_a.png"."""
    stem, ext = os.path.splitext(path)
    return f"{stem}_a{ext}"


def picture_alpha(path: str, png: Png) -> bytes:
    """The alpha the game's loader gives a picture file: the "_a" companion's
    grey level when one exists, else the file's own alpha when it is RGBA or
    palette/RGB with a transparency chunk, else the black colour key."""
    mask_path = companion_path(path)
    if os.path.exists(mask_path):
        mask = read_png(mask_path)
        if (mask.width, mask.height) != (png.width, png.height):
            raise ValueError(f"{mask_path}: size differs from {path}")
        return mask.grey
    if png.alpha is not None and png.colour_type in (2, 3, 6):
        return png.alpha
    rgb = png.rgb
    return bytes(0 if rgb[3 * i:3 * i + 3] == b"\0\0\0" else 255
                 for i in range(png.width * png.height))


def over_black(path: str) -> Image:
    """The picture file drawn with its alpha over a black background."""
    png = read_png(path)
    alpha = picture_alpha(path, png)
    out = bytearray(png.width * png.height * 3)
    rgb = png.rgb
    for i, a in enumerate(alpha):
        if a == 255:
            out[3 * i:3 * i + 3] = rgb[3 * i:3 * i + 3]
        elif a:
            out[3 * i] = (rgb[3 * i] * a + 127) // 255
            out[3 * i + 1] = (rgb[3 * i + 1] * a + 127) // 255
            out[3 * i + 2] = (rgb[3 * i + 2] * a + 127) // 255
    return Image(png.width, png.height, bytes(out))


# --- comparisons -------------------------------------------------------------

def max_difference(screen: Image, x: int, y: int, expected: Image) -> int:
    """The largest channel difference between `expected` and the screen region
    whose top-left corner is (x, y); 0 means an exact match. Rows that match
    exactly are skipped quickly."""
    worst = 0
    for r in range(expected.height):
        got = screen.row(x, y + r, expected.width)
        want = expected.row(0, r, expected.width)
        if got != want:
            worst = max(worst, max(abs(a - b) for a, b in zip(got, want)))
    return worst


def same_region(screen: Image, a: tuple[int, int], b: tuple[int, int], w: int, h: int) -> bool:
    """True when the w x h regions at corners a and b hold the same pixels."""
    return all(screen.row(a[0], a[1] + r, w) == screen.row(b[0], b[1] + r, w) for r in range(h))


def lit_mask(screen: Image, x: int, y: int, w: int, h: int) -> list[bytes]:
    """One row of 0/1 bytes per screen row: 1 where the pixel is not black."""
    rows = []
    for r in range(h):
        row = screen.row(x, y + r, w)
        rows.append(bytes(1 if row[3 * i:3 * i + 3] != b"\0\0\0" else 0 for i in range(w)))
    return rows


def colours_in(screen: Image, x: int, y: int, w: int, h: int) -> set[tuple[int, int, int]]:
    seen = set()
    for r in range(h):
        row = screen.row(x, y + r, w)
        seen.update(zip(row[0::3], row[1::3], row[2::3]))
    return seen
