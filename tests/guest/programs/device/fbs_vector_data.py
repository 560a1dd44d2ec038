#!/usr/bin/env python3
"""Writes the NVG data of the font and bitmap server's vector program as a C source: the vector
fixtures' pictures of 4,096 and of 512 paths that each fill the view box with a gradient of their
own (tests/loader/make_icons.py)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "loader"))

from make_icons import nvg_gradient_paths  # noqa: E402


def embed(name, data):
    lines = [f"const unsigned int {name}_size = {len(data)};", f"const unsigned char {name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True, help="the C source to write")
    args = parser.parse_args()
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(embed("paths_4096", nvg_gradient_paths(4096)) + embed("paths_512", nvg_gradient_paths(512)))


if __name__ == "__main__":
    main()
