#!/usr/bin/env python3
"""Runs a guest program under ulmaro-exe-run --screenshot through check_output.py (which compares
its output and exit status) and then checks pixels of the PNG file it wrote: each --pixel X Y
RRGGBB must hold that colour (each channel within 2), each --not-pixel X Y RRGGBB must not."""
import argparse
import os
import struct
import subprocess
import sys
import zlib


def read_png(path):
    """The width, height and rows (bytes, 3 or 4 per pixel) of an 8-bit RGB or RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at = 8
    idat = b""
    width = height = channels = 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("only 8-bit RGB and RGBA PNG files without interlacing are read")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--png", required=True, help="the screenshot file the command writes")
    parser.add_argument("--pixel", nargs=3, action="append", default=[], metavar=("X", "Y", "RRGGBB"),
                        help="a pixel that must hold the colour")
    parser.add_argument("--not-pixel", nargs=3, action="append", default=[], metavar=("X", "Y", "RRGGBB"),
                        help="a pixel that must not hold the colour")
    parser.add_argument("check_output", nargs=argparse.REMAINDER,
                        help="check_output.py arguments: --expected FILE ... -- COMMAND")
    args = parser.parse_args()
    if os.path.exists(args.png):
        os.remove(args.png)
    here = os.path.dirname(os.path.abspath(__file__))
    rest = args.check_output[1:] if args.check_output[:1] == ["--"] else args.check_output
    run = subprocess.run([sys.executable, os.path.join(here, "check_output.py")] + rest)
    if run.returncode != 0:
        return 1
    width, height, channels, rows = read_png(args.png)
    ok = True
    for wanted, checks in ((True, args.pixel), (False, args.not_pixel)):
        for x, y, colour in checks:
            x, y = int(x), int(y)
            expected = bytes.fromhex(colour)
            if not (0 <= x < width and 0 <= y < height):
                print(f"pixel ({x}, {y}) lies outside the {width} x {height} picture")
                ok = False
                continue
            got = rows[y][x * channels:x * channels + 3]
            close = all(abs(a - b) <= 2 for a, b in zip(got, expected))
            if close != wanted:
                print(f"pixel ({x}, {y}) is {got.hex()}, expected {'' if wanted else 'anything but '}{colour}")
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
