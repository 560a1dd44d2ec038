#!/usr/bin/env python3
"""Writes stored bitmap data and the red, green, blue, alpha pixels it must decode to, for the
font and bitmap server's decoder test. The pixels come from this script's own reading of each
display mode's stored layout; compressed data from make_mbm.py's run-length encoders.

For every case it writes CASE.stored (the data as a bitmap holds it) and CASE.rgba (width x
height pixels, four bytes each), and one line in cases.txt:
NAME WIDTH HEIGHT BPP COLOUR COMPRESSION MASK."""

import argparse
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_mbm  # noqa: E402


def pixel_rgba(mode, raw, row_at, x, mask, palette):
    """One pixel of a row starting at row_at in the decompressed data."""
    if mode == 1:
        word = struct.unpack_from("<I", raw, row_at + (x // 32) * 4)[0]
        on = (word >> (x % 32)) & 1
        v = 0xFF if on else 0
        return (v, v, v, v)
    if mode == 2:
        value = (raw[row_at + x // 4] >> (2 * (x % 4))) & 3
        g = value * 85
        return (g, g, g, (0xFF if value == 3 else 0) if mask else 0xFF)
    if mode == 4:
        g = raw[row_at + x]
        return (g, g, g, g if mask else 0xFF)
    if mode == 6:
        entry = palette[raw[row_at + x]]
        rgb = (entry & 0xFF, (entry >> 8) & 0xFF, (entry >> 16) & 0xFF)
        return rgb + (((0xFF if entry & 0xFFFFFF == 0xFFFFFF else 0) if mask else 0xFF),)
    if mode == 7:
        w = struct.unpack_from("<H", raw, row_at + 2 * x)[0]
        r5, g6, b5 = w >> 11, (w >> 5) & 0x3F, w & 0x1F
        rgb = ((r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2))
    elif mode == 8:
        b, g, r = raw[row_at + 3 * x: row_at + 3 * x + 3]
        rgb = (r, g, b)
    elif mode == 10:
        w = struct.unpack_from("<H", raw, row_at + 2 * x)[0]
        rgb = (((w >> 8) & 0xF) * 17, ((w >> 4) & 0xF) * 17, (w & 0xF) * 17)
    elif mode == 12:
        b, g, r, a = raw[row_at + 4 * x: row_at + 4 * x + 4]
        return (r, g, b, a)
    else:
        raise ValueError(mode)
    return rgb + (((0xFF if rgb == (0xFF, 0xFF, 0xFF) else 0) if mask else 0xFF),)


def mode_of(bpp, colour):
    return {(1, 0): 1, (2, 0): 2, (8, 0): 4, (8, 1): 6, (16, 1): 7, (24, 1): 8, (12, 1): 10, (32, 1): 12}[(bpp, colour)]


def expected(width, height, bpp, colour, compression, raw, mask, palette):
    mode = mode_of(bpp, colour)
    stride = make_mbm.byte_width(width, bpp)
    if compression == 5:
        # Three bytes per pixel, rows width x 3 bytes apart, read as 24-bit pixels.
        mode, stride = 8, width * 3
    if mode == 12 and stride == width * 4:
        # Whole rows at once: blue, green, red, alpha become red, green, blue, alpha.
        out = bytearray(len(raw))
        out[0::4], out[1::4], out[2::4], out[3::4] = raw[2::4], raw[1::4], raw[0::4], raw[3::4]
        return bytes(out)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(pixel_rgba(mode, raw, y * stride, x, mask, palette))
    return bytes(out)


CASES = [
    # name, width, height, bpp, colour, compression
    ("grey2", 37, 5, 1, 0, 0),
    ("grey4", 13, 4, 2, 0, 0),
    ("grey256", 9, 4, 8, 0, 0),
    ("grey256_rle", 33, 6, 8, 0, 1),
    ("colour256", 11, 3, 8, 1, 0),
    ("colour256_rle", 20, 5, 8, 1, 1),
    ("colour4k", 7, 4, 12, 1, 0),
    ("colour4k_rle", 21, 5, 12, 1, 2),
    ("colour64k", 9, 4, 16, 1, 0),
    ("colour64k_rle", 30, 7, 16, 1, 3),
    ("colour16m", 5, 3, 24, 1, 0),
    ("colour16m_rle", 29, 6, 24, 1, 4),
    ("colour16ma", 6, 3, 32, 1, 0),
    ("colour16ma_24", 17, 5, 32, 1, 5),
    ("colour16ma_rle", 25, 6, 32, 1, 6),
    # Stored data over 4 MiB takes the stream path.
    ("colour16ma_rle_large", 1040, 1024, 32, 1, 6),
    # Rows without padding, whose runs decode straight into pixels.
    ("grey256_rle_rows", 32, 5, 8, 0, 1),
    ("colour16m_rle_rows", 28, 4, 24, 1, 4),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="folder for the cases")
    parser.add_argument("--palette", required=True, help="the 256-colour palette: 256 little-endian words")
    args = parser.parse_args()
    with open(args.palette, "rb") as f:
        palette = struct.unpack("<256I", f.read(1024))
    os.makedirs(args.out, exist_ok=True)
    lines = []
    for seed, (name, width, height, bpp, colour, compression) in enumerate(CASES, 1):
        if compression == 5:
            raw = make_mbm.pattern(width * 3 * height, seed, 3)
            stored = make_mbm.rle_units(raw, 3)
        else:
            if name.endswith("large"):
                # Noise, so that runs do not shrink it below the stream path's threshold.
                raw = random.Random(seed).randbytes(make_mbm.byte_width(width, bpp) * height)
            else:
                raw = make_mbm.bitmap_raw(width, height, bpp, seed)
            if name.endswith("large"):
                # Noise has no runs: copies of 128 pixels, each after its count byte -128.
                stored = b"".join(b"\x80" + raw[i:i + 512] for i in range(0, len(raw), 512))
            else:
                stored = make_mbm.encode(raw, compression)
        with open(os.path.join(args.out, name + ".stored"), "wb") as f:
            f.write(stored)
        for mask in (0, 1):
            if name.endswith("large") and mask:
                continue
            with open(os.path.join(args.out, "%s.%d.rgba" % (name, mask)), "wb") as f:
                f.write(expected(width, height, bpp, colour, compression, raw, mask, palette))
            lines.append("%s %d %d %d %d %d %d" % (name, width, height, bpp, colour, compression, mask))
    with open(os.path.join(args.out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
