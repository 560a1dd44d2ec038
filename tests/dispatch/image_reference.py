#!/usr/bin/env python3
"""Writes test images and their pixels as decoded by PIL, the reference for the guest image
decoding calls. For each image NAME the folder gets NAME.<ext> (the encoded file) and NAME.rgba
(PIL's decoding: width and height as two little-endian 32-bit words, then RGBA rows, top first).
Prints "ok" when done."""

import argparse
import io
import os
import struct


def gradient(width, height, mode):
    from PIL import Image
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * y * 7 + 19) & 255,
                            (x * 29 + y * 3 + 40) & 255)
    return image.convert(mode)


def cases():
    from PIL import Image
    yield "rgb_png", "png", gradient(61, 37, "RGB"), {}
    yield "rgba_png", "png", gradient(33, 20, "RGBA"), {}
    yield "grey_png", "png", gradient(17, 9, "L"), {}
    yield "rgb_bmp", "bmp", gradient(29, 13, "RGB"), {}
    yield "palette_gif", "gif", gradient(40, 24, "RGB").convert("P", palette=Image.ADAPTIVE, colors=64), {}
    yield "photo_jpeg", "jpeg", gradient(64, 48, "RGB"), {"quality": 95, "subsampling": 0}
    yield "large_jpeg", "jpeg", gradient(640, 480, "RGB"), {"quality": 90}
    yield "large_png", "png", gradient(640, 480, "RGB"), {}
    yield "progressive_jpeg", "jpeg", gradient(1600, 1200, "RGB"), {"quality": 90, "progressive": True}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True, help="folder the files are written into")
    args = parser.parse_args()
    from PIL import Image
    os.makedirs(args.out, exist_ok=True)
    for name, extension, image, options in cases():
        encoded = io.BytesIO()
        image.save(encoded, format=extension.upper(), **options)
        with open(os.path.join(args.out, name + "." + extension), "wb") as f:
            f.write(encoded.getvalue())
        decoded = Image.open(io.BytesIO(encoded.getvalue())).convert("RGBA")
        with open(os.path.join(args.out, name + ".rgba"), "wb") as f:
            f.write(struct.pack("<II", decoded.width, decoded.height))
            f.write(decoded.tobytes())
    print("ok")


if __name__ == "__main__":
    main()
