#!/usr/bin/env python3
"""Runs the ws_text program under ulmaro-exe-run --screenshot and compares each line of text it
drew with FreeType's rendering of the same line (PIL's ImageFont, basic layout).

The program prints each line it drew as "HEIGHT X BASELINE TEXT". The font and bitmap server
gives a font of design height H an em of 90 % of it (as fbs_font_expected.py takes it), and
text is laid out glyph after glyph by their advances, without kerning. So the reference places
each glyph at the sum of the advances PIL gives for the glyphs before it, at that em. On the
screenshot, the dark pixels of each line must have the reference's bounding box within 1 pixel
on each side, and each glyph with ink, found where its own reference image matches best, must
lie as far from the glyph with ink before it as in the reference, within 1 pixel.
"""
import argparse
import subprocess
import sys

import numpy
from PIL import Image, ImageFont

INK = 96          # darkness (0 white, 255 black) from which a pixel counts as ink
SEARCH = 6        # pixels searched on each side of a glyph's reference position
MATCH = 0.6       # the least normalised correlation of a glyph found


def darkness(image):
    grey = numpy.asarray(image.convert("L"), dtype=numpy.float64)
    return 255.0 - grey


def bbox(dark):
    ys, xs = numpy.nonzero(dark >= INK)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


def reference(font, text, x, baseline, size):
    """The reference picture of the line, and each glyph's mask and top-left corner."""
    canvas = numpy.zeros((size[1], size[0]))
    glyphs = []
    pen = x
    for c in text:
        mask, (ox, oy) = font.getmask2(c, mode="L", anchor="ls")
        w, h = mask.size
        if w and h:
            m = numpy.asarray(mask, dtype=numpy.float64).reshape(h, w)
            left, top = pen + ox, baseline + oy
            canvas[top:top + h, left:left + w] = numpy.maximum(canvas[top:top + h, left:left + w], m)
            glyphs.append((c, m, left, top))
        pen += int(round(font.getlength(c)))
    return canvas, glyphs


def correlation(a, b):
    a = a - a.mean()
    b = b - b.mean()
    norm = numpy.sqrt((a * a).sum() * (b * b).sum())
    return (a * b).sum() / norm if norm else 0.0


def find_glyph(dark, mask, left, top):
    """The offset from its reference position at which the glyph's mask matches best."""
    h, w = mask.shape
    best = (-2.0, 0)
    for dx in range(-SEARCH, SEARCH + 1):
        x = left + dx
        if x < 0 or x + w > dark.shape[1]:
            continue
        score = correlation(dark[top:top + h, x:x + w], mask)
        best = max(best, (score, dx))
    return best


def check_line(dark, font, height, x, baseline, text, problems):
    size = (dark.shape[1], dark.shape[0])
    canvas, glyphs = reference(font, text, x, baseline, size)
    want = bbox(canvas)
    # The rows of the line's reference ink and a little more: the program keeps lines apart.
    top = max(0, want[1] - 3)
    bottom = min(dark.shape[0], want[3] + 3)
    strip = numpy.zeros_like(dark)
    strip[top:bottom] = dark[top:bottom]
    got = bbox(strip)
    name = "%d px '%s'" % (height, text)
    if got is None or any(abs(g - w) > 1 for g, w in zip(got, want)):
        problems.append("%s: ink in %s, FreeType's in %s" % (name, got, want))
        return
    previous = None
    for c, mask, left, glyph_top in glyphs:
        score, dx = find_glyph(dark, mask, left, glyph_top)
        if score < MATCH:
            problems.append("%s: '%s' not found near x %d (best correlation %.2f)" % (name, c, left, score))
            return
        if previous is not None and abs(dx - previous[1]) > 1:
            problems.append("%s: '%s' is %d px from '%s' where FreeType has it %d px from it" % (
                name, c, left + dx - previous[2], previous[0], left - (previous[2] - previous[1])))
        previous = (c, dx, left + dx)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", required=True, help="the font file the program's device holds")
    parser.add_argument("--png", required=True, help="where the run writes its screenshot")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- and the ulmaro-exe-run command line")
    args = parser.parse_args()
    run = args.run[1:] if args.run[:1] == ["--"] else args.run
    done = subprocess.run(run, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=50)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit("the run ended with status %d" % done.returncode)
    dark = darkness(Image.open(args.png))
    problems = []
    lines = done.stdout.decode().splitlines()
    for line in lines:
        height, x, baseline, text = line.split(" ", 3)
        height, x, baseline = int(height), int(x), int(baseline)
        font = ImageFont.truetype(args.font, int(height * 0.9), layout_engine=ImageFont.Layout.BASIC)
        check_line(dark, font, height, x, baseline, text, problems)
    if not lines:
        problems.append("the program printed no lines")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
