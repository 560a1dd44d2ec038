#!/usr/bin/env python3
"""Writes what the fs_files kit program prints, with its CRC-32s computed by zlib over the
pattern the program writes (byte i is (31 i + 7 + i // 256) mod 256).

Usage: fs_files_expected.py OUT
"""
import argparse
import zlib

SIZE = 8192


def main():
    data = bytes((31 * i + 7 + i // 256) & 0xFF for i in range(SIZE))
    first_uid = int.from_bytes(data[:4], "little")
    lines = [
        "session made: 1",
        "connect: 0",
        "create: 0",
        "write: 0",
        "close: 0",
        "rename by path: 0",
        "open: 0",
        "size: 0",
        "bytes: %d" % SIZE,
        "read: %d" % SIZE,
        "file crc: %#x" % zlib.crc32(data),
        "rename open file: 0",
        "full name: 0",
        "name: C:\\Private\\00000000\\final.bin",
        "close: 0",
        "open folder: 0",
        "list: -25",
        "entry: final.bin",
        "entry size: %d" % SIZE,
        "entry first uid: %#x" % first_uid,
        "close folder: 0",
        "map: 0",
        "mapped crc: %#x" % zlib.crc32(data[4096:8192]),
        "unmap: 0",
        "make folder in sys: -46",
        "create in sys: -46",
        "delete in sys: -46",
        "close session: 1",
    ]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="where the expected output is written")
    out_name = parser.parse_args().out
    with open(out_name, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
