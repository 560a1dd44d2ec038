#!/usr/bin/env python3
"""Writes the inputs of the loader benchmarks into OUT_DIR with the tests' generators, once (a
folder that holds them already is left as it is):

    rofs.img, rofs.tree/   a ROFS image of 1,000 files of 63 KiB (63 MiB) and the tree it holds
    rom.img, rom.tree/     a ROM image of the same files and its tree
    paged.rom              a paged ROM: 8 KiB unpaged, then 1,024 byte-pair compressed pages
    e32_body.bin           4 MiB of code-like words, the body of the deflated E32 image

Usage: make_images.py OUT_DIR
"""

import argparse
import multiprocessing
import random
import struct
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2] / "tests"
sys.path.insert(0, str(TESTS / "loader"))
sys.path.insert(0, str(TESTS / "support"))
import epoc_compress  # noqa: E402
import make_rofs  # noqa: E402
import make_rom  # noqa: E402

FILES = 1000
FILE_SIZE = 63 * 1024
PAGES = 1024


def tree():
    """Ten folders of a hundred files each."""
    return [("dir%02d" % d, [("file%03d.bin" % f, FILE_SIZE) for f in range(FILES // 10)]) for d in range(10)]


def code_like(size, seed, words=2048):
    """Words drawn from a small vocabulary, as code compresses: about 2.5 to 1 with deflate."""
    rng = random.Random(seed)
    vocabulary = [rng.randbytes(4) for _ in range(words)]
    return b"".join(rng.choice(vocabulary) for _ in range(size // 4))


def compressed_page(n):
    # Byte pairs repeat within a page when its words come from a few dozen.
    return epoc_compress.bytepair_page(code_like(make_rom.PAGE, 1000 + n, 48))


def paged_rom():
    img = make_rom.image(make_rom.EKA2_BASE, 0x1F0)
    root, _ = make_rom.write_dir(img, [("readme.txt", 9)])
    unpaged = bytearray(make_rom.finish(img, [(1, root)], make_rom.BUILD_TIME_EKA2))
    unpaged += bytes(make_rom.UNPAGED - len(unpaged))
    first = make_rom.UNPAGED // make_rom.PAGE
    with multiprocessing.Pool(6) as pool:
        pages = pool.map(compressed_page, range(PAGES))
    index = bytearray(8 * (first + PAGES))
    stored = bytearray()
    stored_at = make_rom.UNPAGED + len(index)
    for n, raw in enumerate(pages, first):
        index[8 * n:8 * n + 8] = struct.pack("<IHBB", stored_at + len(stored), len(raw), 1, 1)
        stored += raw
    data = unpaged + index + stored
    struct.pack_into("<I", data, 0xF4, make_rom.UNPAGED + PAGES * make_rom.PAGE)
    struct.pack_into("<i", data, 0x148, make_rom.UNPAGED)
    struct.pack_into("<i", data, 0x150, make_rom.UNPAGED)
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", type=Path, help="the folder to write into")
    out = parser.parse_args().out
    if (out / "done").exists():
        return
    out.mkdir(parents=True, exist_ok=True)
    (out / "rofs.img").write_bytes(make_rofs.build(tree(), 0x200))
    make_rofs.write_tree(out / "rofs.tree", tree())
    img = make_rom.image(make_rom.EKA2_BASE, 0x1F0)
    root, _ = make_rom.write_dir(img, tree())
    (out / "rom.img").write_bytes(make_rom.finish(img, [(1, root)], make_rom.BUILD_TIME_EKA2))
    make_rofs.write_tree(out / "rom.tree", tree())
    (out / "paged.rom").write_bytes(paged_rom())
    (out / "e32_body.bin").write_bytes(code_like(4 << 20, 7))
    (out / "done").write_text("")


if __name__ == "__main__":
    main()
