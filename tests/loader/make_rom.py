#!/usr/bin/env python3
"""Builds small synthetic ROM images for the loader and virtual file system tests.

The image is laid out as the ROM reader expects it: a header at offset 0, a root
directory list, directory records of entries (size, linear address, attribute,
name length, UTF-16LE name, padded to 4 bytes), and the file data. Linear
addresses are file offsets plus the ROM base. Damaged variants break one rule
each so that the reader's checks can be exercised.

File contents are the file's name repeated up to its size, so a test can tell
what bytes a file must hold from its name and size alone. A file of a tree may
also be a `placed` item, whose bytes depend on the linear address they land at
(an image executing in place): it is put at its own address or the next free one.

The paged variant stores its pageable part page by page after a page index
(records of data start, data size, compression and paging attributes per 4096-byte
page), mostly byte-pair compressed; paged.plain is what decompressing it gives.
"""

import argparse
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import epoc_compress  # noqa: E402

EKA2_BASE = 0x80000000
EKA1_BASE = 0x50000000
BUILD_TIME_EKA2 = 63_800_000_000_000_000  # microseconds since year 0
BUILD_TIME_EKA1 = 63_100_000_000_000_000
ATTRIB_DIR = 0x10


def content(name, size):
    raw = name.encode("utf-8")
    return (raw * (size // len(raw) + 1))[:size]


def file_bytes(name, item):
    """A file of a tree is its size (content made from its name), its bytes, or a placed
    item once written (its bytes)."""
    if isinstance(item, placed):
        return item.raw
    return item if isinstance(item, bytes) else content(name, item)


class placed:
    """A file whose bytes are made for the linear address they start at: build(address)
    gives them. With an address the file starts exactly there (an error when the image
    has already grown past it); without one at the next free 16-byte boundary. After
    writing, raw holds the bytes and address where they went."""

    def __init__(self, build, address=None):
        self.build = build
        self.address = address
        self.raw = None


# The tree written into the good images. Entries are listed out of name order on
# purpose: the reader sorts them. A directory is a list, a file its size.
def tree_eka2():
    return [
        ("sys", [
            ("bin", [
                ("euser.dll", 100),
                ("Efsrv.DLL", 37),
                ("ekern.exe", 64),
                ("app.exe", 12),
            ]),
        ]),
        ("resource", [
            ("dup.TXT", 5),
            ("Dup.txt", 6),
            ("apps", [("shell.rsc", 20)]),
        ]),
        ("readme.txt", 9),
        ("Private", []),
    ]


def tree_eka1():
    return [
        ("System", [
            ("Libs", [("euser.dll", 48)]),
            ("Programs", [("app.exe", 16)]),
        ]),
    ]


class image:
    """A growing byte image whose offsets become linear addresses by adding the base."""

    def __init__(self, base, header_size):
        self.base = base
        self.data = bytearray(header_size)

    def align(self):
        while len(self.data) % 4:
            self.data.append(0)

    def put(self, raw):
        self.align()
        offset = len(self.data)
        self.data += raw
        return offset

    def lin(self, offset):
        return (self.base + offset) & 0xFFFFFFFF

    def put_placed(self, item):
        if item.address is None:
            while len(self.data) % 16:
                self.data.append(0)
        else:
            offset = item.address - self.base
            if offset < len(self.data) or offset % 4:
                raise ValueError("cannot place a file at 0x%X: the image is 0x%X bytes long from 0x%X"
                                 % (item.address, len(self.data), self.base))
            self.data += bytes(offset - len(self.data))
        offset = len(self.data)
        item.address = self.lin(offset)
        item.raw = bytes(item.build(item.address))
        self.data += item.raw
        return offset


def entry_bytes(start, size, address, attrib, name):
    units = name.encode("utf-16-le")
    raw = struct.pack("<IIBB", size, address, attrib, len(name)) + units
    if (start + len(raw)) % 4:
        raw += b"\0\0"
    return raw


def write_dir(img, items, patch=None):
    """Writes the files and sub-directories first, then this directory's record.
    Returns the record's offset and a list of (entry name, entry field offset)."""
    fixed = []
    for name, item in items:
        if isinstance(item, list):
            sub, _ = write_dir(img, item, patch)
            fixed.append((name, 0, img.lin(sub), ATTRIB_DIR))
        elif isinstance(item, placed):
            off = img.put_placed(item)
            fixed.append((name, len(item.raw), img.lin(off), 0x01))
        else:
            raw = file_bytes(name, item)
            off = img.put(raw)
            fixed.append((name, len(raw), img.lin(off), 0x01))
    img.align()
    start = len(img.data)
    body = bytearray()
    positions = []
    for name, size, address, attrib in fixed:
        positions.append((name, start + 4 + len(body)))
        body += entry_bytes(start + 4 + len(body), size, address, attrib, name)
    record = struct.pack("<i", 4 + len(body)) + body
    img.data += record
    if patch:
        patch(img, start, positions)
    return start, positions


def finish(img, root_offsets, build_time, eka1=False):
    img.align()
    list_off = len(img.data)
    img.data += struct.pack("<i", len(root_offsets))
    for variant, off in root_offsets:
        img.data += struct.pack("<II", variant, img.lin(off))
    struct.pack_into("<I", img.data, 0x8C, img.base)
    struct.pack_into("<I", img.data, 0x94, img.lin(list_off))
    struct.pack_into("<q", img.data, 0x84 if eka1 else 0x80, build_time)
    if eka1:
        struct.pack_into("<III", img.data, 0xE8, 0, 0x1234, len(img.data))
    else:
        struct.pack_into("<I", img.data, 0xEC, 0)
        struct.pack_into("<I", img.data, 0xF4, len(img.data))
    return bytes(img.data)


def good_eka2():
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, tree_eka2())
    other, _ = write_dir(img, [("other.txt", 3)])
    return finish(img, [(1, root), (2, other)], BUILD_TIME_EKA2)


def good_eka1():
    img = image(EKA1_BASE, 0xF4)
    root, _ = write_dir(img, tree_eka1())
    return finish(img, [(1, root)], BUILD_TIME_EKA1, eka1=True)


def unaligned_eka2():
    # A ROM whose base is not on a chunk boundary of the multiple memory model.
    img = image(EKA2_BASE + 0x12000, 0x1F0)
    root, _ = write_dir(img, tree_eka2())
    return finish(img, [(1, root)], BUILD_TIME_EKA2)


def patched(patch):
    return patched_tree(tree_eka2(), patch)


def patch_entry(wanted, how):
    def apply(img, start, positions):
        for name, at in positions:
            if name == wanted:
                how(img, start, at)
    return apply


def file_past_end():
    # euser.dll claims more bytes than the image holds after its data.
    def grow(img, start, at):
        struct.pack_into("<I", img.data, at, 0x100000)
    return patched(patch_entry("euser.dll", grow))


def file_address_outside():
    # A file whose linear address lies below the ROM base (wraps far beyond the end).
    def move(img, start, at):
        struct.pack_into("<I", img.data, at + 4, EKA2_BASE - 0x1000)
    return patched(patch_entry("ekern.exe", move))


def dir_cycle():
    # The root's directory entry "Private" leads back to the root's own record,
    # so walking the tree never ends.
    def loop(img, start, at):
        struct.pack_into("<I", img.data, at + 4, img.lin(start))
    return patched(patch_entry("Private", loop))


def dir_outside():
    def away(img, start, at):
        struct.pack_into("<I", img.data, at + 4, EKA2_BASE + 0x7FFFFF00)
    return patched(patch_entry("Private", away))


def dir_size_past_end():
    # The record of sys\bin claims to run far past the image end.
    def apply(img, start, positions):
        if any(name == "euser.dll" for name, _ in positions):
            struct.pack_into("<i", img.data, start, 0x7FFFFFF0)
    return patched(apply)


def dir_size_negative():
    def apply(img, start, positions):
        if any(name == "euser.dll" for name, _ in positions):
            struct.pack_into("<i", img.data, start, -8)
    return patched(apply)


def root_list_outside():
    data = bytearray(good_eka2())
    struct.pack_into("<I", data, 0x94, EKA2_BASE + len(data) + 64)
    return bytes(data)


def no_roots():
    img = image(EKA2_BASE, 0x1F0)
    return finish(img, [], BUILD_TIME_EKA2)


def extract_tree():
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, [
        ("Empty", []),
        ("zero.txt", 0),
        ("dup.TXT", 5),
        ("Dup.txt", 6),
        ("sys", [("bin", [("big.dll", 70000), ("small.exe", 3)])]),
    ])
    other, _ = write_dir(img, [("second.txt", 7)])
    return finish(img, [(1, root), (2, other)], BUILD_TIME_EKA2)


def hostile_names():
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, [("ok.txt", 3), ("..\\up.txt", 4), ("..", [("escape.txt", 6)])])
    return finish(img, [(1, root)], BUILD_TIME_EKA2)


UNPAGED = 0x2000
PAGE = 4096


def paged_pages():
    text = b"".join(b"page two line %d of the pageable part\n" % i for i in range(200))[:PAGE]
    noise = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(PAGE))
    tail = (b"\x00\x01\x02\x03" * 300 + b"last page") .ljust(PAGE, b"\x00")
    # (page content, how it is stored): byte-pair, all 0xFF, as is, byte-pair.
    return [(text, 1), (b"\xff" * PAGE, None), (noise, 0), (tail, 1)]


def paged():
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, [("readme.txt", 9)])
    unpaged = bytearray(finish(img, [(1, root)], BUILD_TIME_EKA2))
    unpaged += bytes(UNPAGED - len(unpaged))
    pages = paged_pages()
    first = UNPAGED // PAGE
    index = bytearray(8 * (first + len(pages)))
    stored = bytearray()
    stored_at = UNPAGED + len(index)
    for n, (page, how) in enumerate(pages, first):
        if how is None:
            record = struct.pack("<IHBB", 0, 0, 0, 1)
        else:
            raw = epoc_compress.bytepair_page(page) if how else page
            record = struct.pack("<IHBB", stored_at + len(stored), len(raw), how, 1)
            stored += raw
        index[8 * n:8 * n + 8] = record
    data = unpaged + index + stored
    struct.pack_into("<I", data, 0xF4, UNPAGED + 3 * PAGE + 1)  # the last page holds one byte of the ROM
    struct.pack_into("<i", data, 0x148, UNPAGED)
    struct.pack_into("<i", data, 0x150, UNPAGED)
    return bytes(data)


def paged_plain():
    return paged()[:UNPAGED] + b"".join(page for page, _ in paged_pages())


def many_roots_one_dir():
    # A thousand root directories naming the same directory: one tree serves them all.
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, tree_eka2())
    return finish(img, [(i, root) for i in range(1000)], BUILD_TIME_EKA2)


def roots_share_a_big_dir():
    # A thousand roots of their own, each holding the same directory of a thousand entries:
    # read per root that is a million entries out of an image of some 50 KiB.
    img = image(EKA2_BASE, 0x1F0)
    big, _ = write_dir(img, [("f%04d" % i, 0) for i in range(1000)])
    roots = []
    for i in range(1000):
        img.align()
        start = len(img.data)
        body = entry_bytes(start + 4, 0, img.lin(big), ATTRIB_DIR, "big")
        img.data += struct.pack("<i", 4 + len(body)) + body
        roots.append((i, start))
    return finish(img, roots, BUILD_TIME_EKA2)


def too_deep():
    # 130 directories, each inside the one before.
    items = []
    for _ in range(130):
        items = [("d", items)]
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, items)
    return finish(img, [(1, root)], BUILD_TIME_EKA2)


def nul_in_name():
    def rename(img, start, at):
        struct.pack_into("<H", img.data, at + 10 + 2, 0)  # the second unit of "app.exe"
    return patched(patch_entry("app.exe", rename))


def compressed_huge():
    # A header claiming whole-image compression and a 4 GiB image, with a root count that
    # only such an image could hold.
    data = bytearray(good_eka2())
    struct.pack_into("<I", data, 0xEC, 1)
    struct.pack_into("<I", data, 0xF4, 0xFFFFFFFF)
    list_off = struct.unpack_from("<I", data, 0x94)[0] - EKA2_BASE
    struct.pack_into("<i", data, list_off, 0x1FFFFFF0)
    return bytes(data)


def paged_data(pages_described, data_offset):
    # A paged image whose one file's data lies past the file's end, where the pages its
    # page index describes will be once decompressed.
    img = image(EKA2_BASE, 0x1F0)
    root, positions = write_dir(img, [("paged.bin", 0)])
    for name, at in positions:
        struct.pack_into("<II", img.data, at, 0x800, img.lin(data_offset))
    img.align()
    index = len(img.data)
    img.data += bytes(8 * pages_described)
    data = bytearray(finish(img, [(1, root)], BUILD_TIME_EKA2))
    struct.pack_into("<I", data, 0xF4, 0x10000000)
    struct.pack_into("<i", data, 0x148, 0x1000)
    struct.pack_into("<i", data, 0x150, index)
    return bytes(data)


def xip_header(exports):
    # An EKA2 XIP header: uids, entry point and code at the header's end, then the export
    # count and address, security info and the trailing words.
    words = [0x10000079, 0x1000008D, 0x12345678, 0, EKA2_BASE, EKA2_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    raw = struct.pack("<15I", *words) + struct.pack("<iI", exports, EKA2_BASE)
    return raw + bytes(16) + bytes(36)


def xip_exports_huge():
    # An executable whose header claims 0x7FFFFFFF exports in a file of 120 bytes.
    img = image(EKA2_BASE, 0x1F0)
    data_off = img.put(xip_header(0x7FFFFFFF))
    img.align()
    start = len(img.data)
    body = entry_bytes(start + 4, 120, img.lin(data_off), 0x01, "evil.exe")
    sys_start = None
    img.data += struct.pack("<i", 4 + len(body)) + body
    img.align()
    sys_start = len(img.data)
    body = entry_bytes(sys_start + 4, 0, img.lin(start), ATTRIB_DIR, "bin")
    img.data += struct.pack("<i", 4 + len(body)) + body
    img.align()
    root = len(img.data)
    body = entry_bytes(root + 4, 0, img.lin(sys_start), ATTRIB_DIR, "sys")
    img.data += struct.pack("<i", 4 + len(body)) + body
    return finish(img, [(1, root)], BUILD_TIME_EKA2)


def overlapping_entries():
    # 256 entries of one directory name the same 64 KiB of data: extracting them would write
    # sixty times more than the image holds.
    items = [("f%03d.bin" % i, 0x10000 if i == 0 else 1) for i in range(256)]

    def share(img, start, positions):
        size, address = struct.unpack_from("<II", img.data, positions[0][1])
        for _, at in positions[1:]:
            struct.pack_into("<II", img.data, at, size, address)
    return patched_tree([("sys", [("bin", items)])], share)


def patched_tree(items, patch):
    img = image(EKA2_BASE, 0x1F0)
    root, _ = write_dir(img, items, patch)
    return finish(img, [(1, root)], BUILD_TIME_EKA2)


VARIANTS = {
    "good_eka2": good_eka2,
    "good_eka1": good_eka1,
    "unaligned_eka2": unaligned_eka2,
    "file_past_end": file_past_end,
    "file_address_outside": file_address_outside,
    "dir_cycle": dir_cycle,
    "dir_outside": dir_outside,
    "dir_size_past_end": dir_size_past_end,
    "dir_size_negative": dir_size_negative,
    "root_list_outside": root_list_outside,
    "no_roots": no_roots,
    "extract_tree": extract_tree,
    "hostile_names": hostile_names,
    "paged": paged,
    "many_roots_one_dir": many_roots_one_dir,
    "roots_share_a_big_dir": roots_share_a_big_dir,
    "too_deep": too_deep,
    "nul_in_name": nul_in_name,
    "compressed_huge": compressed_huge,
    "paged_data_described": lambda: paged_data(0x200, 0x1F0000),
    "paged_data_beyond_index": lambda: paged_data(0x200, 0x300000),
    "xip_exports_huge": xip_exports_huge,
    "overlapping_entries": overlapping_entries,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUTPUT_DIR", help="the folder to write every variant into, as <variant>.img")
    out = Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    for name, build in VARIANTS.items():
        (out / f"{name}.img").write_bytes(build())
    (out / "paged.plain").write_bytes(paged_plain())


if __name__ == "__main__":
    main()
