#!/usr/bin/env python3
"""Render a line of text with PIL's ImageFont (FreeType underneath) as 8-bit coverage.

White text on black, the pen starting at (x, y) on the baseline and moving by the whole-pixel
advances given (as the platform's fonts place glyphs); the picture is written as width x height
bytes, rows from the top.
"""
import argparse


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--font", required=True, help="TrueType file")
    parser.add_argument("--size", type=int, required=True, help="pixel size")
    parser.add_argument("--text", required=True)
    parser.add_argument("--x", type=int, required=True)
    parser.add_argument("--y", type=int, required=True, help="baseline")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--advances", required=True, help="comma-separated pen steps, one per character")
    parser.add_argument("--out", required=True, help="raw coverage file to write")
    args = parser.parse_args()
    # Debian's Python has PIL; the help above needs none.
    from PIL import Image, ImageDraw, ImageFont

    font = ImageFont.truetype(args.font, args.size)
    image = Image.new("L", (args.width, args.height), 0)
    draw = ImageDraw.Draw(image)
    pen = args.x
    for ch, step in zip(args.text, [int(a) for a in args.advances.split(",")]):
        draw.text((pen, args.y), ch, fill=255, font=font, anchor="ls")
        pen += step
    with open(args.out, "wb") as f:
        f.write(image.tobytes())


if __name__ == "__main__":
    main()
