#!/usr/bin/env python3
"""Scales an RGBA picture to a bitmap size by nearest neighbour with numpy and packs it as a
guest bitmap of the camera server's formats: 0x100 as 24-bit blue, green, red rows padded to a
multiple of 12 bytes, 0x40 as 12-bit 0x0RGB little-endian words in rows padded to 4 bytes.
The picture file holds its width and height as two little-endian 32-bit words, then RGBA rows."""

import argparse


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--picture", required=True, help="the RGBA picture file")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--format", type=lambda text: int(text, 0), required=True, help="0x40 or 0x100")
    parser.add_argument("--out", required=True, help="where the packed rows are written")
    args = parser.parse_args()
    import numpy as np

    raw = open(args.picture, "rb").read()
    width, height = np.frombuffer(raw[:8], dtype="<u4")
    picture = np.frombuffer(raw[8:], dtype=np.uint8).reshape(int(height), int(width), 4)
    rows = (np.arange(args.height) * int(height)) // args.height
    cols = (np.arange(args.width) * int(width)) // args.width
    scaled = picture[rows][:, cols].astype(np.uint32)
    if args.format == 0x100:
        packed = scaled[:, :, [2, 1, 0]].astype(np.uint8).reshape(args.height, args.width * 3)
        stride = (args.width * 3 + 11) // 12 * 12
    else:
        words = ((scaled[:, :, 0] >> 4) << 8) | ((scaled[:, :, 1] >> 4) << 4) | (scaled[:, :, 2] >> 4)
        packed = np.ascontiguousarray(words.astype("<u2")).view(np.uint8).reshape(args.height, args.width * 2)
        stride = (args.width * 2 + 3) // 4 * 4
    out = np.zeros((args.height, stride), dtype=np.uint8)
    out[:, : packed.shape[1]] = packed
    open(args.out, "wb").write(out.tobytes())


if __name__ == "__main__":
    main()
