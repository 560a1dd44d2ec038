#!/usr/bin/env python3
"""Builds synthetic phone firmware for the device installation tests: RPKG archives of both
versions, ROM images, and VPL variant lists with FPSX images (CORE, ROFS, FAT and unrecognised
ones), with the trees each must install to, and damaged variants.

RPKG, little-endian: a header of four 32-bit magic words 'R', 'P', 'K' and '2' (version 2) or
'G' (version 1), an 8-bit major and minor version, a 16-bit build, a 32-bit entry count, and in
version 2 a 32-bit header size (32) and the 32-bit machine UID. Entries follow back to back: two
64-bit words, the 64-bit path length in UTF-16 units, the UTF-16LE path starting with the drive,
a colon and a backslash, the 64-bit data size and the data.

FPSX, lengths and addresses big-endian: a first byte, the header size H (the bytes from offset 5
to the first block), the TLV count and the TLV entries (type, 1-byte length, data), then blocks:
the kind character ('T' code, ']' descriptor), a spare byte, the header type, the header length
L, the header fields, one byte, and the content padded to 512 bytes. Header type 0x17 (binary):
1, 2 and 2 bytes, a byte 1, content length, address. 0x27 (ROFS hash): a 20-byte hash, a 12-byte
description, 1, 2 and 2 bytes, content length, address. 0x28 (core certificate): the fields of
0x27, then 20 and 2 bytes. A group of blocks is contiguous in flash: each block's address lies
within the previous block's range, and a ']' after a 'T' opens a new group. The CORE image's
code blocks hold 3072 bytes before the ROM image; the first code block of an image may start
with zero padding.
"""

import argparse
import random
import shutil
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "loader"))
import make_rofs  # noqa: E402
import make_rom  # noqa: E402

CORE_SKIP = 3072


def hal_dll(uid):
    marker = struct.pack("<I", 11) + "HAL-UserHal".encode("utf-16-le") + b"\0\0"
    return bytes(range(64)) + marker + bytes(20) + struct.pack("<I", uid) + b"tail of the library"


def noise(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


# Trees are lists of (name, bytes) and (name, [children]).
def rpkg_tree():
    return [
        ("resource", [
            ("versions", [
                ("product.txt", b"Manufacturer=Nokia\r\nProduct=RM-505\r\nModel=Nokia 5800 XpressMusic\r\n"),
                ("platform.txt", b"SymbianOSMajorVersion = 9\r\nSymbianOSMinorVersion = 4\r\n"),
            ]),
            ("bootdata", [("languages.txt", b"01,d\r\n02\r\n03\r\n")]),
        ]),
        ("sys", [("bin", [("hal.dll", hal_dll(0x20014DDD)), ("euser.dll", noise(150000, 1))])]),
        ("private", [("10202be9", [("empty.cre", b"")])]),
    ]


def flatten(items, prefix=""):
    """(guest path below the drive, bytes) of every file, in tree order."""
    out = []
    for name, item in items:
        path = prefix + name
        if isinstance(item, list):
            out += flatten(item, path + "\\")
        else:
            out.append((path, item))
    return out


def merge(*trees):
    merged = {}
    for items in trees:
        for name, item in items:
            if isinstance(item, list) and isinstance(merged.get(name), list):
                merged[name] = merge(merged[name], item)
            else:
                merged[name] = item
    return list(merged.items())


def rpkg_entry(path, data):
    units = path.encode("utf-16-le")
    return struct.pack("<QQQ", 0x20, 0x00E0_0000_1234_5678, len(units) // 2) + units + struct.pack("<Q", len(data)) + data


def rpkg(items, version=2, uid=0x12345678, count=None, header_size=32, magic=None, extra=()):
    files = flatten(items)
    entries = [rpkg_entry("Z:\\" + path, data) for path, data in files] + list(extra)
    count = len(entries) if count is None else count
    if magic is None:
        magic = (ord("R"), ord("P"), ord("K"), ord("2") if version == 2 else ord("G"))
    header = struct.pack("<4IBBHI", *magic, 1, 0, 42, count)
    if version == 2:
        header += struct.pack("<II", header_size, uid)
    return header + b"".join(entries)


def eka1_rom_tree():
    return [
        ("System", [
            ("Versions", [("sw.txt", b"V 5.0\\n01-01-04\\nNHL-12\\n(c) Nokia\r\n")]),
            ("Install", [("Series60v1.2.sis", b"platform package")]),
            ("BootData", [("languages.txt", b"01\r\n03,d\r\n")]),
            ("Libs", [("hal.dll", hal_dll(0x101F3EE3))]),
        ]),
    ]


def rom_image(items, base):
    img = make_rom.image(base, 0x1F0 if base != make_rom.EKA1_BASE else 0xF4)
    root, _ = make_rom.write_dir(img, items)
    build_time = make_rom.BUILD_TIME_EKA1 if base == make_rom.EKA1_BASE else make_rom.BUILD_TIME_EKA2
    return make_rom.finish(img, [(1, root)], build_time, eka1=base == make_rom.EKA1_BASE)


def core_rom_tree():
    return [
        ("sys", [("bin", [("hal.dll", hal_dll(0x20014DDD)), ("ekern.exe", noise(9000, 2))])]),
        ("resource", [("bootdata", [("languages.txt", b"01,d\r\n")])]),
    ]


def core_rofs_tree():
    return [("resource", [("apps", [("shell.rsc", noise(4000, 3))])]), ("sys", [("bin", [("euser.dll", noise(20000, 4))])])]


def product_rofs_tree(product=b"RM-356", model=b"Nokia 5800 d"):
    return [("resource", [("versions", [
        ("product.txt", b"Manufacturer=Nokia\r\nProduct=" + product + b"\r\nModel=" + model + b"\r\n"),
        ("platform.txt", b"SymbianOSMajorVersion = 9\r\nSymbianOSMinorVersion = 4\r\n"),
    ])])]


# Names that fit 8.3 are upper case: mtools keeps lower-case ones as upper-case short names
# with case hints, which the phone, blind to case, never reads.
def fat_tree():
    return [
        ("Data", [("Images", [("Picture Of A Cat.jpg", noise(5000, 5))]), ("README.TXT", b"user data\r\n")]),
        ("PRIVATE", [("10202BE9", [("PERSISTS", [("CCCCCC00.CRE", noise(700, 6))])])]),
    ]


def block(kind, header_type, fields, content):
    header = bytes([ord(kind), 0, header_type, len(fields)]) + fields + b"\0"
    padded = content + bytes(-len(content) % 512)
    return header + padded


def binary_block(address, content):
    return block("T", 0x17, struct.pack(">BHHBII", 0, 0, 0, 1, len(content), address), content)


def description(text):
    return text.encode("ascii").ljust(12, b"\0")


def rofs_hash_block(name, address):
    return block("]", 0x27, bytes(20) + description(name) + struct.pack(">BHHII", 0, 0, 0, 0, address), b"")


def core_cert_block(name, address):
    fields = bytes(20) + description(name) + struct.pack(">BHHII", 0, 0, 0, 0, address) + bytes(22)
    return block("]", 0x28, fields, b"")


def code_blocks(address, pieces):
    out = b""
    for piece in pieces:
        out += binary_block(address, piece)
        address += len(piece)
    return out


def fpsx(blocks, tlvs=((0xC2, b"made by the test kit\0"),)):
    tlv = b"".join(bytes([t, len(d)]) + d for t, d in tlvs)
    header = struct.pack(">II", 4 + len(tlv), len(tlvs)) + tlv
    return b"\xb2" + header + blocks


def split(data, *sizes):
    pieces, at = [], 0
    for size in sizes:
        pieces.append(data[at:at + size])
        at += size
    return pieces + [data[at:]]


def core_fpsx(rom, rofs, rofs_name="ROFS"):
    # A first block no longer than the skip is dropped whole, and the next loses the skip.
    core = fpsx_group_core(rom)
    second = rofs_hash_block(rofs_name, 0x08000000) + code_blocks(
        0x08000000, [bytes(700), bytes(100) + rofs[:3000], rofs[3000:]])
    return fpsx(core + second)


def fpsx_group_core(rom):
    pieces = [noise(1000, 7), noise(CORE_SKIP, 8) + rom[:5000]] + split(rom[5000:], 4096)
    return (rofs_hash_block("CORE", 0x01000000) + core_cert_block("CORE", 0x01000000) +
            code_blocks(0x01000000, pieces))


def rofs_fpsx(rofs, name="ROFS1"):
    return fpsx(rofs_hash_block(name, 0x0A000000) + code_blocks(0x0A000000, split(rofs, 2000)))


def fat_image(out, items, mkfs=("-F", "12"), kib=2048, trim=False):
    """The image mkfs.fat and mcopy make of the tree; trimmed, without the empty 4 KiB pages at
    its end, which a FAT32 volume large enough for its cluster count is mostly made of."""
    source = out / "fat_source"
    shutil.rmtree(source, ignore_errors=True)
    make_rofs.write_tree(source, items)
    image = out / "user.img"
    image.unlink(missing_ok=True)
    env = {"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/sbin:/sbin:/usr/bin:/bin"}
    subprocess.run(["mkfs.fat", "-C", *mkfs, "-n", "USERDATA", str(image), str(kib)], check=True,
                   capture_output=True, env=env)
    subprocess.run(["mcopy", "-s", "-i", str(image)] + [str(p) for p in sorted(source.iterdir())] + ["::/"],
                   check=True, capture_output=True, env=env)
    data = image.read_bytes()
    image.unlink()
    shutil.rmtree(source)
    if trim:
        used = len(data.rstrip(b"\0"))
        data = data[:used + -used % 4096]
    return data


def fat_with_nul_name(out):
    """The FAT tree plus one file whose 8.3 extension holds NUL bytes."""
    data = bytearray(fat_image(out, fat_tree() + [("NULNAME.TXT", b"a name with a NUL")], trim=True))
    at = data.index(b"NULNAME TXT")
    data[at + 9:at + 11] = b"\0\0"
    return bytes(data)


def fat16_deleted_directory(clusters):
    """A FAT16 volume of 512-byte clusters whose directory SPARSE spans the given number of
    clusters, all of deleted entries but the last, which holds the file KEPT.TXT."""
    sector = 512
    total_clusters = 4200
    fat_sectors = (2 * (total_clusters + 2) + sector - 1) // sector
    root_entries = 16
    data_start = (1 + fat_sectors) * sector + root_entries * 32
    total_sectors = 1 + fat_sectors + root_entries * 32 // sector + total_clusters
    boot = bytearray(sector)
    boot[0:3] = b"\xeb\x3c\x90"
    boot[3:11] = b"ULMAROTS"
    struct.pack_into("<HBHBHHBHHHI", boot, 11, sector, 1, 1, 1, root_entries, total_sectors, 0xF8, fat_sectors,
                     0, 0, 0)
    boot[510:512] = b"\x55\xaa"
    fat = bytearray(fat_sectors * sector)
    struct.pack_into("<HH", fat, 0, 0xFFF8, 0xFFFF)

    def entry(name, attributes, cluster, size):
        return name + bytes([attributes]) + bytes(14) + struct.pack("<HI", cluster, size)

    directory_first, file_cluster = 2, 2 + clusters
    for c in range(directory_first, directory_first + clusters - 1):
        struct.pack_into("<H", fat, 2 * c, c + 1)
    struct.pack_into("<H", fat, 2 * (directory_first + clusters - 1), 0xFFFF)
    struct.pack_into("<H", fat, 2 * file_cluster, 0xFFFF)
    root = entry(b"SPARSE     ", 0x10, directory_first, 0).ljust(root_entries * 32, b"\0")
    deleted = entry(b"\xe5ONE    TXT", 0x20, 0, 0)
    directory = bytearray(deleted * (clusters * sector // 32))
    directory[-32:] = entry(b"KEPT    TXT", 0x20, file_cluster, 5)
    image = bytearray(boot + fat + root)
    assert len(image) == data_start
    image += directory + b"kept!".ljust(sector, b"\0")
    return bytes(image)


def deep_tlv_fpsx(entries=12):
    """TLV arrays nested as deep as 2-byte lengths allow, the rest of each array at every level."""
    nested = bytes([0x01, 1, 0xAA])
    while len(nested) + 4 <= 0xFFFF:
        nested = bytes([0xEE]) + struct.pack(">H", len(nested) + 1) + b"\x01" + nested
    tlv = nested * entries
    return b"\xb2" + struct.pack(">II", 4 + len(tlv), entries) + tlv


def long_block_fpsx():
    """A small file whose only code block claims 4 GiB of content."""
    header = struct.pack(">BHHBII", 0, 0, 0, 1, 0xFFFFFFFF, 0x0C000000)
    return fpsx(block("T", 0x17, header, b"") + bytes(1536))


def vpl(variants):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<VariantPackingList>"]
    for name, code, files in variants:
        out.append("  <Variant>")
        out.append("    <VariantIdentification><Description>%s</Description>%s</VariantIdentification>"
                   % (name, "" if code is None else "<ProductCode>%s</ProductCode>" % code))
        out.append("    <FileList>")
        for file_type, sub_type, file_name in files:
            out.append("      <File><FileType>%s</FileType><FileSubType>%s</FileSubType><Name>%s</Name></File>"
                       % (file_type, sub_type, file_name))
        out.append("    </FileList>")
        out.append("  </Variant>")
    out.append("</VariantPackingList>")
    return "\n".join(out).encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUTPUT_DIR", help="the folder to write into")
    out = Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)

    def tree(name, items):
        shutil.rmtree(out / name, ignore_errors=True)
        make_rofs.write_tree(out / name, items)

    def put(name, data):
        (out / name).write_bytes(data)

    # RPKG archives.
    tree("rpkg.tree", rpkg_tree())
    put("v2.rpkg", rpkg(rpkg_tree()))
    put("v1.rpkg", rpkg(rpkg_tree(), version=1))
    put("zero_magic.rpkg", rpkg(rpkg_tree(), version=1, magic=(0, 0, 0, 0)))
    put("v2_count_plus_one.rpkg", rpkg(rpkg_tree(), count=len(flatten(rpkg_tree())) + 1))
    put("v1_count_plus_one.rpkg", rpkg(rpkg_tree(), version=1, count=len(flatten(rpkg_tree())) + 1))
    put("v2_header_size_40.rpkg", rpkg(rpkg_tree(), header_size=40))
    put("empty_v2.rpkg", rpkg([], count=0))
    put("unknown_version.rpkg", rpkg(rpkg_tree(), magic=(ord("R"), ord("P"), ord("K"), ord("3"))))
    put("short.rpkg", rpkg(rpkg_tree())[:10])
    put("inside_header.rpkg", rpkg(rpkg_tree())[:20])
    good = rpkg(rpkg_tree())
    put("truncated_entry.rpkg", good[:len(good) - 100])
    put("path_past_end.rpkg", rpkg(rpkg_tree(), extra=[struct.pack("<QQQ", 0, 0, 1 << 40) + b"Z\0:\0"]))
    put("short_path.rpkg", rpkg(rpkg_tree(), extra=[rpkg_entry("Z:", b"x")]))
    put("hostile_path.rpkg", rpkg(rpkg_tree(), extra=[rpkg_entry("Z:\\..\\..\\..\\..\\escape.txt", b"escaped")]))
    put("hostile_drive.rpkg", rpkg(rpkg_tree(), extra=[rpkg_entry("Z:\\C:\\escape.txt", b"escaped")]))
    hostile_code = merge(rpkg_tree(), [("resource", [("versions", [
        ("product.txt", b"Manufacturer=Nokia\r\nProduct=../../..\r\nModel=Evil\r\n")])])])
    put("hostile_code.rpkg", rpkg(hostile_code))
    other_product = merge(rpkg_tree(), [("resource", [("versions", [
        ("product.txt", b"Manufacturer=Nokia\r\nProduct=RM-1\r\nModel=Other\r\n")])])])
    put("other_product.rpkg", rpkg(other_product))

    # ROM images.
    put("eka1.rom", rom_image(eka1_rom_tree(), make_rom.EKA1_BASE))
    tree("eka1.tree", eka1_rom_tree())
    put("eka1_bare.rom", rom_image([("System", [("Libs", [("euser.dll", b"x" * 40)])])], make_rom.EKA1_BASE))
    put("eka2.rom", rom_image(core_rom_tree(), make_rom.EKA2_BASE))

    # FPSX images and variant lists.
    core_rom = rom_image(core_rom_tree(), make_rom.EKA2_BASE)
    put("core.rom", core_rom)
    put("core.fpsx", core_fpsx(core_rom, make_rofs.build(core_rofs_tree(), 0x200)))
    put("core_paged.fpsx", core_fpsx(make_rom.paged(), make_rofs.build(core_rofs_tree(), 0x100)))
    put("core_paged.plain", make_rom.paged_plain())
    put("core_only.fpsx", fpsx(fpsx_group_core(core_rom)))
    put("rofs.fpsx", rofs_fpsx(make_rofs.build(product_rofs_tree(), 0x200)))
    # A second phone's product image, for a firmware folder holding two devices' dumps.
    put("rofs_other.fpsx", rofs_fpsx(make_rofs.build(product_rofs_tree(b"RM-999", b"Nokia Other"), 0x200)))
    put("rofx.fpsx", rofs_fpsx(make_rofs.build([("extra.txt", b"rofx")], 0x100), "ROFX"))
    put("fat.fpsx", fpsx(code_blocks(0x0C000000, split(fat_image(out, fat_tree()), 4096, 10000))))
    tree("fat.tree", fat_tree())
    fat32 = fat_image(out, fat_tree(), mkfs=("-F", "32", "-S", "512", "-s", "1"), kib=34000, trim=True)
    put("fat32.img", fat32)
    put("fat32.fpsx", fpsx(code_blocks(0x0C000000, split(fat32, 4096, 10000))))
    put("fat_nul_name.fpsx", fpsx(code_blocks(0x0C000000, split(fat_with_nul_name(out), 4096))))
    put("deleted_entries.img", fat16_deleted_directory(1000))
    put("deep_tlv.fpsx", deep_tlv_fpsx())
    put("long_block.fpsx", long_block_fpsx())
    put("unknown.fpsx", fpsx(b""))
    put("corrupt.fpsx", b"\xb2\0\0")
    tree("full_z.tree", merge(core_rom_tree(), core_rofs_tree(), product_rofs_tree(), [("extra.txt", b"rofx")]))

    product = "Nokia 5800 d"
    put("full.vpl", vpl([
        (product, "RM-356 EURO", [
            ("Binary", "Mcu", "core.fpsx"),
            ("binary", "PPM", "rofs.fpsx"),
            ("Binary", "Ppm", "rofx.fpsx"),
            ("Binary", "Content", "fat.fpsx"),
            ("Binary", "MemoryCardContent", "unknown.fpsx"),
            ("Binary", "Other", "corrupt.fpsx"),
            ("Data", "Mcu", "corrupt.fpsx"),
            ("Binary", "Ppm", "missing.fpsx"),
            ("Binary", "Ppm", "../make_firmware_outside.fpsx"),
            ("Binary", "Ppm", ""),
        ]),
        ("Only missing files", None, [("Binary", "Mcu", "missing.fpsx")]),
    ]))
    put("two.vpl", vpl([(product, "", [("Binary", "Mcu", "core.fpsx"), ("Binary", "Ppm", "rofs.fpsx")])]))
    put("other.vpl", vpl([("Nokia Other", "", [("Binary", "Mcu", "core.fpsx"), ("Binary", "Ppm", "rofs_other.fpsx")])]))
    put("paged.vpl", vpl([(product, None, [("Binary", "Mcu", "core_paged.fpsx"), ("Binary", "Ppm", "rofs.fpsx")])]))
    put("no_core.vpl", vpl([(product, None, [("Binary", "Ppm", "rofs.fpsx"), ("Binary", "Content", "fat.fpsx")])]))
    put("no_second_image.vpl", vpl([(product, None, [("Binary", "Mcu", "core_only.fpsx"),
                                                     ("Binary", "Ppm", "rofs.fpsx")])]))
    put("corrupt.vpl", vpl([(product, None, [("Binary", "Mcu", "core.fpsx"), ("Binary", "Ppm", "corrupt.fpsx")])]))
    # Damaged images beside good ones: each must install what it can, or nothing, without
    # taking the host down.
    for name, image in (("fat32", "fat32.fpsx"), ("nul_name", "fat_nul_name.fpsx"), ("long_block", "long_block.fpsx"),
                        ("deep_tlv", "deep_tlv.fpsx")):
        put(name + ".vpl", vpl([(product, None, [("Binary", "Mcu", "core.fpsx"), ("Binary", "Ppm", "rofs.fpsx"),
                                                 ("Binary", "Content", image)])]))
    put("no_product.vpl", vpl([(product, None, [("Binary", "Mcu", "core.fpsx")])]))
    put("nothing.vpl", vpl([(product, None, [("Binary", "Mcu", "missing.fpsx")])]))
    put("empty.vpl", b"<VariantPackingList/>")
    put("bad.vpl", b"<VariantPackingList><Variant>")
    put("no_list.vpl", b"<Other/>")
    put("no_identification.vpl", b"<VariantPackingList><Variant><FileList/></Variant></VariantPackingList>")
    put("no_description.vpl",
        b"<VariantPackingList><Variant><VariantIdentification/><FileList/></Variant></VariantPackingList>")
    put("no_file_list.vpl", b"<VariantPackingList><Variant><VariantIdentification><Description>x</Description>"
                            b"</VariantIdentification></Variant></VariantPackingList>")


if __name__ == "__main__":
    main()
