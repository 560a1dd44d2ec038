#!/usr/bin/env python3
"""Writes multi-bitmap (MBM) files for the font and bitmap server's tests, from the file layout
alone: a file header (UIDs 0x10000037 and 0x10000042, the UID checksum word, the trailer's
offset), each bitmap as a 40-byte header and its data, and a trailer with the bitmap count and
the offset of every bitmap. Compressed data comes from this script's own run-length encoders.

Next to each file it writes, for every bitmap, the decompressed bytes the server must hold
(NAME.INDEX.raw), and a manifest (mbm.json) listing the files and their bitmaps."""

import argparse
import json
import os
import struct
import zlib

FILE_UID = 0x10000037
MULTI_BITMAP_UID = 0x10000042
WRAPPER_UID = 0x101FB032


def byte_width(width, bpp):
    if bpp == 1:
        return (width + 31) // 32 * 4
    if bpp == 2:
        return (width + 15) // 16 * 4
    if bpp == 4:
        return (width + 7) // 8 * 4
    if bpp == 8:
        return (width + 3) // 4 * 4
    if bpp in (12, 16):
        return (width * 2 + 3) // 4 * 4
    if bpp == 24:
        return (width * 3 + 11) // 12 * 12
    if bpp == 32:
        return width * 4
    return 0


def rle_units(data, unit):
    """Byte-run coding of units of `unit` bytes: a count byte c >= 0 repeats the next unit c + 1
    times, a negative c copies -c units; runs and copies hold at most 128 units."""
    units = [data[i:i + unit] for i in range(0, len(data), unit)]
    out = bytearray()
    i = 0
    literal = []

    def flush():
        while literal:
            part = literal[:128]
            del literal[:128]
            out.append((256 - len(part)) & 0xFF)
            for u in part:
                out.extend(u)

    while i < len(units):
        run = 1
        while i + run < len(units) and run < 128 and units[i + run] == units[i]:
            run += 1
        if run >= 2:
            flush()
            out.append(run - 1)
            out.extend(units[i])
            i += run
        else:
            literal.append(units[i])
            i += 1
    flush()
    return bytes(out)


def rle_12(data):
    """12-bit coding: 16-bit words whose top 4 bits are the repeat count less 1 and whose low 12
    bits are the pixel."""
    words = [struct.unpack_from("<H", data, i)[0] & 0x0FFF for i in range(0, len(data), 2)]
    out = bytearray()
    i = 0
    while i < len(words):
        run = 1
        while i + run < len(words) and run < 16 and words[i + run] == words[i]:
            run += 1
        out += struct.pack("<H", ((run - 1) << 12) | words[i])
        i += run
    return bytes(out)


def pattern(size, seed, unit):
    """Bytes with runs and noise, so that both kinds of RLE packet appear."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        value = bytes(((state >> (8 * k)) & 0xFF) for k in range(unit))
        repeat = 1 + (state >> 20) % 5 if state & 1 else 1
        out += value * repeat
    return bytes(out[:size])


def encode(raw, compression):
    if compression == 0:
        return raw
    if compression == 1:
        return rle_units(raw, 1)
    if compression == 2:
        return rle_12(raw)
    if compression == 3:
        return rle_units(raw, 2)
    if compression == 4:
        return rle_units(raw, 3)
    if compression == 5:
        # 32-bit pixels kept as their three low bytes.
        return rle_units(b"".join(raw[i:i + 3] for i in range(0, len(raw), 4)), 3)
    if compression == 6:
        return rle_units(raw, 4)
    raise ValueError(compression)


def bitmap_raw(width, height, bpp, seed):
    size = byte_width(width, bpp) * height
    unit = {12: 2, 16: 2, 24: 3, 32: 4}.get(bpp, 1)
    raw = pattern(size, seed, unit)
    if bpp == 12:
        raw = b"".join(struct.pack("<H", struct.unpack_from("<H", raw, i)[0] & 0x0FFF) for i in range(0, size, 2))
    return raw


def mbm(bitmaps):
    """bitmaps: (header fields, stored data); the file's bytes."""
    body = bytearray()
    offsets = []
    at = 20
    for fields, stored in bitmaps:
        offsets.append(at)
        width, height, bpp, color, compression = fields
        header = struct.pack("<10I", 40 + len(stored), 40, width, height, (width * 15) & 0xFFFFFFFF, (height * 15) & 0xFFFFFFFF, bpp, color, 0,
                             compression)
        body += header + stored
        at += len(header) + len(stored)
        while at % 4:
            body.append(0)
            at += 1
    trailer = struct.pack("<I", len(offsets)) + b"".join(struct.pack("<I", o) for o in offsets)
    return struct.pack("<5I", FILE_UID, MULTI_BITMAP_UID, 0, 0, at) + bytes(body) + trailer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the files into")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    manifest = {}

    def write(name, data, bitmaps):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        entries = []
        for index, (fields, raw) in enumerate(bitmaps):
            if raw is not None:
                with open(os.path.join(args.out, "%s.%d.raw" % (name, index)), "wb") as f:
                    f.write(raw)
            width, height, bpp, color, compression = fields
            entries.append({"width": width, "height": height, "bpp": bpp, "color": color,
                            "compression": compression,
                            "size": len(raw) if raw is not None else -1,
                            "crc": zlib.crc32(raw) if raw is not None else 0})
        manifest[name] = entries

    # Plain data: 8, 16 and 24 bits per pixel.
    plain = [((16, 16, 8, 1, 0), 11), ((10, 7, 16, 1, 0), 12), ((5, 3, 24, 1, 0), 13)]
    items = [(f, bitmap_raw(f[0], f[1], f[2], s)) for f, s in plain]
    write("plain.mbm", mbm([(f, encode(r, 0)) for f, r in items]), items)

    # Every run-length type; type 5 (three bytes kept of four) is no data the server can load.
    coded = [((20, 9, 8, 1, 1), 21), ((9, 6, 12, 1, 2), 22), ((13, 5, 16, 1, 3), 23), ((7, 8, 24, 1, 4), 24),
             ((6, 4, 32, 1, 5), 25), ((11, 10, 32, 1, 6), 26)]
    items = [(f, bitmap_raw(f[0], f[1], f[2], s)) for f, s in coded]
    write("rle.mbm", mbm([(f, encode(r, f[4])) for f, r in items]),
          [(f, None if f[4] == 5 else r) for f, r in items])

    # Wrapped: a 20-byte wrapper whose word at 16 says 6 more bytes follow, the multi-bitmap
    # from 28 on; and one whose length reaches past the file's end.
    inner_items = items[:1]
    inner = mbm([(f, encode(r, f[4])) for f, r in inner_items])
    wrapper = struct.pack("<5I", WRAPPER_UID, 0, 0, 0, 6) + b"\0" * 8
    write("wrapped.mbm", wrapper + inner, inner_items)
    wrapper_past = struct.pack("<5I", WRAPPER_UID, 0, 0, 0, 0x100000)
    write("wrapped_past.mbm", wrapper_past + inner, [])

    # A bitmap whose width no bitmap can have.
    huge = [(0x40000000, 1, 1, 0, 0)]
    write("huge.mbm", mbm([(huge[0], b"\0" * 16)]), [])

    # A large bitmap of 32-bit pixels (over 64 KiB, in the large chunk on every layout).
    big = [((160, 120, 32, 1, 6), 31)]
    items = [(f, bitmap_raw(f[0], f[1], f[2], s)) for f, s in big]
    write("big.mbm", mbm([(f, encode(r, f[4])) for f, r in items]), items)

    with open(os.path.join(args.out, "mbm.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
