#!/usr/bin/python3
"""Reference answers for the bitmap cache tests, written from the guest bitmap formats alone.

  bitmap_reference.py hash FILE...      one line per file: the content hash, in hexadecimal
  bitmap_reference.py convert FILE PAL  the 24-bit upload buffer of the bitmap, in hexadecimal

A FILE holds a 76-byte guest bitmap record followed by its pixel data; PAL holds 256
little-endian palette words.
"""
import argparse
import struct

import xxhash


def fields(blob):
    rec = blob[:76]
    uid, settings = struct.unpack_from("<II", rec, 0)
    byte_width, bitmap_size, header_size, width, height = struct.unpack_from("<iIIii", rec, 16)
    bpp, = struct.unpack_from("<I", rec, 44)
    compression, = struct.unpack_from("<I", rec, 56)
    mode = (settings >> 8) & 0xFF or settings & 0xFF
    return dict(uid=uid, mode=mode, byte_width=byte_width, bitmap_size=bitmap_size, header_size=header_size,
                width=width, height=height, bpp=bpp, compression=compression % 50 if compression >= 50 else compression,
                data=blob[76:])


def content_hash(blob):
    header = blob[20:60] + blob[16:20] + blob[0:4]
    seed = xxhash.xxh64_intdigest(header, seed=0xB1711A3F)
    size = struct.unpack_from("<I", blob, 20)[0]
    length = max(0, size - 40)
    data = blob[76:76 + length]
    if not data:
        return seed
    return xxhash.xxh3_64_intdigest(data, seed=seed)


def unrle8(src, room):
    out = bytearray()
    i = 0
    while i < len(src) and len(out) < room:
        n = struct.unpack_from("<b", src, i)[0]
        i += 1
        if n < 0:
            out += src[i:i - n]
            i -= n
        else:
            out += bytes([src[i]]) * (n + 1) if i < len(src) else b""
            i += 1
    out = out[:room]
    return bytes(out) + bytes(room - len(out))


def convert(blob, palette):
    f = fields(blob)
    w, h, bw = f["width"], f["height"], f["byte_width"]
    data = f["data"][:f["bitmap_size"] - min(f["header_size"], 40)]
    if f["compression"] == 1:
        data = unrle8(data, bw * h)
    stride = (w * 3 + 3) // 4 * 4
    out = bytearray(stride * h)

    def put(x, y, colour):
        out[y * stride + 3 * x:y * stride + 3 * x + 3] = bytes([(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF])

    def nibble(row_bytes, x, y):
        b = data[y * row_bytes + x // 2]
        return b >> 4 if x % 2 else b & 0x0F

    for y in range(h):
        for x in range(w):
            if f["mode"] == 5:
                put(x, y, palette[nibble(bw, x, y)])
            elif f["mode"] == 6:
                put(x, y, palette[data[y * bw + x]])
            elif f["mode"] == 3:
                v = nibble((w + 7) // 8 * 4, x, y) * 17
                put(x, y, v << 16 | v << 8 | v)
            elif f["bpp"] == 1:
                words = (w + 31) // 32
                word = struct.unpack_from("<I", data, (y * words + x // 32) * 4)[0]
                put(x, y, 0xFFFFFF if (word >> (x % 32)) & 1 else 0)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("hash", help="the content hash of each file").add_argument("files", metavar="FILE", nargs="*")
    convert_command = commands.add_parser("convert", help="the 24-bit upload buffer of the bitmap")
    convert_command.add_argument("file", metavar="FILE")
    convert_command.add_argument("palette", metavar="PAL")
    args = parser.parse_args()
    if args.command == "hash":
        for name in args.files:
            with open(name, "rb") as f:
                print("%016x" % content_hash(f.read()))
    else:
        with open(args.file, "rb") as f:
            blob = f.read()
        with open(args.palette, "rb") as f:
            palette = struct.unpack("<256I", f.read())
        print(convert(blob, palette).hex())


if __name__ == "__main__":
    main()
