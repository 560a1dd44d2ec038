"""The guest's fast blit as plain byte slicing, for the screen call tests.

Reads a JSON list of cases on standard input; each names a source file, a destination file
(its initial contents) and the blit's record fields, and gets the destination after the blit
written to its output file. The destination buffer is addressed from its own start, the source
from its own.
"""

import argparse
import json
import sys


def blit(case, source, destination):
    width = case["right"] - case["left"]
    height = case["bottom"] - case["top"]
    if width <= 0 or height <= 0 or case["source_width"] == 0:
        return
    bpp = case["source_stride"] // case["source_width"]
    if bpp == 0:
        return
    if (case["source_width"] == width and case["source_stride"] == case["destination_stride"]
            and case["left"] == 0 and case["destination_x"] == 0):
        stride = case["source_stride"]
        start = stride * case["top"]
        to = stride * case["destination_y"]
        destination[to:to + stride * height] = source[start:start + stride * height]
        return
    row = width * bpp
    for i in range(height):
        start = (case["top"] + i) * case["source_stride"] + case["left"] * bpp
        to = (case["destination_y"] + i) * case["destination_stride"] + case["destination_x"] * bpp
        destination[to:to + row] = source[start:start + row]


def main():
    argparse.ArgumentParser(
        description="Reads a JSON list of fast blit cases on standard input and writes each "
        "case's destination after the blit to its out_file; prints ok.").parse_args()
    for case in json.load(sys.stdin):
        with open(case["source_file"], "rb") as f:
            source = f.read()
        with open(case["destination_file"], "rb") as f:
            destination = bytearray(f.read())
        blit(case, source, destination)
        with open(case["out_file"], "wb") as f:
            f.write(destination)
    print("ok")


if __name__ == "__main__":
    main()
