#!/usr/bin/env python3
"""Makes the inputs and expected outputs of the image decoding, camera and text input device
programs with PIL: a PNG and a grey JPEG (uniform 8 x 8 blocks at quality 100, which every
conforming decoder gives back exactly) embedded in a C source, their rows' FNV-1a hashes in each
of the three layouts as decoded by PIL, the camera's picture as a PNG file and the hash of the
8 x 6 frame a camera gives of it (nearest neighbour, blue, green, red, 0xFF)."""

import argparse
import io
import os
import struct
import zlib


def fnv(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def embed(name, data):
    lines = [f"const unsigned int {name}_size = {len(data)};", f"const unsigned char {name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def layouts(rgba, width, height):
    out = []
    for code, order in ((0, (2, 1, 0, 3)), (1, (0, 1, 2, 3)), (2, (0, 1, 2))):
        for y in range(height):
            row = bytearray()
            for x in range(width):
                p = rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]
                row.extend(p[i] for i in order)
            out.append((code, y, fnv(row)))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True, help="folder the files are written into")
    args = parser.parse_args()
    from PIL import Image

    os.makedirs(args.out, exist_ok=True)
    png_image = Image.new("RGBA", (20, 12))
    px = png_image.load()
    for y in range(12):
        for x in range(20):
            px[x, y] = ((x * 13) & 255, (y * 21) & 255, (x * y * 5) & 255, (200 + x) & 255)
    png = io.BytesIO()
    png_image.save(png, format="PNG")
    grey = Image.new("L", (24, 16))
    gp = grey.load()
    for y in range(16):
        for x in range(24):
            gp[x, y] = ((x // 8) * 70 + (y // 8) * 40 + 20) & 255
    jpeg = io.BytesIO()
    grey.save(jpeg, format="JPEG", quality=100)
    # A 1 x 1 RGBA PNG whose image data inflates to 1.6 GB: the program builds it from the zlib
    # stream of one MiB of zeros, flushed whole so that it repeats, then its end. The header
    # part is the signature, IHDR and the IDAT chunk's length and type; CRCs are not checked.
    deflater = zlib.compressobj(9)
    first = deflater.compress(bytes(1 << 20)) + deflater.flush(zlib.Z_FULL_FLUSH)
    block = deflater.compress(bytes(1 << 20)) + deflater.flush(zlib.Z_FULL_FLUSH)
    assert first[2:] == block
    end = deflater.flush(zlib.Z_FINISH)
    repeats = 1600
    idat_length = len(first) + (repeats - 1) * len(block) + len(end)
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    head = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(ihdr)) + b"IHDR" + ihdr +
            struct.pack(">I", zlib.crc32(b"IHDR" + ihdr)) + struct.pack(">I", idat_length) + b"IDAT" + first)
    trailer = end + b"\0\0\0\0" + struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND"))
    # A 128 x 128 RGBA PNG whose CgBI chunk (raw deflate) comes after its image data. With a zlib
    # header the data reads as one stored block of 65,279 bytes, within the 65,664 declared; raw
    # from its first byte, as the reader reads it once it has seen the chunk, as a stored block of
    # 256 bytes and then the same MiB blocks of zeros, 1.6 GB. The program builds it from its head
    # (up to the end of that first block), the repeated block and its trailer.
    cgbi_data = bytes([0, 0, 1, 0xFF, 0xFE, 0, 1]) + bytes(254)
    cgbi_length = len(cgbi_data) + repeats * len(block) + len(end)
    cgbi_ihdr = struct.pack(">IIBBBBB", 128, 128, 8, 6, 0, 0, 0)
    cgbi_head = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(cgbi_ihdr)) + b"IHDR" + cgbi_ihdr +
                 struct.pack(">I", zlib.crc32(b"IHDR" + cgbi_ihdr)) + struct.pack(">I", cgbi_length) + b"IDAT" +
                 cgbi_data)
    cgbi_trailer = (end + b"\0\0\0\0" + struct.pack(">I", 4) + b"CgBI" + b"\x50\x00\x20\x06" + b"\0\0\0\0" +
                    struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND")))
    with open(os.path.join(args.out, "device_images.c"), "w") as f:
        f.write(embed("png_file", png.getvalue()) + embed("jpeg_file", jpeg.getvalue()) +
                embed("bomb_head", head) + embed("bomb_block", block) + embed("bomb_trailer", trailer) +
                f"const unsigned int bomb_repeats = {repeats - 1};\n" +
                embed("cgbi_head", cgbi_head) + embed("cgbi_trailer", cgbi_trailer) +
                f"const unsigned int cgbi_repeats = {repeats};\n")

    lines = []
    for name, data in (("png", png.getvalue()), ("jpeg", jpeg.getvalue())):
        decoded = Image.open(io.BytesIO(data))
        channels = len(decoded.getbands())
        rgba = decoded.convert("RGBA")
        lines.append(f"{name}: {rgba.width} {rgba.height} {channels}")
        for code, y, h in layouts(rgba.tobytes(), rgba.width, rgba.height):
            lines.append(f"{name} {code} {y}: 0x{h:x}")
    lines.append("unknown: -5 -20")
    lines.append("tables: -5 -20")
    lines.append("bomb: -20")
    lines.append("cgbi: -20")
    lines.append("scans: -20")
    lines.append("strings: -20")
    with open(os.path.join(args.out, "image_decode.expected"), "w") as f:
        f.write("\n".join(lines) + "\n")

    picture = Image.new("RGB", (32, 24))
    cp = picture.load()
    for y in range(24):
        for x in range(32):
            cp[x, y] = ((x * 8) & 255, (y * 10) & 255, ((x + y) * 4) & 255)
    picture.save(os.path.join(args.out, "camera_picture.png"))
    frame = bytearray()
    for y in range(6):
        for x in range(8):
            r, g, b = cp[x * 32 // 8, y * 24 // 6]
            frame.extend((b, g, r, 0xFF))
    camera = ["cameras: 1", "handle: 1", "start: 0", "frame: 0", f"bytes: {len(frame)}", f"hash: 0x{fnv(frame):x}",
              "stop: 0"]
    with open(os.path.join(args.out, "camera_frames.expected"), "w") as f:
        f.write("\n".join(camera) + "\n")


if __name__ == "__main__":
    main()
