#!/usr/bin/env python3
"""Builds small ROFS images for the loader tests, and beside each good one the
folder tree it must extract to.

Layout, all little-endian: a 48-byte header ("ROFS", header size, a spare byte,
the 16-bit format version, the address of the root directory record); addresses
become file offsets by subtracting the image base, the root directory address
less the header size, so the root record follows the header. A directory record
is a 16-bit size, a padding byte, the offset of its first entry, the address and
size of its file block (the entries of its files; the image base when it has
none), then the entries of its subdirectories. An entry is its 16-bit size, in
format versions above 0x1FF the 16 bytes of UIDs, then the name offset,
attributes, file size, file address (a subdirectory's record), extra attributes
and name length in UTF-16 units, and the UTF-16LE name; entries are padded to 4
bytes. File contents are the file's name repeated up to its size.
"""

import argparse
import shutil
import struct
from pathlib import Path

BASE = 0x40000000
HEADER_SIZE = 48
ATTRIB_DIR = 0x10
ATTRIB_FILE = 0x01


def content(name, size):
    raw = name.encode("utf-8")
    return (raw * (size // max(len(raw), 1) + 1))[:size]


def file_bytes(name, item):
    """A file of a tree is its size (content made from its name) or its bytes."""
    return item if isinstance(item, bytes) else content(name, item)


def tree():
    return [
        ("readme.txt", 10),
        ("empty.dat", 0),
        ("sys", [
            ("bin", [("app.exe", 300), ("lib.dll", 70000)]),
            ("install", []),
        ]),
        ("resource", [("apps", [("shell.rsc", 33)]), ("Fonts", [("big.gdr", 5000)])]),
    ]


class image:
    def __init__(self, version):
        self.version = version
        self.data = bytearray(HEADER_SIZE)

    def put(self, raw):
        while len(self.data) % 4:
            self.data.append(0)
        at = len(self.data)
        self.data += raw
        return BASE + at

    def entry(self, name, size, address, attrib):
        units = name.encode("utf-16-le")
        if self.version > 0x1FF:
            head = struct.pack("<H4IBBIIBB", 0, 0x10000079, 0, 0, 0, 30, attrib, size, address, 0, len(name))
        else:
            head = struct.pack("<HBBIIBB", 0, 14, attrib, size, address, 0, len(name))
        raw = bytearray(head + units)
        raw += b"\0" * (-len(raw) % 4)
        struct.pack_into("<H", raw, 0, len(raw) if self.version > 0x1FF else len(head) + len(units))
        return bytes(raw)


def record_size(img, items):
    return 12 + sum(len(img.entry(n, 0, 0, ATTRIB_DIR)) for n, i in items if isinstance(i, list))


def write_dir(img, items, patch=None):
    """Writes the record first (its place is needed by the parent), then the
    files and subdirectories, then fills the record in."""
    at = img.put(bytes(record_size(img, items)))
    files = [(n, s) for n, s in items if not isinstance(s, list)]
    addresses = [(n, len(file_bytes(n, s)), img.put(file_bytes(n, s))) for n, s in files]
    block = b"".join(img.entry(n, s, a, ATTRIB_FILE) for n, s, a in addresses)
    block_at = img.put(block) if block else BASE
    subs = [(n, write_dir(img, i, patch)) for n, i in items if isinstance(i, list)]
    entries = b"".join(img.entry(n, 0, a, ATTRIB_DIR) for n, a in subs)
    record = struct.pack("<HBBII", 12 + len(entries), 0, 12, block_at, len(block)) + entries
    off = at - BASE
    img.data[off:off + len(record)] = record
    if patch:
        patch(img, at, items)
    return at


def finish(img, root):
    header = b"ROFS" + struct.pack("<BBHI", HEADER_SIZE, 0, img.version, root) + bytes(36)
    img.data[:HEADER_SIZE] = header
    return bytes(img.data)


def build(items, version, patch=None):
    img = image(version)
    root = write_dir(img, items, patch)
    assert root == BASE + HEADER_SIZE
    return finish(img, root)


def write_tree(folder, items):
    folder.mkdir(parents=True, exist_ok=True)
    for name, item in items:
        if isinstance(item, list):
            write_tree(folder / name, item)
        else:
            (folder / name).write_bytes(file_bytes(name, item))


def cyclic():
    # The "sys" directory's entry "loop" leads back to the root record.
    def loop(img, at, items):
        if any(n == "loop" for n, _ in items):
            off = at - BASE
            size = struct.unpack_from("<H", img.data, off)[0]
            entry = img.entry("loop", 0, BASE + HEADER_SIZE, ATTRIB_DIR)
            img.data[off + size - len(entry):off + size] = entry
    return build([("top.txt", 4), ("sys", [("loop", []), ("inner.txt", 5)])], 0x100, loop)


def data_past_end():
    raw = bytearray(build([("short.bin", 64)], 0x100))
    # The file entry's size field claims far more than the image holds.
    at = raw.index("short.bin".encode("utf-16-le")) - 14
    struct.pack_into("<I", raw, at + 4, 0x100000)
    return bytes(raw)


def overlapping_entries():
    # 256 file entries name the same 64 KiB of data: extracting them would write sixty times
    # more than the image holds.
    items = [("f%03d.bin" % i, 0x10000 if i == 0 else 1) for i in range(256)]

    def share(img, at, dir_items):
        if not any(n == "f000.bin" for n, _ in dir_items):
            return
        block_at, block_size = struct.unpack_from("<II", img.data, at - BASE + 4)
        off = block_at - BASE
        first = None
        while off < block_at - BASE + block_size:
            size = struct.unpack_from("<H", img.data, off)[0]
            fields = struct.unpack_from("<II", img.data, off + 4)
            if first is None:
                first = fields
            else:
                struct.pack_into("<II", img.data, off + 4, *first)
            off += size + (-(off + size) % 4)
    return build([("bin", items)], 0x100, share)


VARIANTS = {
    "short_entries": (lambda: build(tree(), 0x100), tree()),
    "long_entries": (lambda: build(tree(), 0x200), tree()),
    "hostile_parent": (lambda: build([("ok.txt", 3), ("..", [("escape.txt", 6)])], 0x100), None),
    "hostile_file": (lambda: build([("..\\escape.txt", 6)], 0x100), None),
    "hostile_drive": (lambda: build([("C:escape.txt", 6)], 0x200), None),
    "cyclic": (cyclic, None),
    "data_past_end": (data_past_end, None),
    "overlapping_entries": (overlapping_entries, None),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUTPUT_DIR",
                        help="the folder to write <variant>.rofs into, and <variant>.tree/ for the variants that extract")
    out = Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    for name, (make, items) in VARIANTS.items():
        (out / f"{name}.rofs").write_bytes(make())
        if items is not None:
            shutil.rmtree(out / f"{name}.tree", ignore_errors=True)
            write_tree(out / f"{name}.tree", items)


if __name__ == "__main__":
    main()
