#!/usr/bin/env python3
"""Builds damaged E32 images by hand, from the E32 layout: a second-generation V-format header
(the 124 common bytes, the uncompressed size, the 28-byte extended header), a code section of a
few words and the rest the variant asks for. Each breaks one rule that a loader must not take on
trust:

    huge_bss.dll         16 bytes of data and a BSS of 0xFFFFFFF1 bytes: together past 4 GiB,
                         4 KiB once added up in 32 bits
    claims_4gib.dll      4 MiB of deflate body whose header claims 0xFFFFF000 bytes once
                         decompressed; the body is not even deflate data
    claims_too_much.dll  a good deflate body of 64 KiB claiming 60 MiB, less than the body
                         could expand to: only decoding shows the claim false
    empty_exports.dll    an export directory offset with an export count of 0

Usage: make_e32.py OUTPUT_DIR
"""

import argparse
import random
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "guest" / "e32"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import e32_writer  # noqa: E402
import epoc_compress  # noqa: E402

HEADER_SIZE = 0x9C
CODE_BASE = 0x8000
DATA_BASE = 0x400000


def image(code, data=b"", bss=0, compression="none", body=None, claimed=None, export_dir_offset=0,
          export_count=0):
    """An E32 DLL. The body is code and data unless given; claimed replaces the uncompressed size."""
    plain = code + data
    stored = body if body is not None else (epoc_compress.deflate(plain) if compression == "deflate" else plain)
    uid1, uid2, uid3 = e32_writer.UID_DLL, 0, 0x10203050
    header = struct.pack(
        "<IIIIIIIIBBHIIIIIIIIIIIIIIIIIIIIII",
        uid1, uid2, uid3, e32_writer.uid_checksum(uid1, uid2, uid3), e32_writer.SIGNATURE,
        0, e32_writer.MODULE_VERSION, e32_writer.COMPRESSION[compression], 2, 1, 0, 0, 0, (2 << 24) | 1,
        len(code), len(data), 0, 0, 0, bss, 0, CODE_BASE, DATA_BASE, 0, export_dir_offset, export_count,
        len(code), HEADER_SIZE, HEADER_SIZE + len(code) if data else 0, 0, 0, 0,
        e32_writer.PRIORITY_FOREGROUND | (e32_writer.EKA2_CPU_ARMV5 << 16))
    header += struct.pack("<I", len(plain) if claimed is None else claimed)
    header += struct.pack("<IIIIIIHBB", uid3, 0, 0, 0, 0, 0, 0, 0, 0)
    assert len(header) == HEADER_SIZE
    return header + stored


def noise(size, seed):
    rng = random.Random(seed)
    return rng.randbytes(size)


CODE = struct.pack("<4I", 0xE3A00000, 0xE12FFF1E, 0, 0)

VARIANTS = {
    "huge_bss.dll": lambda: image(CODE, data=bytes(range(16)), bss=0xFFFFFFF1),
    "claims_4gib.dll": lambda: image(CODE, compression="deflate", body=noise(4 << 20, 1), claimed=0xFFFFF000),
    "claims_too_much.dll": lambda: image(CODE + noise(0x10000, 2), compression="deflate", claimed=60 << 20),
    "empty_exports.dll": lambda: image(CODE, export_dir_offset=HEADER_SIZE + 8),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", type=Path, help="the folder to write into")
    out = parser.parse_args().out
    out.mkdir(parents=True, exist_ok=True)
    for name, build in VARIANTS.items():
        (out / name).write_bytes(build())


if __name__ == "__main__":
    main()
