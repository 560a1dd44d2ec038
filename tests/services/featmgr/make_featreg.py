#!/usr/bin/env python3
"""Writes a feature registration file (featreg.cfg) from its layout alone: the magic "feat", an
unused word, the feature record count and the range count, then the feature records
(UID, status word) and the default-supported ranges (low UID, high UID), all little-endian.
The counts may be given larger than the records written, as a short file has them.

Usage: make_featreg.py [--magic TEXT] [--feature UID:STATUS ...] [--range LOW:HIGH ...]
                       [--feature-count N] [--range-count N] OUT
"""

import argparse
import struct


def pair(text):
    first, second = text.split(":")
    return int(first, 0), int(second, 0)


def main():
    parser = argparse.ArgumentParser(description="Write a feature registration file.")
    parser.add_argument("--magic", default="feat")
    parser.add_argument("--feature", type=pair, action="append", default=[], help="UID:STATUS")
    parser.add_argument("--range", type=pair, action="append", default=[], help="LOW:HIGH")
    parser.add_argument("--feature-count", type=lambda text: int(text, 0), help="record count to claim (default: as written)")
    parser.add_argument("--range-count", type=lambda text: int(text, 0), help="range count to claim (default: as written)")
    parser.add_argument("out")
    args = parser.parse_args()
    features = len(args.feature) if args.feature_count is None else args.feature_count
    ranges = len(args.range) if args.range_count is None else args.range_count
    data = args.magic.encode("ascii")[:4].ljust(4, b"\0") + struct.pack("<III", 0, features, ranges)
    for uid, status in args.feature:
        data += struct.pack("<II", uid, status)
    for low, high in args.range:
        data += struct.pack("<II", low, high)
    with open(args.out, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
