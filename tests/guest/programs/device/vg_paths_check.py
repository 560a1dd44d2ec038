#!/usr/bin/env python3
"""Runs the vg_paths program under ulmaro-exe-run and checks what it printed: every call
succeeded, and the sampled pixels of its pbuffer match cairo drawing the same scene without
antialiasing. Samples next to an edge of cairo's picture (a neighbour differing by more than
--edge in a channel) are skipped; the others must agree within --tolerance per channel."""
import argparse
import re
import subprocess
import sys

import cairo

SIDE = 64

# The lines that are not pixels, as the program must print them.
FIXED = {
    "window server": "0", "window set up": "0", "connect": "0", "initialize": "1", "choose": "1",
    "make current": "1", "egl error": "0x3000", "rectangle error": "0x0", "ellipse": "0x0",
    "ellipse error": "0x0", "triangle error": "0x0", "zigzag error": "0x0", "bitmap": "0",
    "copy": "1", "release": "1", "waited": "0",
}


def linear_paint():
    p = cairo.LinearGradient(4, 0, 60, 0)
    p.add_color_stop_rgba(0, 1, 0, 0, 1)
    p.add_color_stop_rgba(1, 0, 0, 1, 1)
    p.set_extend(cairo.EXTEND_PAD)
    return p


def scene():
    """The program's scene, drawn by cairo in OpenVG's y-up space: rows of 0xAARRGGBB."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIDE, SIDE)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.translate(0, SIDE)
    cr.scale(1, -1)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    cr.rectangle(4, 4, 56, 24)
    cr.set_source(linear_paint())
    cr.fill()
    radial = cairo.RadialGradient(20, 46, 0, 20, 46, 14)
    radial.add_color_stop_rgba(0, 1, 1, 0, 1)
    radial.add_color_stop_rgba(1, 0, 0.5, 0, 1)
    radial.set_extend(cairo.EXTEND_PAD)
    cr.save()
    cr.translate(20, 46)
    cr.scale(14, 12)
    cr.arc(0, 0, 1, 0, 6.283185307179586)
    cr.restore()
    cr.set_source(radial)
    cr.fill()
    cr.move_to(38, 36)
    cr.line_to(60, 36)
    cr.line_to(49, 58)
    cr.close_path()
    cr.set_source_rgb(0xCC / 255, 0x22 / 255, 0xAA / 255)
    cr.fill_preserve()
    cr.set_source_rgb(0, 0, 0)
    cr.set_line_width(3)
    cr.set_line_join(cairo.LINE_JOIN_MITER)
    cr.set_miter_limit(4)
    cr.stroke()
    cr.move_to(8, 33)
    cr.line_to(20, 39)
    cr.line_to(30, 33)
    cr.set_source(linear_paint())
    cr.set_line_width(4)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke()
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    return [[int.from_bytes(data[r * stride + 4 * x:r * stride + 4 * x + 4], "little") for x in range(SIDE)]
            for r in range(SIDE)]


def channels(value):
    return [(value >> shift) & 0xFF for shift in (16, 8, 0)]


def near_edge(picture, x, row, edge):
    centre = channels(picture[row][x])
    for dr in (-1, 0, 1):
        for dx in (-1, 0, 1):
            r, c = row + dr, x + dx
            if 0 <= r < SIDE and 0 <= c < SIDE:
                if max(abs(a - b) for a, b in zip(channels(picture[r][c]), centre)) > edge:
                    return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tolerance", type=int, default=2, help="largest channel difference allowed")
    parser.add_argument("--edge", type=int, default=40, help="neighbour difference that marks an edge")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    command = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not command:
        parser.error("no command given")
    run = subprocess.run(command, capture_output=True, text=True, timeout=50)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        print(f"exit status {run.returncode}", file=sys.stderr)
        return 1
    picture = scene()
    samples = []
    pending = {}
    seen = set()
    for line in run.stdout.splitlines():
        m = re.fullmatch(r"([a-z ]+): (\S+)", line)
        if not m:
            print(f"unexpected line {line!r}", file=sys.stderr)
            return 1
        key, value = m.groups()
        if key in ("x", "row"):
            pending[key] = int(value)
        elif key == "pixel":
            samples.append((pending["x"], pending["row"], int(value, 16)))
        elif FIXED.get(key) != value:
            print(f"{line!r}: expected {FIXED.get(key)!r}", file=sys.stderr)
            return 1
        else:
            seen.add(key)
    if seen != set(FIXED) or len(samples) != (SIDE // 4) ** 2:
        print(f"missing lines: {sorted(set(FIXED) - seen)}, {len(samples)} samples", file=sys.stderr)
        return 1
    compared = coloured = 0
    bad = []
    for x, row, got in samples:
        if near_edge(picture, x, row, args.edge):
            continue
        want = picture[row][x]
        compared += 1
        coloured += want & 0xFFFFFF != 0xFFFFFF
        if (got >> 24) != 0xFF or max(abs(a - b) for a, b in zip(channels(got), channels(want))) > args.tolerance:
            bad.append(f"({x}, row {row}): {got:#010x}, cairo {want:#010x}")
    print(f"{compared} samples compared, {coloured} coloured, {len(bad)} differ")
    for text in bad:
        print(text, file=sys.stderr)
    if bad or compared < 150 or coloured < 60:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
