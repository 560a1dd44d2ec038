#!/usr/bin/env python3
"""Writes MTM group resource files for the messaging registry tests: resource 1 holds the group
(MTM UID, technology type UID, a 2-byte component count, then per component a resource text
name, component UID, specific UID, four 16-bit words and, for the specific UID 0x10202D51, a
resource text file name); resource 2 holds the two capability bytes. The fax group's name is
Cyrillic, so that its compressed form on EKA2 is more than its ASCII bytes."""

import argparse
import os
import struct

FILE_COMPONENT = 0x10202D51

SMS_GROUP = (0x1000102C, 0x1000102D, [
    ("SMS server MTM", 0x10003C5F, FILE_COMPONENT, (2, 0x0102, 0x03, 0x04), "z:\\sys\\bin\\smss.dll"),
    ("SMS client MTM", 0x10003C60, 0x1000102E, (1, 0x0A0B, 0x0C0D, 0x0E), None),
])
FAX_GROUP = (0x10000F81, 0x10000F82, [
    ("Факс-клиент MTM", 0x10003C60, 0x10000F83, (5, 6, 7, 8), None),
])


def text(body, offset):
    out = struct.pack("<B", len(body))
    if len(body) and (offset + 1) % 2:
        out += b"\0"
    return out + body.encode("utf-16-le")


def group_resource(group):
    mtm, technology, components = group
    data = struct.pack("<IIH", mtm, technology, len(components))
    for name, component, specific, words, file_name in components:
        data += text(name, len(data))
        data += struct.pack("<II4H", component, specific, *words)
        if specific == FILE_COMPONENT:
            data += text(file_name, len(data))
    return data


def legacy_plain(resources):
    data = b"".join(resources)
    offsets = [4]
    for r in resources:
        offsets.append(offsets[-1] + len(r))
    index = b"".join(struct.pack("<H", o) for o in offsets)
    return struct.pack("<HH", 4 + len(data), len(index) | 1) + data + index


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder", help="where sms.rsc, fax.rsc, empty.rsc and registry.dat are written")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    files = {
        "sms.rsc": [group_resource(SMS_GROUP), bytes([0x11, 0x22])],
        "fax.rsc": [group_resource(FAX_GROUP)],
        "empty.rsc": [b""],
    }
    for name, resources in files.items():
        with open(os.path.join(args.folder, name), "wb") as out:
            out.write(legacy_plain(resources))
    # A registry file listing two of them, each path a u64 byte count and its UTF-8 bytes.
    with open(os.path.join(args.folder, "registry.dat"), "wb") as out:
        for path in ("z:\\resource\\messaging\\mtm\\sms.rsc", "z:\\resource\\messaging\\mtm\\fax.rsc"):
            out.write(struct.pack("<Q", len(path)) + path.encode())


if __name__ == "__main__":
    main()
