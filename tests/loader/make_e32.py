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

and executables, written for the loader to refuse or to read within the memory their own bytes
take, whose deflate bodies expand to 32 MiB:

    shared_import_names.exe   2,097,000 import blocks of two entries that all name one DLL of
                              255 characters, which no drive holds
    shared_import_dll.exe     as many blocks that all name the kit's calc.dll, importing its
                              first two exports
    padding_relocations.exe   two relocation sections that claim 0xFFFFFFFF relocations and
                              hold 10-byte blocks of padding only, 1.6 million each
    relocations_past_end.exe  a relocation section whose size reaches past the image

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
          export_count=0, exe=False, imports=(0, 0), relocations=(0, 0)):
    """An E32 DLL, or an executable. The body is code and data unless given; claimed replaces the
    uncompressed size. imports is the import section's offset and block count, relocations the
    offsets of the code and data relocation sections."""
    plain = code + data
    stored = body if body is not None else (epoc_compress.deflate(plain) if compression == "deflate" else plain)
    uid1, uid2, uid3 = (e32_writer.UID_EXE, 0x100039CE, 0x10203051) if exe else (e32_writer.UID_DLL, 0, 0x10203050)
    heap_min, heap_max, stack = (0x1000, 0x100000, 0x5000) if exe else (0, 0, 0)
    header = struct.pack(
        "<IIIIIIIIBBHIIIIIIIIIIIIIIIIIIIIII",
        uid1, uid2, uid3, e32_writer.uid_checksum(uid1, uid2, uid3), e32_writer.SIGNATURE,
        0, e32_writer.MODULE_VERSION, e32_writer.COMPRESSION[compression], 2, 1, 0, 0, 0,
        (2 << 24) | (0 if exe else 1), len(code), len(data), heap_min, heap_max, stack, bss, 0, CODE_BASE,
        DATA_BASE, imports[1], export_dir_offset, export_count, len(code), HEADER_SIZE,
        HEADER_SIZE + len(code) if data else 0, imports[0], relocations[0], relocations[1],
        e32_writer.PRIORITY_FOREGROUND | (e32_writer.EKA2_CPU_ARMV5 << 16))
    header += struct.pack("<I", len(plain) if claimed is None else claimed)
    header += struct.pack("<IIIIIIHBB", uid3, 0, 0, 0, 0, 0, 0, 0, 0)
    assert len(header) == HEADER_SIZE
    return header + stored


def repeated(prefix, unit, count, suffix):
    """The deflate tokens of prefix, count copies of unit and suffix: the copies after the first
    are matches at the distance of one unit, so that tens of megabytes take a few hundred KiB."""
    tokens = list(prefix + unit)
    left = len(unit) * (count - 1)
    while left >= 3:
        step = min(258, left) if left - min(258, left) not in (1, 2) else left - 3
        tokens.append((step, len(unit)))
        left -= step
    tokens += list(unit[len(unit) - left:] if left else b"")
    return tokens + list(suffix), len(prefix) + len(unit) * count + len(suffix)


def deflated_exe(tokens_and_size, code=None, **fields):
    tokens, size = tokens_and_size
    return image(CODE if code is None else code, exe=True, compression="deflate",
                 body=epoc_compress.deflate_tokens(tokens), claimed=size, **fields)


def shared_imports(name, code=None):
    """2,097,000 import blocks that all name the DLL, each with two entries: the code offsets of
    the slots at 0 and 4."""
    blocks = 2097000
    code = CODE if code is None else code
    name += b"\0" * (4 - len(name) % 4)
    section = 4 + 16 * blocks + len(name)
    unit = struct.pack("<IiII", 4 + 16 * blocks, 2, 0, 4)
    return deflated_exe(repeated(code + struct.pack("<I", section), unit, blocks, name), code=code,
                        imports=(HEADER_SIZE + len(code), blocks))


def shared_import_names():
    return shared_imports(b"a" * 251 + b".dll")


def shared_import_dll():
    # The two slots hold ordinals 1 and 2 of the kit's DLL.
    return shared_imports(b"calc{000a0000}.dll", struct.pack("<4I", 1, 2, 0, 0))


def padding_relocations():
    blocks = 1600000
    # One block: page 0, 10 bytes, one padding entry.
    unit = struct.pack("<IIH", 0, 10, 0)
    head = struct.pack("<II", 8 + 10 * blocks, 0xFFFFFFFF)
    code_tokens, code_size = repeated(CODE + head, unit, blocks, b"")
    data_tokens, data_size = repeated(head, unit, blocks, b"")
    code_relocs = HEADER_SIZE + len(CODE)
    return deflated_exe((code_tokens + data_tokens, code_size + data_size), bss=16,
                        relocations=(code_relocs, code_relocs + 8 + 10 * blocks))


def relocations_past_end():
    section = struct.pack("<IIIIHH", 0x1000, 1, 0, 12, 0x1004, 0)
    return image(CODE + section, exe=True, relocations=(HEADER_SIZE + len(CODE), 0))


def noise(size, seed):
    rng = random.Random(seed)
    return rng.randbytes(size)


CODE = struct.pack("<4I", 0xE3A00000, 0xE12FFF1E, 0, 0)

VARIANTS = {
    "huge_bss.dll": lambda: image(CODE, data=bytes(range(16)), bss=0xFFFFFFF1),
    "claims_4gib.dll": lambda: image(CODE, compression="deflate", body=noise(4 << 20, 1), claimed=0xFFFFF000),
    "claims_too_much.dll": lambda: image(CODE + noise(0x10000, 2), compression="deflate", claimed=60 << 20),
    "empty_exports.dll": lambda: image(CODE, export_dir_offset=HEADER_SIZE + 8),
    "shared_import_names.exe": shared_import_names,
    "shared_import_dll.exe": shared_import_dll,
    "padding_relocations.exe": padding_relocations,
    "relocations_past_end.exe": relocations_past_end,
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
