#!/usr/bin/env python3
"""A PVRTC version 1 decoder (4 and 2 bits per pixel), pixel by pixel, written from the format's
published description (the Khronos data format document). It is the reference the emulator's own
decoder is compared with.
"""

import argparse
import struct

WEIGHTS = (0, 3, 5, 8)


def widen(value, bits_from, bits_to):
    # Replication: the value, then its own top bits filling the low end.
    result = value << (bits_to - bits_from)
    result |= value >> (2 * bits_from - bits_to) if 2 * bits_from >= bits_to else 0
    return result


def colours(colour_word):
    """Colours A and B of a word as (r, g, b) at 5 bits and alpha at 4 bits."""
    half_a = colour_word & 0xFFFF
    half_b = colour_word >> 16
    if half_b & 0x8000:
        b = ((half_b >> 10) & 31, (half_b >> 5) & 31, half_b & 31, 15)
    else:
        b = (widen((half_b >> 8) & 15, 4, 5), widen((half_b >> 4) & 15, 4, 5), widen(half_b & 15, 4, 5),
             ((half_b >> 12) & 7) * 2)
    if half_a & 0x8000:
        a = ((half_a >> 10) & 31, (half_a >> 5) & 31, widen((half_a >> 1) & 15, 4, 5), 15)
    else:
        a = (widen((half_a >> 8) & 15, 4, 5), widen((half_a >> 4) & 15, 4, 5), widen((half_a >> 1) & 7, 3, 5),
             ((half_a >> 12) & 7) * 2)
    return a, b


def word_index(x, y, columns, rows):
    """Morton order: y in the lower bit of each interleaved pair."""
    index = 0
    out_bit = 0
    bit = 0
    while (1 << bit) < min(columns, rows):
        index |= ((y >> bit) & 1) << out_bit
        index |= ((x >> bit) & 1) << (out_bit + 1)
        out_bit += 2
        bit += 1
    larger = x if columns >= rows else y
    return index | ((larger >> bit) << out_bit)


def decode(bpp, width, height, data):
    word_w = 8 if bpp == 2 else 4
    pw = max(width, 16 if bpp == 2 else 8)
    ph = max(height, 8)
    columns, rows = pw // word_w, ph // 4

    words = {}
    for wy in range(rows):
        for wx in range(columns):
            at = word_index(wx, wy, columns, rows) * 8
            words[(wx, wy)] = struct.unpack_from("<II", data, at)

    # Per pixel: its modulation weight (None where a 2-bit word leaves it to the neighbours),
    # how to fill it, and whether it punches through.
    weight = [[0] * pw for _ in range(ph)]
    fill = [[None] * pw for _ in range(ph)]
    punch = [[False] * pw for _ in range(ph)]
    for (wx, wy), (mod, colour_word) in words.items():
        flag = colour_word & 1
        x0, y0 = wx * word_w, wy * 4
        if bpp == 4:
            for i in range(16):
                v = (mod >> (2 * i)) & 3
                x, y = x0 + i % 4, y0 + i // 4
                if flag:
                    weight[y][x] = (0, 4, 4, 8)[v]
                    punch[y][x] = v == 2
                else:
                    weight[y][x] = WEIGHTS[v]
        elif not flag:
            for i in range(32):
                x, y = x0 + i % 8, y0 + i // 8
                weight[y][x] = 8 if (mod >> i) & 1 else 0
        else:
            stored = [(x, y) for y in range(4) for x in range(8) if (x + y) % 2 == 0]
            values = [(mod >> (2 * i)) & 3 for i in range(16)]
            how = "hv"
            if values[0] & 1:
                how = "v" if values[10] & 1 else "h"
                values[10] = 3 if values[10] & 2 else 0
            values[0] = 3 if values[0] & 2 else 0
            for y in range(4):
                for x in range(8):
                    fill[y0 + y][x0 + x] = how
            for (x, y), v in zip(stored, values):
                fill[y0 + y][x0 + x] = None
                weight[y0 + y][x0 + x] = WEIGHTS[v]

    def modulation(x, y):
        how = fill[y][x]
        if how is None:
            return weight[y][x]
        left, right = weight[y][(x - 1) % pw], weight[y][(x + 1) % pw]
        up, down = weight[(y - 1) % ph][x], weight[(y + 1) % ph][x]
        if how == "hv":
            return (left + right + up + down + 2) // 4
        if how == "h":
            return (left + right + 1) // 2
        return (up + down + 1) // 2

    total = word_w * 4
    shift = total.bit_length() - 1
    out = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            # The four words whose centres surround the pixel, and where it lies between them.
            fx, fy = x - word_w // 2, y - 2
            wx, wy = fx // word_w, fy // 4
            dx, dy = fx - wx * word_w, fy - wy * 4
            corners = [((wx + i) % columns, (wy + j) % rows, (word_w - dx if i == 0 else dx) * (4 - dy if j == 0 else dy))
                       for j in (0, 1) for i in (0, 1)]
            blend_a = [0, 0, 0, 0]
            blend_b = [0, 0, 0, 0]
            for cx, cy, w in corners:
                a, b = colours(words[(cx, cy)][1])
                for c in range(4):
                    blend_a[c] += w * a[c]
                    blend_b[c] += w * b[c]
            # Scale the interpolated 5-bit colours and 4-bit alpha to 8 bits.
            def to8(v, c):
                if c == 3:
                    return (v >> shift) + (v >> (shift - 4))
                return (v >> (shift + 2)) + (v >> (shift - 3))
            m = modulation(x, y)
            for c in range(4):
                va, vb = to8(blend_a[c], c), to8(blend_b[c], c)
                out[(y * width + x) * 4 + c] = (va * (8 - m) + vb * m) // 8
            if punch[y][x]:
                out[(y * width + x) * 4 + 3] = 0
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bpp", metavar="BPP", type=int, choices=(2, 4), help="bits per pixel")
    parser.add_argument("width", metavar="WIDTH", type=int)
    parser.add_argument("height", metavar="HEIGHT", type=int)
    parser.add_argument("input", metavar="IN", help="the compressed texture")
    parser.add_argument("output", metavar="OUT", help="the file to write WIDTH x HEIGHT RGBA bytes to")
    args = parser.parse_args()
    bpp, width, height = args.bpp, args.width, args.height
    with open(args.input, "rb") as f:
        data = f.read()
    with open(args.output, "wb") as f:
        f.write(decode(bpp, width, height, data))


if __name__ == "__main__":
    main()
