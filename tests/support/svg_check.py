#!/usr/bin/env python3
"""Checks SVG files with the tools the system's renderer comes with.

LIST holds one check per line:
    render FILE SIZE
        FILE is well-formed XML (xmllint) and librsvg renders it (rsvg-convert).
    compare FILE REFERENCE SIZE
        FILE is well-formed, and both render at SIZE x SIZE pixels to the same
        picture: every channel of every pixel within a small tolerance (edges
        may be antialiased a little differently), and the reference is not blank.

Prints one line per failed check and exits 1 when any failed, 0 otherwise.
"""

import argparse
import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile
import zlib

TOLERANCE = 40       # largest channel difference accepted on an edge pixel
EDGE_FRACTION = 0.03  # share of pixels allowed to differ by more than 2


class CheckFailed(Exception):
    pass


def fail(message):
    raise CheckFailed(message)


def well_formed(path):
    result = subprocess.run(["xmllint", "--noout", "--nonet", path], capture_output=True, text=True)
    if result.returncode != 0:
        fail("xmllint: %s" % result.stderr.strip())


def render(path, size, png):
    result = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", "-o", png, path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("rsvg-convert %s: %s" % (path, result.stderr.strip()))
    return decode_png(png)


def decode_png(path):
    """RGBA rows of an 8-bit, non-interlaced RGBA or RGB PNG (what rsvg-convert writes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG" % path)
    pos = 8
    idat = b""
    width = height = channels = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (2, 6):
                fail("%s: unsupported PNG layout" % path)
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        filter_type = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line) if channels == 4 else
                    b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        previous = line
    return width, height, rows


def compare(path, reference, size, folder):
    w1, h1, got = render(path, size, os.path.join(folder, "converted.png"))
    w2, h2, want = render(reference, size, os.path.join(folder, "reference.png"))
    if (w1, h1) != (w2, h2):
        fail("sizes differ: %dx%d against %dx%d" % (w1, h1, w2, h2))
    if all(px == 0 for row in want for px in row[3::4]):
        fail("the reference renders blank")
    differing = 0
    worst = 0
    for y in range(h1):
        for i in range(len(got[y])):
            d = abs(got[y][i] - want[y][i])
            worst = max(worst, d)
            if d > 2:
                differing += 1
    share = differing / (w1 * h1 * 4)
    if worst > TOLERANCE or share > EDGE_FRACTION:
        fail("renders differ: largest channel difference %d, %.1f%% of values differ" % (worst, 100 * share))


def run_check(line):
    fields = line.split()
    try:
        with tempfile.TemporaryDirectory() as folder:
            if len(fields) == 3 and fields[0] == "render":
                well_formed(fields[1])
                render(fields[1], int(fields[2]), os.path.join(folder, "converted.png"))
            elif len(fields) == 4 and fields[0] == "compare":
                well_formed(fields[1])
                compare(fields[1], fields[2], int(fields[3]), folder)
            else:
                fail("not a check")
    except CheckFailed as failure:
        return "FAIL %s: %s" % (line, failure)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list", metavar="LIST", help="the checks, one a line")
    args = parser.parse_args()
    with open(args.list) as f:
        lines = [line.strip() for line in f if line.strip()]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        failures = [r for r in pool.map(run_check, lines) if r]
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
