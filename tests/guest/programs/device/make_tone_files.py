#!/usr/bin/env python3
"""Writes the tone files of media_bounds.c into the folder given: huge.seq, a byte-code
sequence of 1 MiB and one byte, larger than a tone file may be; and replayed.rng, a Smart
Messaging ringing tone of 236 KB whose 255 sound parts each play one pattern of 255 notes
255 times through patterns of no instructions, 33 M steps if nothing stopped it."""

import argparse
import os


def put(bits, value, width):
    bits.extend((value >> i) & 1 for i in range(width - 1, -1, -1))


def align(bits):
    bits.extend([0] * (-len(bits) % 8))


def replayed_tone():
    bits = []
    put(bits, 1, 8)
    put(bits, 0x25, 7)  # ringing tone programming
    align(bits)
    for _ in range(255):
        put(bits, 1, 8)
        put(bits, 0x1D, 7)  # sound
        put(bits, 2, 3)  # a temporary song, no title
        put(bits, 255, 8)
        for pattern in range(255):
            put(bits, 0, 3)
            put(bits, 0, 2)
            put(bits, 0, 4)
            put(bits, 255 if pattern == 0 else 0, 8)
            for _ in range(255 if pattern == 0 else 0):
                put(bits, 1, 3)  # a note: A, a quarter
                put(bits, 10, 4)
                put(bits, 2, 3)
                put(bits, 0, 2)
        align(bits)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="the folder to write the tone files into")
    folder = parser.parse_args().folder
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "huge.seq"), "wb") as out:
        out.write(b"\x00" + b"\x62\x01" * (1 << 19))
    with open(os.path.join(folder, "replayed.rng"), "wb") as out:
        out.write(replayed_tone())


if __name__ == "__main__":
    main()
