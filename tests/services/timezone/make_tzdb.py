#!/usr/bin/env python3
"""Writes the parts of a guest time zone database (tzdb.dbz) that the zone lookup reads, from
the layout alone: a 52-byte header with the offsets of the string table (at 8), the zone table
(20), the zone index (24) and the link table (28) and the default zone's record offset (48,
16-bit); strings as a length byte and the text; 6-byte zone records (id, name string offset,
region string offset); the index (count, record offsets); the links (count, then name string
offset and record offset each). All little-endian.

Usage: make_tzdb.py [--zone ID:REGION:NAME ...] [--link NAME:ZONE_NUMBER ...]
                    [--default ZONE_NUMBER] [--truncate BYTES] OUT
"""

import argparse
import struct


def main():
    parser = argparse.ArgumentParser(description="Write a guest time zone database for the zone lookup.")
    parser.add_argument("--zone", action="append", default=[], help="ID:REGION:NAME (REGION may be empty)")
    parser.add_argument("--link", action="append", default=[], help="NAME:ZONE_NUMBER (0 is the first --zone)")
    parser.add_argument("--default", type=int, help="the default zone's number; without it the offset points nowhere")
    parser.add_argument("--truncate", type=int, help="keep only this many bytes")
    parser.add_argument("out")
    args = parser.parse_args()

    strings = b""
    string_offsets = {}

    def string(text):
        nonlocal strings
        if text not in string_offsets:
            string_offsets[text] = len(strings)
            data = text.encode("utf-8")
            strings += struct.pack("<B", len(data)) + data
        return string_offsets[text]

    records = b""
    record_offsets = []
    for zone in args.zone:
        zone_id, region, name = zone.split(":", 2)
        record_offsets.append(len(records))
        records += struct.pack("<HHH", int(zone_id, 0), string(name), string(region))
    index = struct.pack("<H", len(record_offsets)) + b"".join(struct.pack("<H", o) for o in record_offsets)
    links = struct.pack("<H", len(args.link))
    for link in args.link:
        name, number = link.rsplit(":", 1)
        links += struct.pack("<HH", string(name), record_offsets[int(number)])

    string_table = 52
    zone_table = string_table + len(strings)
    zone_index = zone_table + len(records)
    link_table = zone_index + len(index)
    default = 0xFFFF if args.default is None else record_offsets[args.default]
    header = bytearray(52)
    struct.pack_into("<I", header, 8, string_table)
    struct.pack_into("<I", header, 20, zone_table)
    struct.pack_into("<I", header, 24, zone_index)
    struct.pack_into("<I", header, 28, link_table)
    struct.pack_into("<H", header, 48, default)
    data = bytes(header) + strings + records + index + links
    if args.truncate is not None:
        data = data[: args.truncate]
    with open(args.out, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
