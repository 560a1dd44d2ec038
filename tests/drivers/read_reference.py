#!/usr/bin/env python3
"""The bytes a bitmap read back at a depth holds, computed with numpy from RGBA pixels.

24 and 32 bits read 4 bytes per pixel as they are; 12 bits alpha-high 4-4-4-4 words (each
channel divided by 17); 16 bits 5-6-5 words; every row padded to a multiple of 4 bytes.
"""

import argparse

import numpy as np


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("width", metavar="WIDTH", type=int)
    parser.add_argument("height", metavar="HEIGHT", type=int)
    parser.add_argument("bpp", metavar="BPP", type=int, help="the depth read back, in bits per pixel")
    parser.add_argument("input", metavar="IN", help="the RGBA pixels")
    parser.add_argument("output", metavar="OUT", help="the file to write the bytes read back to")
    args = parser.parse_args()
    w, h, bpp = args.width, args.height, args.bpp
    rgba = np.fromfile(args.input, dtype=np.uint8).reshape(h, w, 4).astype(np.uint32)
    if bpp in (8, 24, 32):
        rows = rgba.astype(np.uint8).reshape(h, w * 4)
    else:
        r, g, b, a = (rgba[..., i] for i in range(4))
        if bpp == 12:
            words = (a // 17) << 12 | (r // 17) << 8 | (g // 17) << 4 | (b // 17)
        else:
            words = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
        rows = words.astype("<u2").view(np.uint8).reshape(h, w * 2)
    pitch = (rows.shape[1] + 3) // 4 * 4
    out = np.zeros((h, pitch), dtype=np.uint8)
    out[:, : rows.shape[1]] = rows
    # The last row needs no padding after it.
    data = out.tobytes()[: (h - 1) * pitch + rows.shape[1]]
    with open(args.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
