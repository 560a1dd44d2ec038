#!/usr/bin/env python3
"""Write what the fbs_font program prints, its glyph taken from PIL's rendering.

The program asks for a design height of 16 pixels, which outline faces are rendered at as an
em of 90 % of it (14 pixels). PIL's ImageFont renders 'A' of the font at that size through
FreeType; the glyph's size, bearings, advance and coverage rows are what the server's glyph
entry must hold.
"""
import argparse


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("font", help="the TrueType file the program adds")
    parser.add_argument("out", help="expected output to write")
    args = parser.parse_args()
    # Debian's Python has PIL; the help above needs none.
    from PIL import ImageFont

    font = ImageFont.truetype(args.font, int(16 * 0.9))
    mask, offset = font.getmask2("A", mode="L", anchor="ls")
    width, height = mask.size
    rows = ["".join("%02x" % mask.getpixel((x, y)) for x in range(width)) for y in range(height)]
    lines = [
        "connect: 0",
        "chunk open: 1",
        "add font file: 0",
        "nearest font: 0",
        "font name: DejaVu Sans",
        "height in twips: 240",
        "open font by offset: 1",
        "open font magic: 0xdead1ab",
        "design height: 16",
        "rasterize: 1",
        "entry code: 65",
        "glyph width: %d" % width,
        "glyph height: %d" % height,
        "bearing x: %d" % offset[0],
        "bearing y: %d" % -offset[1],
        "advance: %d" % round(font.getlength("A")),
        "bitmap type: 2",
    ] + rows
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
