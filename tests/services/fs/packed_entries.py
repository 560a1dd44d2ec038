#!/usr/bin/env python3
"""Reads the buffer of a packed directory read, written from the guest entry record's layout:
each entry is the record's first 32 bytes (attributes, low size word, modification time, three
UIDs, the name's descriptor word), the name in UTF-16, padding to a multiple of 4 from the
entry's start, and with --tail the record's last 8 bytes (high size word, reserved).

Usage: packed_entries.py [--tail] FILE
Prints one line per entry, sorted by name: NAME attr=0x.. size=N uids=0x..,0x..,0x..
"""
import argparse
import struct


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tail", action="store_true", help="entries end with the record's last 8 bytes")
    parser.add_argument("file", help="the buffer the packed read filled")
    args = parser.parse_args()
    tail = args.tail
    with open(args.file, "rb") as src:
        data = src.read()
    entries = []
    at = 0
    while at < len(data):
        attributes, size_low, _time, uid1, uid2, uid3, name_word = struct.unpack_from("<IIQIIII", data, at)
        length = name_word & 0xFFFFFF
        if name_word >> 24:
            raise SystemExit("entry at %d: the name's descriptor word has type bits" % at)
        name = data[at + 32:at + 32 + 2 * length].decode("utf-16-le")
        at += 32 + (2 * length + 3) // 4 * 4
        size_high = 0
        if tail:
            size_high, reserved = struct.unpack_from("<II", data, at)
            if reserved:
                raise SystemExit("entry %s: reserved word %#x" % (name, reserved))
            at += 8
        entries.append((name, attributes, size_low | size_high << 32, (uid1, uid2, uid3)))
    if at != len(data):
        raise SystemExit("buffer ends inside an entry")
    for name, attributes, size, uids in sorted(entries):
        print("%s attr=%#x size=%d uids=%s" % (name, attributes, size, ",".join("%#x" % u for u in uids)))


if __name__ == "__main__":
    main()
