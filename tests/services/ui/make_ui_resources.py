#!/usr/bin/env python3
"""Writes the UI server fixtures from the records' layouts.

OUT_DIR/z is a drive folder with "resource/apps/PrioritySet.rsc" (resource 2
holds the view server's priority, 0x12345678) and "resource/avkon.rsc", whose
resources 2 to 8 are softkey resources:
    2  "OK" (command 3001), "Cancel" (3002)
    3  an empty first button (command 7), then "Back" (0xFFFF)
    4  two empty buttons
    5  version-10 buttons with bitmap file names: "Yes" (0x10), "No" (0x11)
    6  one button only
    7  a button of version 3
    8  the second button's text cut short
OUT_DIR/query holds message query packets (texts in SCSU, made by ICU's
uconv, or 8-bit): ok, swap, empty, extended, count, version, cut, missing
name the softkey resource they ask for (missing: one avkon.rsc lacks);
bad_signature and short (13 bytes) are malformed.
OUT_DIR/z/resource/uiklaf/eikpriv.rsc holds the default FEP id "ABC" as
resource 8.
"""

import argparse
import os
import struct
import subprocess

PRIORITY = 0x12345678
SIGNATURE = 0x116BBA
FIRST_TEXT = "Header"
SECOND_TEXT = "Grüße, Ω ≠ ∞"


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def legacy_rsc(resources):
    """An uncompressed resource file of the old layout: resources 1 to n, then the index."""
    data = b"".join(resources)
    offsets = [4]
    for r in resources:
        offsets.append(offsets[-1] + len(r))
    index = b"".join(u16(o) for o in offsets)
    return u16(4 + len(data)) + u16(len(index) | 1) + data + index


def resource_text(text, position):
    """A length byte, a pad byte to an even position before any text, then UTF-16."""
    out = u8(len(text))
    if text and (position + 1) % 2:
        out += b"\0"
    return out + text.encode("utf-16-le")


def button(command, text, position, version=0, bitmap=""):
    out = u8(version) + u16(command)
    if version == 10:
        out += u16(0xABCD)
    out += resource_text(text, position + len(out))
    out += resource_text(bitmap, position + len(out))
    return out + u16(0x4001) + u16(0x4002)


def softkeys(buttons, count=None):
    """Ten bytes the reader skips, the button count, then the buttons."""
    out = b"\x11" * 10 + u16(len(buttons) if count is None else count)
    for b in buttons:
        out += button(*b[:2], len(out), *b[2:])
    return out


def scsu(text):
    return subprocess.run(["uconv", "-f", "utf-8", "-t", "SCSU"], input=text.encode("utf-8"),
                          capture_output=True, check=True).stdout


def compact(value):
    """A compact length word: one, two or four bytes by size."""
    if value < 0x80:
        return u8(value << 1)
    if value < 0x4000:
        return u16(value << 2 | 1)
    return u32(value << 3 | 3)


def stream_text(text, narrow):
    """The 16-bit bound, the length word (bit 0 set for 8-bit text), then the text."""
    head = u16(len(text)) + compact(len(text) << 1 | (1 if narrow else 0))
    return head + (text.encode("latin-1") if narrow else scsu(text))


def packet(resource_id, signature=SIGNATURE):
    return (u32(signature) + u32(resource_id) + b"\x22" * 6 + stream_text(FIRST_TEXT, True) +
            stream_text(SECOND_TEXT, False))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", help="folder to write the fixtures into")
    out = parser.parse_args().out_dir

    write(os.path.join(out, "z", "resource", "apps", "PrioritySet.rsc"),
          legacy_rsc([b"\0\0", u32(PRIORITY)]))
    cut = softkeys([(1, "A"), (2, "Longer")])
    write(os.path.join(out, "z", "resource", "avkon.rsc"), legacy_rsc([
        b"\0\0",
        softkeys([(3001, "OK"), (3002, "Cancel")]),
        softkeys([(7, ""), (0xFFFF, "Back")]),
        softkeys([(1, ""), (2, "")]),
        softkeys([(0x10, "Yes", 10, "z:\\avkon.mbm"), (0x11, "No", 10, "")]),
        softkeys([(1, "Only")], count=1),
        softkeys([(1, "A", 3), (2, "B")]),
        cut[:len(cut) - 9],
    ]))
    write(os.path.join(out, "z", "resource", "uiklaf", "eikpriv.rsc"),
          legacy_rsc([b"\0\0"] * 7 + [resource_text("ABC", 0)]))
    queries = {"ok": 2, "swap": 3, "empty": 4, "extended": 5, "count": 6, "version": 7, "cut": 8, "missing": 99}
    for name, resource in queries.items():
        write(os.path.join(out, "query", name + ".bin"), packet(resource))
    write(os.path.join(out, "query", "bad_signature.bin"), packet(2, SIGNATURE + 1))
    write(os.path.join(out, "query", "short.bin"), packet(2)[:13])


if __name__ == "__main__":
    main()
