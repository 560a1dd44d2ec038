#!/usr/bin/env python3
"""Prints, as hex, the screen layout package that the OOM app UI server's
requests 66 and 67 answer: a header of four words (mode count, 16, state
count, offset of the states), one record per screen mode (number, width,
height, width and height in twips, orientation, 2, then on all versions but
epoc91 the style name's hash and 12), and one record per hardware state
(state, 0, mode, alternative mode). Every field is a little-endian 32-bit word.
"""

import argparse
import struct

ORIENTATION = {90: 1, 180: 2, 270: 3}


def style_hash(name):
    h = 0
    for b in name.encode("latin-1"):
        h = (h * 131 + (b - 256 if b > 127 else b)) & 0xFFFFFFFFFFFFFFFF
    return h & 0xFFFFFFFF


def package(modes, states, twips, short):
    size = 28 if short else 36
    out = struct.pack("<4I", len(modes), 16, len(states), 16 + len(modes) * size)
    for number, width, height, rotation, style in modes:
        out += struct.pack("<7I", number, width, height, width * twips, height * twips,
                           ORIENTATION.get(rotation, 0), 2)
        if not short:
            out += struct.pack("<2I", style_hash(style), 12)
    for state, mode, alt in states:
        out += struct.pack("<4I", state, 0, mode, alt)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", action="append", default=[], metavar="N,W,H,ROTATION,STYLE",
                        help="a screen mode, in order")
    parser.add_argument("--state", action="append", default=[], metavar="STATE,MODE,ALT",
                        help="a hardware state, in order")
    parser.add_argument("--twips", type=int, default=8, help="twips per pixel of the OS version")
    parser.add_argument("--short", action="store_true", help="the 28-byte mode records of epoc91")
    args = parser.parse_args()
    modes = []
    for text in args.mode:
        n, w, h, r, style = text.split(",", 4)
        modes.append((int(n), int(w), int(h), int(r), style))
    states = [tuple(int(v) for v in text.split(",")) for text in args.state]
    print(package(modes, states, args.twips, args.short).hex())


if __name__ == "__main__":
    main()
