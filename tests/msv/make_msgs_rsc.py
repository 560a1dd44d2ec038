#!/usr/bin/env python3
"""Writes a msgs.rsc for the messaging index tests: a plain resource file whose resource 1
holds the standard entry records (a 2-byte count, then per record six 32-bit words and two
texts, each a count byte, a pad byte when the characters would start at an odd offset, and
UTF-16LE characters)."""

import argparse
import os
import struct

ROOT = 0x1000
SERVICE = 0x10000F68
FOLDER = 0x10000F69
LOCAL_MTM = 0x10000F71

# id, parent, service, type, mtm, data, description, details. Some ids carry top bits that the
# index must drop; the data words carry bits the index stores unchanged.
STANDARD = [
    (0x10001001, ROOT, 0, SERVICE, LOCAL_MTM, 0x00000000, "Local", ""),
    (0x20001002, 0x1001, 0x1001, FOLDER, LOCAL_MTM, 0x00008000, "Inbox", "In"),
    (0x00001003, 0x1001, 0x1001, FOLDER, LOCAL_MTM, 0x00008000, "Outbox", "Out box"),
    (0xF0001004, 0x1001, 0x1001, FOLDER, LOCAL_MTM, 0x00008000, "Drafts", ""),
    (0x00001005, 0x1001, 0x1001, FOLDER, LOCAL_MTM, 0x00008000, "Sent", "S"),
    (0x00001006, 0x1001, 0x1001, FOLDER, LOCAL_MTM, 0x00000200, "Deleted", "hidden"),
]


def text(body, offset):
    """The text at `offset` of the resource data."""
    out = struct.pack("<B", len(body))
    if len(body) and (offset + 1) % 2:
        out += b"\0"
    return out + body.encode("utf-16-le")


def records_resource(records):
    data = struct.pack("<H", len(records))
    for ident, parent, service, kind, mtm, flags, description, details in records:
        data += struct.pack("<6I", ident, parent, service, kind, mtm, flags)
        data += text(description, len(data))
        data += text(details, len(data))
    return data


def legacy_plain(resources):
    """The legacy plain layout: index offset, index size, the resources, their offsets."""
    data = b"".join(resources)
    offsets = [4]
    for r in resources:
        offsets.append(offsets[-1] + len(r))
    index = b"".join(struct.pack("<H", o) for o in offsets)
    return struct.pack("<HH", 4 + len(data), len(index) | 1) + data + index


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", help="the resource file to write")
    parser.add_argument("--empty", action="store_true", help="a record count of 0")
    parser.add_argument("--short", action="store_true", help="resource 1 of one byte only")
    args = parser.parse_args()
    if args.short:
        resource = b"\x01"
    else:
        resource = records_resource([] if args.empty else STANDARD)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "wb") as out:
        out.write(legacy_plain([resource]))


if __name__ == "__main__":
    main()
