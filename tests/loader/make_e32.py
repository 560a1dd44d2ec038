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

and executables that a loader must refuse as a phone out of memory refuses them, or within the
time their files are worth:

    bss_4gib.exe              a BSS of 0xFFFFFFFF bytes, past 4 GiB once rounded to whole pages
    bss_4gib.dll              the same BSS in a DLL exporting one function
    bss_4gib_import.exe       an executable that imports bss_4gib.dll
    huge_stack.exe            a stack of 0x7FFFF000 bytes and a heap of as many
    cycle/sys/bin/x_head.exe  an executable that imports x0.dll of three DLLs, x0.dll to x2.dll,
                              each importing the next and the last the first
    chain/sys/bin/c_head.exe  an executable that imports c0000.dll, which imports c0001.dll, and
                              so on to c9999.dll (beside it): 10,000 DLLs, each exporting one
                              function
    tail/sys/bin/t_head.exe   the same over 40 DLLs t00.dll to t39.dll, the last of which
                              imports absent.dll, which no drive holds
    blocks/sys/bin/blocks.exe an executable of 1,000 import blocks that each spell the name of
                              wide.dll (beside it) for themselves, cased and decorated in turns;
                              wide.dll exports one function and holds 64 MiB of code, deflated
                              to a few hundred KiB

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
          export_count=0, exe=False, imports=(0, 0), relocations=(0, 0), stack=None, heap=None):
    """An E32 DLL, or an executable. The body is code and data unless given; claimed replaces the
    uncompressed size. imports is the import section's offset and block count, relocations the
    offsets of the code and data relocation sections; an executable's stack size and its heap's
    minimum and maximum size may be given."""
    plain = code + data
    stored = body if body is not None else (epoc_compress.deflate(plain) if compression == "deflate" else plain)
    uid1, uid2, uid3 = (e32_writer.UID_EXE, 0x100039CE, 0x10203051) if exe else (e32_writer.UID_DLL, 0, 0x10203050)
    heap_min, heap_max, stack_size = (0x1000, 0x100000, 0x5000) if exe else (0, 0, 0)
    if stack is not None:
        stack_size = stack
    if heap is not None:
        heap_min, heap_max = heap
    header = struct.pack(
        "<IIIIIIIIBBHIIIIIIIIIIIIIIIIIIIIII",
        uid1, uid2, uid3, e32_writer.uid_checksum(uid1, uid2, uid3), e32_writer.SIGNATURE,
        0, e32_writer.MODULE_VERSION, e32_writer.COMPRESSION[compression], 2, 1, 0, 0, 0,
        (2 << 24) | (0 if exe else 1), len(code), len(data), heap_min, heap_max, stack_size, bss, 0, CODE_BASE,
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


def importer(names, exe=False, exports=0, code_words=(0xE3A00000, 0xE12FFF1E), bss=0):
    """An image whose import section names each DLL of names once, importing its ordinal 1 into
    a slot of its own; a DLL exports its first function as ordinal 1 when exports is 1."""
    words = list(code_words) + [1] * len(names)
    export_at = 4 * len(words)
    if exports:
        words.append(CODE_BASE)
    code = struct.pack("<%dI" % len(words), *words)
    blocks = b""
    strings = b""
    header_size = 4 + 12 * len(names)
    for i, name in enumerate(names):
        blocks += struct.pack("<IiI", header_size + len(strings), 1, 4 * (len(code_words) + i))
        strings += name + b"\0"
    strings += b"\0" * (-len(strings) % 4)
    section = struct.pack("<I", header_size + len(strings)) + blocks + strings if names else b""
    plain = code + section
    return image(code, exe=exe, bss=bss, compression="deflate", body=epoc_compress.deflate(plain), claimed=len(plain),
                 imports=(HEADER_SIZE + len(code), len(names)) if names else (0, 0),
                 export_dir_offset=HEADER_SIZE + export_at if exports else 0, export_count=exports)


def chain(prefix, count, digits, tail=()):
    """count DLLs, each importing the next, the last importing tail; and an executable at the
    head."""
    names = ["%s%0*d.dll" % (prefix, digits, i) for i in range(count)]
    files = {}
    for i, name in enumerate(names):
        after = [names[i + 1].encode()] if i + 1 < count else list(tail)
        files[name] = importer(after, exports=1)
    files[prefix + "_head.exe"] = importer([names[0].encode()], exe=True)
    return files


def cycle():
    """Three DLLs that import each other in a ring, and an executable that imports the first."""
    names = ["x%d.dll" % i for i in range(3)]
    files = {name: importer([names[(i + 1) % 3].encode()], exports=1) for i, name in enumerate(names)}
    files["x_head.exe"] = importer([names[0].encode()], exe=True)
    return files


def blocks():
    """An executable whose 1,000 import blocks all name one DLL of 64 MiB of deflated code."""
    head = struct.pack("<3I", 0xE3A00000, 0xE12FFF1E, CODE_BASE)
    size = 64 << 20
    tokens, _ = repeated(head, b"\0" * 4, (size - len(head)) // 4, b"")
    wide = image(bytes(size), compression="deflate", body=epoc_compress.deflate_tokens(tokens), claimed=size,
                 export_dir_offset=HEADER_SIZE + 8, export_count=1)
    spellings = [b"wide.dll", b"WIDE.DLL", b"wide{000a0000}.dll", b"Wide[10203050].dll"]
    return {"wide.dll": wide, "blocks.exe": importer([spellings[i % 4] for i in range(1000)], exe=True)}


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
    "bss_4gib.exe": lambda: image(CODE, bss=0xFFFFFFFF, exe=True),
    "bss_4gib.dll": lambda: importer([], exports=1, bss=0xFFFFFFFF),
    "bss_4gib_import.exe": lambda: importer([b"bss_4gib.dll"], exe=True),
    "huge_stack.exe": lambda: image(CODE, exe=True, stack=0x7FFFF000, heap=(0x7FFFF000, 0x7FFFF000)),
}

FOLDERS = {
    "chain": lambda: chain("c", 10000, 4),
    "tail": lambda: chain("t", 40, 2, tail=[b"absent.dll"]),
    "cycle": cycle,
    "blocks": blocks,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", type=Path, help="the folder to write into")
    out = parser.parse_args().out
    out.mkdir(parents=True, exist_ok=True)
    for name, build in VARIANTS.items():
        (out / name).write_bytes(build())
    for folder, build in FOLDERS.items():
        bin_folder = out / folder / "sys" / "bin"
        bin_folder.mkdir(parents=True, exist_ok=True)
        for name, raw in build().items():
            (bin_folder / name).write_bytes(raw)


if __name__ == "__main__":
    main()
