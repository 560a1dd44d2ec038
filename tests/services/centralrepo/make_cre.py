#!/usr/bin/env python3
"""Writes a central repository binary file (.cre) of the given format version, from the file
layout alone: the reference the repository reader and writer are compared with.

The repository has UID 0xABCD, owner 0x1234ABCD, two policy records in the first list and one
in the second, two metadata ranges, the timestamp 0x0123456789ABCDEF, eight settings (integers
0 and -1, the real 1.5, strings of 0, 63, 127 and 0x2001 bytes, and one setting whose type byte
names no type) and, from version 1, three extra keys. Fields of later versions are left out as
the layout says.

Usage: make_cre.py --version N OUT
"""

import argparse
import binascii
import struct

UID1 = 0x10000037
UID3 = 0x10202BE9


def cardinality(count):
    if count <= 0x7F:
        return struct.pack("<B", count * 2)
    if count <= 0x3FFF:
        return struct.pack("<H", count * 4 + 1)
    return struct.pack("<I", count * 8 + 3)


def des8(data):
    return cardinality(len(data) * 2 + 1) + data


def uid_checksum(uids):
    raw = struct.pack("<III", *uids)
    low = binascii.crc_hqx(raw[0::2], 0)
    high = binascii.crc_hqx(raw[1::2], 0)
    return high << 16 | low


def policy(seed):
    return des8(bytes((seed + i) & 0xFF for i in range(8)))


def policy_record(low, high, mask, seed):
    return struct.pack("<III", low, high, mask) + policy(seed) + policy(seed + 8)


def setting(key, meta, type_byte, value):
    return struct.pack("<IIB", key, meta, type_byte) + value


def repository(version):
    out = struct.pack("<IIIII", UID1, 0, UID3, uid_checksum((UID1, 0, UID3)), 20)
    out += struct.pack("<BI", version, 0xABCD)
    if version > 2:
        out += struct.pack("<B", 1)
    out += struct.pack("<I", 0x1234ABCD)
    out += struct.pack("<I", 2) + policy_record(0x10, 0x20, 0, 1) + policy_record(0x100, 0, 0xF00, 2)
    out += struct.pack("<I", 1) + policy_record(0, 0xFFFFFFFF, 0, 3)
    out += policy(40) + policy(50)
    if version > 1:
        out += struct.pack("<II", 0x11111111, 0x22222222)
    out += struct.pack("<I", 0x7)
    out += struct.pack("<I", 2) + struct.pack("<IIII", 0x100, 0x1FF, 0, 0x10)
    out += struct.pack("<IIII", 0x2000000, 0, 0xFF000000, 0x20)
    out += struct.pack("<Q", 0x0123456789ABCDEF)
    settings = [
        setting(1, 0x7, 0, struct.pack("<i", 0)),
        setting(2, 0x10, 0, struct.pack("<i", -1)),
        setting(3, 0, 1, struct.pack("<d", 1.5)),
        setting(4, 0, 2, des8(b"")),
        setting(5, 0, 2, des8(b"s" * 63)),
        setting(6, 0, 2, des8(b"t" * 127)),
        setting(7, 0, 2, des8(bytes(range(256)) * 32 + b"!")),
        setting(8, 0, 0xFF, b""),
    ]
    out += struct.pack("<I", len(settings)) + b"".join(settings)
    if version > 0:
        out += struct.pack("<IIII", 3, 0xA, 0xB, 0xC)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", type=int, required=True, help="the format version, 0 to 255")
    parser.add_argument("out", help="the file to write")
    args = parser.parse_args()
    with open(args.out, "wb") as f:
        f.write(repository(args.version))


if __name__ == "__main__":
    main()
