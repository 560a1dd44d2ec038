#!/usr/bin/env python3
"""Writes what the fbs_resize kit program prints: a model of the resize of its two bitmaps,
from the row layout alone (rows of 32-bit pixels four bytes a pixel, 1-bit rows in 32-bit
words, the bits past a grown row's old last pixel set).

Usage: fbs_resize_expected.py OS OUT (OS as ulmaro-exe-run's --os names it)
"""
import argparse
import zlib

# The versions whose resize makes a new bitmap rather than rebuilding the old one.
NEW_BITMAP = {"epoc94", "epoc95", "epoc10", "epoc100"}


def rows_crc(rows):
    return zlib.crc32(b"".join(rows)) & 0xFFFFFFFF


def main():
    parser = argparse.ArgumentParser(description="Writes the fbs_resize program's expected output.")
    parser.add_argument("os", help="the OS version the program runs on")
    parser.add_argument("out", help="the expected output file")
    args = parser.parse_args()
    same = 0 if args.os in NEW_BITMAP else 1
    lines = ["session made: 1", "connect: 0", "handshake: 1", "chunks open: 1"]

    # 6 x 5 32-bit pixels, 24 bytes a row, shrunk to 4 x 3: the first 16 bytes of three rows.
    old = bytes((i * 7 + 3) & 0xFF for i in range(24 * 5))
    rows = [old[y * 24:y * 24 + 16] for y in range(3)]
    lines += ["create: 0", "resize: 0", "clean bitmap: 0", " same record: %d" % same]
    lines += [" width: 4", " height: 3", " byte width: 16", " data size: 48", " compression: 0",
              " crc: %#x" % rows_crc(rows)]

    # 20 x 3 1-bit pixels grown to 40: bits 20-31 of the first word become 1.
    words = [((0x5A5A5 << y) & 0xFFFFF) | 0xFFF00000 for y in range(3)]
    lines += ["create: 0", "resize: 0", "clean bitmap: 0", " same record: %d" % same]
    lines += [" first word: %#x" % w for w in words]
    lines += [" width: 40", " height: 3", " byte width: 8", " data size: 24", " compression: 0",
              " crc: %#x" % rows_crc([w.to_bytes(4, "little") for w in words])]
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
