#!/usr/bin/env python3
"""Writes what the fbs_load kit program prints for the rle.mbm that make_mbm.py wrote (placed at
C:\\Data\\gen.mbm), from the manifest the generator wrote beside it: each bitmap's size and
the CRC-32 of the bytes it must hold.

Usage: fbs_load_expected.py MANIFEST OUT
"""
import argparse
import json
import zlib


def bitmap_lines(entry):
    return [
        " uid: 0x10000040",
        " width: %d" % entry["width"],
        " height: %d" % entry["height"],
        " bits per pixel: %d" % entry["bpp"],
        " compression: 0",
        " data size: %d" % entry["size"],
        " crc: %#x" % entry["crc"],
    ]


def main():
    parser = argparse.ArgumentParser(description="Writes the fbs_load program's expected output.")
    parser.add_argument("manifest", help="mbm.json of make_mbm.py")
    parser.add_argument("out", help="the expected output file")
    args = parser.parse_args()
    with open(args.manifest) as f:
        bitmaps = json.load(f)["rle.mbm"]
    lines = ["session made: 1", "connect: 0", "handshake: 0x1235", "chunks open: 1"]
    created = {"width": 4, "height": 3, "bpp": 32, "size": 48, "crc": zlib.crc32(b"\xff" * 48)}
    lines += ["create: 0", " byte width: 16"] + bitmap_lines(created)
    for entry in bitmaps:
        if entry["size"] < 0:
            # Data no load can give back as stored pixels: corrupt.
            lines.append("load by name: -20")
            continue
        lines.append("load by name: 0")
        lines += bitmap_lines(entry)
        lines.append(" close: 0")
    lines += ["file server connect: 0", "open: 0", "load by handle: 0"]
    lines += bitmap_lines(bitmaps[5])
    lines.append("load from another private folder: -46")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
