#!/usr/bin/env python3
"""Runs the vg_images program under ulmaro-exe-run and checks every line it prints against values
computed here with numpy: the pixels read back in each format (premultiplied with rounding,
packed 5-6-5, alpha only, from ARGB words), the blurred row beside the OpenVG tests' numpy
convolution (vg_reference.py), and the sampled pixels of the scene (a red image, a glyph run of
blue squares and a green image, the squares cut off by the surface mask at y = 18)."""
import argparse
import importlib.util
import re
import subprocess
import sys

import numpy as np

SIDE = 32
PIXELS = [0x800000FF, 0xFF32C864, 0x001E140A, 0xFFFFFFFF, 0x40FF8000, 0xC8332211, 0x0A5A0FF0, 0x04030201]


def rgba(word):
    return np.array([(word >> shift) & 0xFF for shift in (0, 8, 16, 24)], dtype=np.int64)


def word_of(channels):
    return int(sum(int(c) << (8 * i) for i, c in enumerate(channels)))


def expected_lines(reference):
    lines = [("window server", "0"), ("window set up", "0"), ("connect", "0"), ("initialize", "1"),
             ("choose", "1"), ("make current", "1")]
    for p in PIXELS:
        c = rgba(p)
        lines.append(("premultiplied", hex(word_of(list((c[:3] * c[3] + 127) // 255) + [c[3]]))))
    for p in PIXELS:
        r, g, b, _ = rgba(p)
        lines.append(("565", hex(int((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)))))
    alphas = [int(rgba(p)[3]) for p in PIXELS]
    lines += [("alpha", hex(word_of(alphas[:4]))), ("alpha", hex(word_of(alphas[4:])))]
    lines += [("from argb", hex(p)) for p in PIXELS]
    lines += [("parent", "1"), ("child width", "3"), ("image error", "0x0")]
    blurred = reference.blur(9, 9, 16, 16, 4)[8]
    lines += [("blurred", int(v)) for v in blurred]
    lines += [("blur error", "0x0"), ("origin x", "32"), ("scene error", "0x0"), ("bitmap", "0"), ("copy", "1"),
              ("egl error", "0x3000")]
    scene = np.full((SIDE, SIDE), 0xFFFFFFFF, dtype=np.int64)
    scene[2:10, 2:10] = 0xFFFF0000
    scene[14:18, 14:18] = 0xFF0000FF
    scene[14:18, 20:24] = 0xFF00FF00
    scene[14:18, 26:30] = 0xFF0000FF
    for row in range(0, SIDE, 2):
        for x in range(0, SIDE, 2):
            lines += [("x", str(x)), ("row", str(row)), ("pixel", hex(int(scene[SIDE - 1 - row, x])))]
    lines += [("release", "1"), ("waited", "0")]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--reference", required=True, help="the OpenVG tests' vg_reference.py")
    parser.add_argument("--blur-tolerance", type=int, default=3, help="largest difference of a blurred level")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    command = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not command:
        parser.error("no command given")
    spec = importlib.util.spec_from_file_location("vg_reference", args.reference)
    reference = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(reference)
    run = subprocess.run(command, capture_output=True, text=True, timeout=50)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        print(f"exit status {run.returncode}", file=sys.stderr)
        return 1
    got = []
    for line in run.stdout.splitlines():
        m = re.fullmatch(r"([a-z0-9 ]+): (\S+)", line)
        if not m:
            print(f"unexpected line {line!r}", file=sys.stderr)
            return 1
        got.append(m.groups())
    want = expected_lines(reference)
    if len(got) != len(want):
        print(f"{len(got)} lines, {len(want)} expected", file=sys.stderr)
    bad = 0
    for (key, value), (want_key, want_value) in zip(got, want):
        if key != want_key:
            print(f"{key}: {value}, expected the line {want_key}: {want_value}", file=sys.stderr)
            return 1
        if key == "blurred":
            ok = abs(int(value) - want_value) <= args.blur_tolerance
        else:
            ok = value == want_value
        if not ok:
            bad += 1
            print(f"{key}: {value}, expected {want_value}", file=sys.stderr)
    print(f"{len(got)} lines, {bad} differ")
    return 1 if bad or len(got) != len(want) else 0


if __name__ == "__main__":
    sys.exit(main())
