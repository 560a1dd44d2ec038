#!/usr/bin/env python3
"""Writes the icon server's fixtures, from the file layouts and the bitmap layouts alone.

OUT_DIR/rsc/NAME.rsc are configuration files (old resource layout, resources 1 to 7):
    c16   colour depth 0 (16 bits per pixel), mask depth 0 (1 bit)
    c24   colour depth 1 (24 bits), mask depth 1 (8-bit grey)
    c32   colour depth 2 (32 bits without alpha), mask depth 1
    bad   resource 2 of two bytes, resource 3 of five bytes
OUT_DIR/icons.mif is an icon container of SVG entries: 0 a 24 x 24 document, 1 a 24 x 12 one,
2 one with a view box but no width or height, 3 one with a view box and a width and height of
100 %, 4 an entry whose length claims more than the file holds. OUT_DIR/svg/N.svg hold the SVG
texts of entries 0 to 3. OUT_DIR/costly.mif holds icons whose drawing would cost far more than
their bytes (the vector fixtures' hostile documents): 0 a turbulence of 10,000 octaves, 1 uses
that fan out to 248,832 paths, 2 a chain of 1,000 uses; and 3 entry 0 of icons.mif.
OUT_DIR/icons.mbm is a multi-bitmap file: 0 a 10 x 10 picture of 24-bit pixels, 1 a 10 x 10
picture of 32-bit pixels with alpha (127 and 128 among its values), 2 a header of
65,535 x 65,535 pixels with 16 bytes of data.
OUT_DIR/expect/bitmap.txt lists the bitmap cases, one a line:
    CONFIG INDEX WIDTH HEIGHT OUT_WIDTH OUT_HEIGHT COLOUR_BPP MASK_BPP NAME
and OUT_DIR/expect/NAME.colour and NAME.mask hold what every pixel of the two bitmaps must
be, little-endian 32-bit values in rows: the 16-bit word, the 24-bit value B | G << 8 | R << 16,
the 32-bit word, the mask bit or the mask byte. They come from this script's model: nearest
neighbour scaling, then the packing of each depth.
OUT_DIR/expect/vector.txt lists the vector cases:
    ENTRY WIDTH HEIGHT OUT_WIDTH OUT_HEIGHT NAME
with OUT_DIR/expect/NAME.rgba the picture rsvg-convert draws of svg/ENTRY.svg at the output
size (-w, -h), its PNG read by tests/support/svg_check.py.
"""

import argparse
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fbs"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "loader"))

from make_mbm import byte_width, mbm  # noqa: E402
from make_ui_resources import legacy_rsc  # noqa: E402
from make_icons import hostile_svgs  # noqa: E402
import svg_check  # noqa: E402

SVG_NS = "http://www.w3.org/2000/svg"


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def s32(v):
    return struct.pack("<i", v)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---------------------------------------------------------------------------
# Configuration resources.

CONFIGS = {
    # name: (colour depth, mask depth, colour mode, mask mode)
    "c16": (0, 0, 7, 1),
    "c24": (1, 1, 8, 4),
    "c32": (2, 1, 11, 4),
}
BPP = {7: 16, 8: 24, 11: 32, 1: 1, 4: 8}


def config_rsc(depth, mask):
    return legacy_rsc([b"\x2a\x01", u32(depth), u32(mask), u32(0), u32(2), u32(1), u32(0)])


# ---------------------------------------------------------------------------
# The icon container.

SVG_BODY = ('<rect x="2" y="2" width="12" height="8" fill="#c03020"/>'
            '<circle cx="16" cy="8" r="6" fill="#2060d0" fill-opacity="0.5"/>')
SVGS = [
    '<svg xmlns="%s" width="24" height="24" viewBox="0 0 24 24">%s'
    '<rect x="4" y="14" width="16" height="8" fill="#30a040"/></svg>' % (SVG_NS, SVG_BODY),
    '<svg xmlns="%s" width="24" height="12" viewBox="0 0 24 12">%s</svg>' % (SVG_NS, SVG_BODY),
    '<svg xmlns="%s" viewBox="0 0 24 24">%s'
    '<rect x="4" y="14" width="16" height="8" fill="#30a040"/></svg>' % (SVG_NS, SVG_BODY),
    '<svg xmlns="%s" width="100%%" height="100%%" viewBox="0 0 24 24">%s'
    '<rect x="4" y="14" width="16" height="8" fill="#30a040"/></svg>' % (SVG_NS, SVG_BODY),
]


def icon_entry(payload):
    header = bytearray(32)
    header[16:20] = u32(1)
    return bytes(header) + payload


def icon_container(entries, claimed_last):
    """Version 2: header, table, entries; the last entry's length is `claimed_last`."""
    table_offset = 16
    offset = table_offset + 8 * len(entries)
    table = b""
    body = b""
    for n, e in enumerate(entries):
        length = claimed_last if n == len(entries) - 1 else len(e)
        table += s32(offset + len(body)) + s32(length)
        body += e
    return b"TEST" + s32(2) + s32(table_offset) + s32(len(entries)) + table + body


# ---------------------------------------------------------------------------
# The multi-bitmap file and the model of the server's pixels.

def opaque_pixels():
    return [((x * 25) & 0xFF, (y * 25) & 0xFF, (x * y * 3 + 7) & 0xFF, 255) for y in range(10) for x in range(10)]


def alpha_pixels():
    alphas = [0, 1, 126, 127, 128, 129, 200, 254, 255, 64]
    return [((x * 20 + 10) & 0xFF, (y * 20 + 5) & 0xFF, 90, alphas[(x + y) % 10]) for y in range(10) for x in range(10)]


def stored_24(pixels, w, h):
    stride = byte_width(w, 24)
    out = bytearray()
    for y in range(h):
        row = bytearray()
        for r, g, b, _ in pixels[y * w:(y + 1) * w]:
            row += bytes((b, g, r))
        out += row + bytes(stride - len(row))
    return bytes(out)


def stored_32(pixels):
    return b"".join(bytes((b, g, r, a)) for r, g, b, a in pixels)


def nearest(pixels, sw, sh, dw, dh):
    return [pixels[(y * sh // dh) * sw + x * sw // dw] for y in range(dh) for x in range(dw)]


def pack_colour(pixel, bpp):
    r, g, b, a = pixel
    if bpp == 16:
        return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
    if bpp == 24:
        return b | (g << 8) | (r << 16)
    # Mode 11 has no alpha: the fourth byte is 255 whatever the icon's.
    return b | (g << 8) | (r << 16) | (255 << 24)


def pack_mask(pixel, bpp):
    a = pixel[3]
    return (1 if a >= 128 else 0) if bpp == 1 else a


BITMAP_CASES = [
    # config, index, asked width, asked height, name
    ("c16", 0, 20, 20, "c16_opaque_20x20"),
    ("c24", 0, 10, 10, "c24_opaque_10x10"),
    ("c24", 0, 20, 20, "c24_opaque_20x20"),
    ("c24", 0, 0, 0, "c24_opaque_natural"),
    ("c24", 0, 20, 0, "c24_opaque_width_only"),
    ("c24", 1, 0, 5, "c24_alpha_height_only"),
    ("c32", 1, 10, 10, "c32_alpha_10x10"),
    ("c16", 1, 10, 10, "c16_alpha_10x10"),
]


def output_size(nw, nh, w, h):
    given_w = 1 <= w <= 4096
    given_h = 1 <= h <= 4096
    if given_w and given_h:
        ow, oh = w, h
    elif given_w:
        ow, oh = w, nh * w // nw
    elif given_h:
        ow, oh = nw * h // nh, h
    else:
        ow, oh = nw, nh
    return max(1, min(4096, ow)), max(1, min(4096, oh))


# ---------------------------------------------------------------------------
# Vector cases, drawn by rsvg-convert.

VECTOR_CASES = [
    # entry, asked width, asked height, output width, output height, name
    (0, 0, 0, 24, 24, "square_unsized"),
    (1, 48, 0, 48, 24, "wide_width_only"),
    (0, 32, 16, 32, 16, "square_stretched"),
    (0, 5000, 0, 24, 24, "width_out_of_range"),
    # A root without a size, or sized in percent, is as large as its view box, and stretches
    # like any other.
    (2, 0, 0, 24, 24, "no_size"),
    (2, 32, 16, 32, 16, "no_size_stretched"),
    (3, 0, 0, 24, 24, "percent_size"),
    (3, 32, 16, 32, 16, "percent_size_stretched"),
    (3, 16, 32, 16, 32, "percent_size_tall"),
]


def rsvg_rgba(svg_path, w, h, png):
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-f", "png", "-o", png, svg_path], check=True)
    width, height, rows = svg_check.decode_png(png)
    if (width, height) != (w, h):
        raise SystemExit("rsvg-convert drew %dx%d for %dx%d" % (width, height, w, h))
    return b"".join(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", help="the folder to write into")
    out = parser.parse_args().out

    for name, (depth, mask, _, _) in CONFIGS.items():
        write(os.path.join(out, "rsc", name + ".rsc"), config_rsc(depth, mask))
    write(os.path.join(out, "rsc", "bad.rsc"),
          legacy_rsc([b"\x07", b"\x02\x00", b"\x01\x00\x00\x00\x00", u32(0), u32(2), u32(1), u32(1)]))

    svg_bytes = [s.encode() for s in SVGS]
    for n, text in enumerate(svg_bytes):
        write(os.path.join(out, "svg", "%d.svg" % n), text)
    entries = [icon_entry(t) for t in svg_bytes] + [icon_entry(svg_bytes[0])]
    write(os.path.join(out, "icons.mif"), icon_container(entries, 0x7FFFFFF0))
    hostile = hostile_svgs()
    costly = [hostile[name].encode() for name in ("turbulence", "use_fanout", "use_chain")] + [svg_bytes[0]]
    costly_entries = [icon_entry(t) for t in costly]
    write(os.path.join(out, "costly.mif"), icon_container(costly_entries, len(costly_entries[-1])))

    sources = {0: opaque_pixels(), 1: alpha_pixels()}
    write(os.path.join(out, "icons.mbm"), mbm([
        ((10, 10, 24, 1, 0), stored_24(sources[0], 10, 10)),
        ((10, 10, 32, 2, 0), stored_32(sources[1])),
        ((65535, 65535, 24, 1, 0), bytes(16)),
    ]))

    lines = []
    for config, index, w, h, name in BITMAP_CASES:
        _, _, colour_mode, mask_mode = CONFIGS[config]
        ow, oh = output_size(10, 10, w, h)
        pixels = nearest(sources[index], 10, 10, ow, oh)
        colour_bpp = BPP[colour_mode]
        mask_bpp = BPP[mask_mode]
        write(os.path.join(out, "expect", name + ".colour"), b"".join(u32(pack_colour(p, colour_bpp)) for p in pixels))
        write(os.path.join(out, "expect", name + ".mask"), b"".join(u32(pack_mask(p, mask_bpp)) for p in pixels))
        lines.append("%s %d %d %d %d %d %d %d %s" % (config, index, w, h, ow, oh, colour_bpp, mask_bpp, name))
    write(os.path.join(out, "expect", "bitmap.txt"), "\n".join(lines) + "\n")

    lines = []
    for entry, w, h, ow, oh, name in VECTOR_CASES:
        png = os.path.join(out, "expect", name + ".png")
        write(os.path.join(out, "expect", name + ".rgba"),
              rsvg_rgba(os.path.join(out, "svg", "%d.svg" % entry), ow, oh, png))
        os.remove(png)
        lines.append("%d %d %d %d %d %s" % (entry, w, h, ow, oh, name))
    write(os.path.join(out, "expect", "vector.txt"), "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
