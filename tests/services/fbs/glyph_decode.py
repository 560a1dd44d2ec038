#!/usr/bin/python3
"""Decodes run-length glyph bitmaps, written from the encoding's layout alone.

Each line of standard input is "WIDTH ROWS WORDS": WORDS the encoded little-endian 32-bit words
in hexadecimal, joined by commas. Each line of output is the decoded bitmap packed as the encoder
reads it (pixel (x, y) at bit y * WIDTH + x, least significant bit of word 0 first), as
comma-joined hexadecimal words, or "error" when the runs do not cover the rows exactly.
"""

import argparse
import sys


def decode(width, rows, words):
    def bit(k):
        return (words[k // 32] >> (k % 32)) & 1 if k // 32 < len(words) else None

    def take(pos, n):
        value = 0
        for i in range(n):
            b = bit(pos + i)
            if b is None:
                raise ValueError("past the end")
            value |= b << i
        return value, pos + n

    out = []
    pos = 0
    while len(out) < rows:
        kind, pos = take(pos, 1)
        count, pos = take(pos, 4)
        if count == 0 or count == 15 or len(out) + count > rows:
            raise ValueError("bad count")
        if kind == 0:
            row, pos = take(pos, width) if width else (0, pos)
            out.extend([row] * count)
        else:
            for _ in range(count):
                row, pos = take(pos, width) if width else (0, pos)
                out.append(row)
    packed = 0
    for y, row in enumerate(out):
        packed |= row << (y * width)
    n = (width * rows + 31) // 32
    return [(packed >> (32 * i)) & 0xFFFFFFFF for i in range(max(n, 1))]


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    for line in sys.stdin:
        fields = line.split()
        if len(fields) != 3:
            continue
        width, rows = int(fields[0]), int(fields[1])
        words = [int(w, 16) for w in fields[2].split(",")]
        try:
            print(",".join("%x" % w for w in decode(width, rows, words)))
        except ValueError:
            print("error")


if __name__ == "__main__":
    main()
