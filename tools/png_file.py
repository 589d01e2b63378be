"""A small PNG reader, standard library only.

Shared by the asset script's checks (tools/make_assets.sh) and the end-to-end
tests, so that both judge a picture file by the same decoding: no image library
stands between them and the bytes. Reads every non-interlaced PNG (all colour
types and bit depths) into 8-bit samples; 16-bit samples keep their high byte.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass

SIGNATURE = b"\x89PNG\r\n\x1a\n"


@dataclass
class Png:
    """A decoded PNG: 8-bit RGB samples plus the alpha the file itself carries."""

    width: int
    height: int
    depth: int
    colour_type: int
    chunks: list[str]        # the chunk types in file order, up to IEND
    rgb: bytes               # 3 bytes a pixel
    alpha: bytes | None      # 1 byte a pixel, when the file has alpha or a transparency chunk
    grey: bytes              # 1 byte a pixel: the grey value (grey files) or the red channel

    def rgb_row(self, y: int) -> bytes:
        return self.rgb[y * self.width * 3:(y + 1) * self.width * 3]


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw: bytes, height: int, stride: int, bpp: int) -> bytearray:
    out = bytearray(height * stride)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        if pos >= len(raw):
            raise ValueError("PNG image data truncated")
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if len(line) != stride:
            raise ValueError("PNG image data truncated")
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], up_left)) & 0xFF
        elif kind != 0:
            raise ValueError(f"bad PNG filter type {kind}")
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def read_png(path: str) -> Png:
    """Decodes a non-interlaced PNG file; raises ValueError on anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != SIGNATURE:
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, palette, trns, ihdr, kinds = 8, [], None, None, None, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        kinds.append(kind.decode("latin-1"))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if ihdr is None:
        raise ValueError(f"{path}: no IHDR")
    width, height, depth, colour_type, _comp, _filter, interlace = ihdr
    if interlace:
        raise ValueError(f"{path}: interlaced PNGs are not read here")
    if colour_type not in (0, 2, 3, 4, 6) or depth not in (1, 2, 4, 8, 16):
        raise ValueError(f"{path}: colour type {colour_type} at depth {depth}")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bits = channels * depth
    stride = (width * bits + 7) // 8
    pixels = _unfilter(zlib.decompress(b"".join(idat)), height, stride, max(1, bits // 8))

    def samples(row: bytes) -> list[int]:
        if depth == 8:
            return list(row[:width * channels])
        if depth == 16:
            return list(row[0:width * channels * 2:2])
        per_byte = 8 // depth
        mask = (1 << depth) - 1
        return [(row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask
                for i in range(width * channels)]

    rgb, alpha, grey = bytearray(), bytearray(), bytearray()
    scale = {1: 255, 2: 85, 4: 17, 8: 1, 16: 1}[depth]
    trns_value = None
    if trns is not None and colour_type == 0:
        trns_value = struct.unpack(">H", trns[:2])[0]
    if trns is not None and colour_type == 2:
        trns_value = struct.unpack(">HHH", trns[:6])
    for y in range(height):
        row = samples(pixels[y * stride:(y + 1) * stride])
        for x in range(width):
            s = row[x * channels:(x + 1) * channels]
            if colour_type == 3:
                i = s[0]
                r, g, b = palette[3 * i:3 * i + 3]
                a = trns[i] if trns is not None and i < len(trns) else 255
            elif colour_type in (0, 4):
                r = g = b = s[0] * scale
                a = s[1] * scale if colour_type == 4 else 255
            else:
                r, g, b = s[0] * scale, s[1] * scale, s[2] * scale
                a = s[3] * scale if colour_type == 6 else 255
                if trns_value is not None and depth == 8 and tuple(s[:3]) == trns_value:
                    a = 0
            rgb += bytes((r, g, b))
            alpha.append(a)
            grey.append(r)
    has_alpha = colour_type in (4, 6) or trns is not None
    return Png(width, height, depth, colour_type, kinds, bytes(rgb),
               bytes(alpha) if has_alpha else None, bytes(grey))
