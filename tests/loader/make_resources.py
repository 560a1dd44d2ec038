#!/usr/bin/env python3
"""Writes resource files, multi-bitmap files and GDR font stores, from the
formats' layouts, with what a reader must get out of them.

OUT_DIR/rsc, OUT_DIR/mbm and OUT_DIR/gdr hold the files (the fuzz targets'
seeds), OUT_DIR/mbm_big a bitmap of over 5 MiB, OUT_DIR/mbm_raw the pixels
the bitmaps decode to. OUT_DIR/expected.txt
holds one fact per line, fields separated by single blanks:
    rsc FILE ID HEX|-          resource ID reads as these bytes (- for none)
    rsc_uid FILE N VALUE       UID N of the file (hexadecimal)
    rsc_count FILE COUNT
    mbm FILE INDEX RAW         bitmap INDEX decodes to the bytes of file RAW
    mbm_cut FILE INDEX RAW     bitmap INDEX, cut short, decodes to a part of them
    gdr_glyph FILE UID CODE WIDTH HEIGHT ROWS   ROWS: the rows as 0/1 text joined by /, or - for none
    gdr_metric FILE UID CODE ASCENT HEIGHT LEFT MOVE RIGHT
    gdr_coverage FILE UID W0 W1 (hexadecimal)
    gdr_family FILE NAME|-
    gdr_typeface FILE INDEX STYLE UIDS   UIDS: the font bitmap UIDs joined by ,
    gdr_fails FILE             the store cannot be read
"""

import argparse
import os
import random
import struct

OUT = "."
facts = []


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def s8(v):
    return struct.pack("<b", v)


def write(relative, data):
    path = os.path.join(OUT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def hexof(data):
    return data.hex() if data else "-"


# ---------------------------------------------------------------------------
# Bit writers. Resource data of the legacy compressed layout is a stream of
# bits from bit 0 of the first byte upward, numbers least significant bit
# first. The dictionary-compressed new layout numbers its bits the same way
# but writes its numbers (dictionary indices, run-length values) most
# significant bit first; literal bytes go least significant bit first.

class Bits:
    def __init__(self):
        self.bits = []

    def bit(self, b):
        self.bits.append(1 if b else 0)

    def lsb(self, value, n):
        for i in range(n):
            self.bit((value >> i) & 1)

    def msb(self, value, n):
        for i in reversed(range(n)):
            self.bit((value >> i) & 1)

    def byte(self, value):
        self.lsb(value, 8)

    def extend(self, other):
        self.bits += other.bits

    def __len__(self):
        return len(self.bits)

    def tobytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i // 8] |= 1 << (i % 8)
        return bytes(out)


def concat_bits(pieces):
    """One bit stream of the pieces and each piece's end position."""
    total = Bits()
    ends = []
    for p in pieces:
        total.extend(p)
        ends.append(len(total))
    return total, ends


# ---------------------------------------------------------------------------
# Resource files, legacy layouts.

def legacy_plain(resources):
    data = b"".join(resources)
    index_offset = 4 + len(data)
    offsets = [4]
    for r in resources:
        offsets.append(offsets[-1] + len(r))
    index = b"".join(u16(o) for o in offsets)
    # The low bit of the index size is not part of it.
    return u16(index_offset) + u16(len(index) | 1) + data + index


def legacy_tokens(tokens, width):
    """tokens: ("dict", k) expands entry k + 1, ("lit", bytes) literal bytes in
    the form the count needs, ("lit2", bytes of 2), ("litm", bytes of 3..10),
    ("litn", bytes of 0..255)."""
    b = Bits()
    for kind, value in tokens:
        if kind == "dict":
            b.bit(0)
            b.lsb(value, width)
        elif kind == "lit1":
            b.bit(1), b.bit(0)
            b.byte(value[0])
        elif kind == "lit2":
            b.bit(1), b.bit(1), b.bit(0)
            b.lsb(value[0] | (value[1] << 8), 16)
        elif kind == "litm":
            assert 3 <= len(value) <= 10
            b.bit(1), b.bit(1), b.bit(1), b.bit(0)
            b.lsb(len(value) - 3, 3)
            for c in value:
                b.byte(c)
        elif kind == "litn":
            b.bit(1), b.bit(1), b.bit(1), b.bit(1)
            b.lsb(len(value), 8)
            for c in value:
                b.byte(c)
    return b


def legacy_compressed(resources, dictionary, width, unused):
    """resources and dictionary entries are token lists."""
    entries = (1 << width) - unused
    assert len(dictionary) <= entries
    dictionary = dictionary + [[]] * (entries - len(dictionary))
    dict_bits, dict_ends = concat_bits([legacy_tokens(t, width) for t in dictionary])
    res_bits, res_ends = concat_bits([legacy_tokens(t, width) for t in resources])
    dict_index = [0] + dict_ends
    res_index = [0] + res_ends
    head = u16(4) + u16(len(resources)) + u8(0) + u8(unused)
    dict_part = b"".join(u16(v) for v in dict_index) + dict_bits.tobytes()
    index_offset = 11 + len(dict_part)
    head += u16(index_offset) + u16(0x400) + u8(width)
    return head + dict_part + b"".join(u16(v) for v in res_index) + res_bits.tobytes()


def doubling_chain(levels, leaf):
    """Dictionary entries 0 .. levels - 1, each expanding the next one twice,
    then the leaf entry: 2 ** levels copies of the leaf."""
    return [[("dict", k + 1), ("dict", k + 1)] for k in range(levels)] + [leaf]


def rsc_fixtures():
    # Legacy, plain.
    plain = [b"Hello", bytes(range(10)), b"", bytes((i * 7) & 0xFF for i in range(300))]
    write("rsc/legacy_plain.rsc", legacy_plain(plain))
    facts.append("rsc_count rsc/legacy_plain.rsc 4")
    for i, r in enumerate(plain):
        facts.append("rsc rsc/legacy_plain.rsc %d %s" % (i + 1, hexof(r)))
    facts.append("rsc rsc/legacy_plain.rsc 5 -")
    facts.append("rsc rsc/legacy_plain.rsc 0 -")

    # Legacy, compressed: every literal form, and a dictionary entry that
    # expands another.
    dictionary = [
        [("litm", b"the ")],
        [("litm", b"quick")],
        [("dict", 0), ("litm", b"end")],
    ]
    long_run = bytes(range(40, 240))
    resources = [
        [("dict", 0), ("dict", 1), ("lit1", b" "), ("dict", 2)],
        [("lit1", b"A"), ("lit2", b"BC"), ("litm", b"DEF"), ("litm", b"GHIJKLMNOP"), ("litn", long_run),
         ("litn", b"")],
        [],
    ]
    write("rsc/legacy_dict.rsc", legacy_compressed(resources, dictionary, 3, 5))
    facts.append("rsc_count rsc/legacy_dict.rsc 3")
    facts.append("rsc rsc/legacy_dict.rsc 1 %s" % hexof(b"the quick the end"))
    facts.append("rsc rsc/legacy_dict.rsc 2 %s" % hexof(b"ABCDEFGHIJKLMNOP" + long_run))
    facts.append("rsc rsc/legacy_dict.rsc 3 -")

    # A dictionary entry that expands itself.
    write("rsc/legacy_cycle.rsc", legacy_compressed([[("dict", 0)], [("litm", b"fine")]],
                                                    [[("lit1", b"x"), ("dict", 0)]], 1, 1))
    facts.append("rsc rsc/legacy_cycle.rsc 1 -")
    facts.append("rsc rsc/legacy_cycle.rsc 2 %s" % hexof(b"fine"))

    # Entries that each expand the next one twice: ending in an empty entry the
    # chain is work without output, and corrupt; ending in a literal it is a
    # nesting a reader must follow.
    write("rsc/legacy_chain.rsc", legacy_compressed([[("dict", 0)], [("litm", b"fine")]],
                                                    doubling_chain(47, []), 6, 16))
    facts.append("rsc rsc/legacy_chain.rsc 1 -")
    facts.append("rsc rsc/legacy_chain.rsc 2 %s" % hexof(b"fine"))
    write("rsc/legacy_deep.rsc", legacy_compressed([[("lit1", b"<"), ("dict", 0), ("lit1", b">")]],
                                                   doubling_chain(8, [("lit1", b"x")]), 4, 0))
    facts.append("rsc rsc/legacy_deep.rsc 1 %s" % hexof(b"<" + b"x" * 256 + b">"))

    new_plain_fixtures()
    new_dictionary_fixtures()


# ---------------------------------------------------------------------------
# Resource files, new layouts.

UID_PLAIN = 0x101F4A6B
UID_DICT = 0x101F5010


def run_length(n):
    return u8(n) if n < 0x80 else u8(0x80 | (n >> 8)) + u8(n & 0xFF)


def unicode_runs(runs):
    """runs: alternating SCSU bytes (the first run) and plain bytes. ASCII and
    Latin-1 letters are their own SCSU bytes in the initial state (window 0
    starts at U+0080)."""
    return b"".join(run_length(len(r)) + r for r in runs)


def expected_runs(runs):
    out = bytearray()
    for i, r in enumerate(runs):
        if i % 2 == 0:
            if r and len(out) % 2:
                out.append(0xAB)
            out += r.decode("latin-1").encode("utf-16-le")
        else:
            out += r
    return bytes(out)


def unicode_bit_array(count, unicode_flags):
    """Bit k set when resource k holds compressed Unicode."""
    bits = bytearray((count + 7) // 8)
    for i, f in enumerate(unicode_flags):
        if f:
            bits[i // 8] |= 1 << (i % 8)
    return bytes(bits)


def new_plain(uids, resources, unicode_flags, largest):
    count = len(resources)
    head = (b"".join(u32(u) for u in uids) + u32(0x12345678) + u8(0) + u16(largest) +
            unicode_bit_array(count, unicode_flags))
    offsets = []
    body = b""
    for r in resources:
        offsets.append(len(head) + len(body))
        body += r
    index_offset = len(head) + len(body)
    return head + body + b"".join(u16(o) for o in offsets) + u16(index_offset)


def new_plain_fixtures():
    uids = (UID_PLAIN, 0x10003A12, 0xE0001234)
    runs = [b"Caf\xe9", b"\x01\x02\x03", b"ok"]
    long_plain = bytes(range(130))
    resources = [
        u32(4) + u32(((uids[1] << 12) | 1) & 0xFFFFFFFF),
        b"text",
        unicode_runs(runs),
        b"",
        bytes(i & 0xFF for i in range(260)),
        unicode_runs([b"", long_plain]),
    ]
    flags = [False, False, True, False, False, True]
    write("rsc/new_plain.rsc", new_plain(uids, resources, flags, 199))
    name = "rsc/new_plain.rsc"
    facts.append("rsc_count %s %d" % (name, len(resources)))
    for n, u in enumerate(uids):
        facts.append("rsc_uid %s %d %x" % (name, n + 1, u))
    facts.append("rsc %s 1 %s" % (name, hexof(resources[0])))
    facts.append("rsc %s 2 %s" % (name, hexof(b"text")))
    facts.append("rsc %s 3 %s" % (name, hexof(expected_runs(runs))))
    facts.append("rsc %s 4 -" % name)
    # Longer than the room (the largest size plus one): what fits, no more.
    facts.append("rsc %s 5 %s" % (name, hexof(resources[4][:200])))
    facts.append("rsc %s 6 %s" % (name, hexof(long_plain)))
    facts.append("rsc %s 7 -" % name)


def dict_tokens(tokens, width):
    """("dict", k) or ("lit", bytes of 0 to 11)."""
    b = Bits()
    for kind, value in tokens:
        if kind == "dict":
            b.bit(1)
            b.msb(value, width)
            continue
        n = len(value)
        b.bit(0)
        if n == 0:
            b.bit(0)
        elif n == 1:
            b.bit(1), b.bit(0)
        elif n == 2:
            b.bit(1), b.bit(1), b.bit(0)
        elif n <= 10:
            b.bit(1), b.bit(1), b.bit(1), b.bit(0)
            b.msb(n - 3, 3)
        else:
            assert n == 11
            b.bit(1), b.bit(1), b.bit(1), b.bit(1)
            b.msb(0x5A, 8)  # the value does not matter: four ones mean 11
        for c in value:
            b.byte(c)
    return b


def literal_tokens(data):
    tokens = []
    while data:
        tokens.append(("lit", data[:11]))
        data = data[11:]
    return tokens


def new_dictionary(uids, flags, largest, resources, dictionary, unicode_flags):
    """resources and dictionary entries are token lists; flags: 0x40 signature,
    0x20 first resource is the bit array, low 3 bits: token width - 3."""
    width = (flags & 7) + 3
    count = len(resources)
    dict_bits, dict_ends = concat_bits([dict_tokens(t, width) for t in dictionary])
    res_bits, res_ends = concat_bits([dict_tokens(t, width) for t in resources])
    head = b"".join(u32(u) for u in uids) + u32(0) + u8(flags) + u16(largest) + u16(count)
    if not flags & 0x20:
        head += unicode_bit_array(count, unicode_flags)
    return (head + dict_bits.tobytes() + b"".join(u16(e) for e in dict_ends) + res_bits.tobytes() +
            b"".join(u16(e) for e in res_ends))


def new_dictionary_fixtures():
    uids = (UID_DICT, 0x10009ABC, 0x2000FFFF)
    dictionary = [
        literal_tokens(b"Symbian "),
        [("dict", 0)] + literal_tokens(b"phones"),
        literal_tokens(b", "),
    ]
    runs = [b"na\xefve", b"\x10\x20", b"x"]
    resources = [
        [("dict", 1), ("dict", 2), ("dict", 0)] + literal_tokens(b"rock"),
        [("lit", b"")] + [("lit", bytes(range(n))) for n in range(12)],
        literal_tokens(unicode_runs(runs)),
        [],
    ]
    name = "rsc/new_dict.rsc"
    write(name, new_dictionary(uids, 0x40, 0x3FF, resources, dictionary, [False, False, True, False]))
    facts.append("rsc_count %s 4" % name)
    facts.append("rsc_uid %s 2 %x" % (name, uids[1]))
    # With the signature flag, id 1 is the generated signature.
    facts.append("rsc %s 1 %s" % (name, hexof(u32(4) + u32(((uids[1] << 12) | 1) & 0xFFFFFFFF))))
    facts.append("rsc %s 2 %s" % (name, hexof(b"Symbian phones, Symbian rock")))
    facts.append("rsc %s 3 %s" % (name, hexof(b"".join(bytes(range(n)) for n in range(12)))))
    facts.append("rsc %s 4 %s" % (name, hexof(expected_runs(runs))))
    facts.append("rsc %s 5 -" % name)
    facts.append("rsc %s 6 -" % name)

    # The first resource is the bit array of compressed-Unicode resources,
    # itself dictionary-compressed: user resource n is stored at position n.
    name = "rsc/new_dict_bits.rsc"
    bit_array = bytes([0b010])
    resources = [literal_tokens(bit_array), literal_tokens(b"plain"), literal_tokens(unicode_runs([b"uni"])),
                 [("dict", 0)]]
    write(name, new_dictionary(uids, 0x21, 0x200, resources, [literal_tokens(b"DICT")], []))
    facts.append("rsc %s 1 %s" % (name, hexof(b"plain")))
    facts.append("rsc %s 2 %s" % (name, hexof(b"uni".decode().encode("utf-16-le"))))
    facts.append("rsc %s 3 %s" % (name, hexof(b"DICT")))
    facts.append("rsc %s 4 -" % name)

    # A dictionary entry that expands itself, and one naming no entry.
    name = "rsc/new_dict_cycle.rsc"
    write(name, new_dictionary(uids, 0x00, 0x100, [[("dict", 0)], [("dict", 5)], literal_tokens(b"fine")],
                               [literal_tokens(b"a") + [("dict", 0)]], []))
    facts.append("rsc %s 1 -" % name)
    facts.append("rsc %s 2 -" % name)
    facts.append("rsc %s 3 %s" % (name, hexof(b"fine")))

    # The chains of the legacy layout, in this one.
    name = "rsc/new_dict_chain.rsc"
    write(name, new_dictionary(uids, 0x03, 0x100, [[("dict", 0)], literal_tokens(b"fine")],
                               doubling_chain(47, []), []))
    facts.append("rsc %s 1 -" % name)
    facts.append("rsc %s 2 %s" % (name, hexof(b"fine")))
    name = "rsc/new_dict_deep.rsc"
    write(name, new_dictionary(uids, 0x00, 0x3FF, [literal_tokens(b"<") + [("dict", 0)] + literal_tokens(b">")],
                               doubling_chain(6, literal_tokens(b"xyzw")), []))
    facts.append("rsc %s 1 %s" % (name, hexof(b"<" + b"xyzw" * 64 + b">")))


# ---------------------------------------------------------------------------
# Multi-bitmap files. Run-length schemes: a control byte n (signed) opens
# each run: 0..127 repeat the next pixel n + 1 times, -1..-128 copy -n
# pixels; the twelve-bit scheme is 16-bit words, top 4 bits the repeat count
# less one.

def run_end(items, i, longest, same):
    """The last index of the run from i: items equal to items[i] (same) or
    each differing from the one before, at most longest items."""
    j = i
    while j + 1 < len(items) and j - i + 1 < longest and \
            ((items[j + 1] == items[i]) if same else (items[j + 1] != items[j])):
        j += 1
    return j


def rle_bytes(data, s):
    pixels = [data[i:i + s] for i in range(0, len(data), s)]
    out = bytearray()
    i = 0
    while i < len(pixels):
        j = run_end(pixels, i, 128, True)
        if j == i:
            j = run_end(pixels, i, 128, False)
            out += s8(-(j - i + 1)) + b"".join(pixels[i:j + 1])
        else:
            out += u8(j - i) + pixels[i]
        i = j + 1
    return bytes(out)


def rle_12bit(data):
    units = [struct.unpack_from("<H", data, i)[0] & 0x0FFF for i in range(0, len(data), 2)]
    out = bytearray()
    i = 0
    while i < len(units):
        j = run_end(units, i, 16, True)
        out += u16(((j - i) << 12) | units[i])
        i = j + 1
    return bytes(out)


def pixels_for(rng, size, s):
    """Pixels with runs and noise, size bytes, whole pixels of s bytes."""
    out = bytearray()
    while len(out) < size:
        p = bytes(rng.randrange(256) for _ in range(s))
        out += p * rng.choice([1, 1, 2, 5, 40, 200])
    return bytes(out[:size - size % s])


def encode(compression, raw):
    if compression == 0:
        return raw
    if compression == 2:
        return rle_12bit(raw)
    return rle_bytes(raw, {1: 1, 3: 2, 4: 3}[compression])


def sbm_header(stored, width, height, bpp, compression):
    return b"".join(u32(v) for v in (40 + stored, 40, width, height, width * 15, height * 15, bpp, 1, 0,
                                     compression))


def mbm_file(bitmaps, encoded=None, trailer_first=False):
    """bitmaps: (raw, compression, bpp); encoded: the stored data when it is
    not to be encoded here. The trailer may stand before the bitmaps."""
    start = 20 + (4 + 4 * len(bitmaps) if trailer_first else 0)
    body = b""
    offsets = []
    for raw, compression, bpp in bitmaps:
        data = encoded if encoded is not None else encode(compression, raw)
        offsets.append(start + len(body))
        body += sbm_header(len(data), 8, len(raw) // 8 or 1, bpp, compression) + data
    trailer_offset = 20 if trailer_first else start + len(body)
    head = u32(0x10000037) + u32(0x10000042) + u32(0x12345) + u32(0) + u32(trailer_offset)
    trailer = u32(len(bitmaps)) + b"".join(u32(o) for o in offsets)
    return head + trailer + body if trailer_first else head + body + trailer


def mbm_rom(bitmaps):
    """The ROM layout: each bitmap's 20 own bytes, its header, then its data
    ending where the next bitmap starts, starting on a multiple of 4."""
    out = bytearray(u32(0x10000041) + u32(len(bitmaps)) + bytes(4 * len(bitmaps)))
    for i, (raw, compression, bpp) in enumerate(bitmaps):
        data = encode(compression, raw)
        out[8 + 4 * i:12 + 4 * i] = u32(len(out))
        stored_type = compression + 50 if compression else 0
        out += bytes(20) + sbm_header(len(data), 8, len(raw) // 8 or 1, bpp, stored_type)
        while len(out) % 4:
            out += b"\xcc"
        out += data
    return bytes(out)


def mbm_fixtures():
    rng = random.Random(27)
    kinds = [(0, 8, 1), (1, 8, 1), (2, 12, 2), (3, 16, 2), (4, 24, 3)]
    bitmaps = [(pixels_for(rng, 600 + 37 * k, s), k, bpp) for k, bpp, s in kinds]
    # Twelve-bit pixels are 16-bit units whose top 4 bits are zero.
    raw12 = bitmaps[2][0]
    raw12 = b"".join(u16(struct.unpack_from("<H", raw12, i)[0] & 0x0FFF) for i in range(0, len(raw12), 2))
    bitmaps[2] = (raw12, 2, 12)
    write("mbm/file.mbm", mbm_file(bitmaps))
    write("mbm/rom.mbm", mbm_rom(bitmaps))
    for name in ("file", "rom"):
        for i, (raw, _, _) in enumerate(bitmaps):
            write("mbm_raw/%s.%d.raw" % (name, i), raw)
            facts.append("mbm mbm/%s.mbm %d mbm_raw/%s.%d.raw" % (name, i, name, i))

    # The last bitmap's data runs past the end of the file: what is there decodes.
    write("mbm/cut.mbm", mbm_file(bitmaps, trailer_first=True)[:-10])
    for i in (1, 4):
        facts.append("mbm_cut mbm/cut.mbm %d mbm_raw/file.%d.raw" % (i, i))

    # Compressed data of 5 MiB and more is decoded from the stream.
    # Runs never cross the blocks of the repeated pattern, so the encoding of
    # one block, repeated, is the encoding of the whole.
    block = bytes(rng.randrange(256) for _ in range(64))
    repeats = (5 << 20) // 64 + 64
    big = block * repeats
    write("mbm_big/big.mbm", mbm_file([(big, 1, 8)], encoded=rle_bytes(block, 1) * repeats))
    write("mbm_raw/big.0.raw", big)
    facts.append("mbm mbm_big/big.mbm 0 mbm_raw/big.0.raw")


# ---------------------------------------------------------------------------
# GDR font stores.

def des16(text):
    """A 16-bit descriptor string: header length << 1, then SCSU bytes (ASCII
    letters are their own bytes in the initial state)."""
    assert all(0x20 <= ord(c) < 0x7F for c in text)
    header = len(text) << 1
    return (u8(header << 1) if header <= 127 else u16((header << 2) + 1)) + text.encode("ascii")


class Glyph:
    def __init__(self, rows, metric):
        self.rows = rows  # strings of 0 and 1, one per row
        self.metric = metric  # ascent, height, left, move, right

    def width(self):
        a, h, left, move, right = self.metric
        return move - left - right


class RawGlyph:
    """A glyph whose row groups are given as bits (older layouts)."""

    def __init__(self, metric, bits):
        self.metric = metric
        self.bits = bits


def glyph_rows_bits(rows, width, bits):
    """Row groups: repeated rows as one stored row (flag 0), others one by one (flag 1)."""
    i = 0
    while i < len(rows):
        j = i
        while j + 1 < len(rows) and rows[j + 1] == rows[i] and j - i < 14:
            j += 1
        if j > i:
            bits.bit(0)
            bits.lsb(j - i + 1, 4)
            for c in rows[i]:
                bits.bit(c == "1")
            i = j + 1
            continue
        j = i
        while j + 1 < len(rows) and rows[j + 1] != rows[j] and j - i < 14:
            j += 1
        bits.bit(1)
        bits.lsb(j - i + 1, 4)
        for r in rows[i:j + 1]:
            for c in r:
                bits.bit(c == "1")
        i = j + 1


def gdr_store(version, fonts, typefaces, texts=("A text",)):
    """fonts: dicts with uid, italic, bold, height, ascent, missing, sections
    [(first, {code: Glyph or None}, (kept words))], metrics (list, older layouts).
    typefaces: (name, [uids])."""
    v40 = version == 40
    out = bytearray(u32(0x10000037) + u32(0x10000039) + u32(0x10009999) + u32(0x47393853) + u32(0) +
                    u32(version) + u32(0) + u32(0) + u32(0))
    out += u32(len(texts)) + b"".join(des16(t) for t in texts)
    out += u32(len(fonts))
    for f in fonts:
        out += u32(f["uid"]) + bytes([f["italic"], f["bold"], 0, f["height"], f["ascent"], 0, f["missing"]])
        out += u32(0) if v40 else u32(0) * 3
        out += u32(len(f["sections"]))
        for first, last, _ in f["sections"]:
            out += u16(first) + u16(last) + u32(1) + u32(2)
    out += u32(len(typefaces))
    for name, uids in typefaces:
        out += des16(name) + u8(0) + u32(len(uids)) + b"".join(u32(u) + b"\0\0" for u in uids)
    for f in fonts:
        metrics = f.get("metrics", [])
        if not v40:
            out += u32(len(metrics)) + b"".join(struct.pack("<5b", *m) for m in metrics)
        for first, last, glyphs in f["sections"]:
            if first > last:
                continue  # the reader refuses the section before its glyphs
            if isinstance(glyphs, tuple):  # ("raw", entries, data): the section's bytes as given
                out += u32(last - first + 1) + glyphs[1] + u32(len(glyphs[2])) + glyphs[2]
                continue
            data = bytearray()
            entries = b""
            for code in range(first, last + 1):
                g = glyphs.get(code)
                if g is None or g == "missing":
                    offset = 0xFFFF if v40 else 0x7FFF
                    metric = (0, 0, 0, 0, 0)
                else:
                    if isinstance(g, tuple):  # a forced offset (version 40): padding before the glyph
                        pad, g = g
                        data += bytes(pad - len(data))
                    offset = len(data)
                    bits = Bits()
                    if isinstance(g, RawGlyph):
                        bits.lsb(metrics.index(g.metric) << 1, 8)
                        bits.extend(g.bits)
                        data += bits.tobytes()
                        entries += u16(offset)
                        continue
                    if not v40:
                        index = metrics.index(g.metric)
                        if index < 128:
                            bits.lsb(index << 1, 8)
                        else:
                            bits.lsb(((index & 0x7F) << 1) | 1, 8)
                            bits.lsb(index >> 7, 8)
                    glyph_rows_bits(g.rows, g.width(), bits)
                    data += bits.tobytes()
                    metric = g.metric
                entries += u16(offset)
                if v40:
                    entries += struct.pack("<5b", *metric) + b"\0"
            out += u32(last - first + 1) + entries + u32(len(data)) + bytes(data)
    return bytes(out)


def record_glyphs(name, fonts, v40):
    for f in fonts:
        for first, last, glyphs in f["sections"]:
            for code in range(first, last + 1):
                g = glyphs.get(code)
                if isinstance(g, tuple):
                    g = g[1]
                if g is None or g == "missing":
                    if code in glyphs:
                        facts.append("gdr_glyph %s %x %x %d %d -" % (name, f["uid"], code,
                                                                     max(s8v(f["missing"]), 0),
                                                                     max(s8v(f["height"]), 0)))
                        facts.append("gdr_metric %s %x %x %d %d 0 %d 0" % (name, f["uid"], code, s8v(f["ascent"]),
                                                                           s8v(f["height"]), s8v(f["missing"])))
                    continue
                rows = "/".join(g.rows) if g.rows and g.width() else "-"
                facts.append("gdr_glyph %s %x %x %d %d %s" % (name, f["uid"], code, g.width(), len(g.rows), rows))
                facts.append("gdr_metric %s %x %x %d %d %d %d %d" % ((name, f["uid"], code) + tuple(g.metric)))


def s8v(v):
    return v - 256 if v >= 128 else v


def coverage_of(sections):
    """The Unicode coverage words of code sections, from the ranges each bit stands for."""
    ranges = [
        (0, 0, [(0x0000, 0x024F), (0x1E02, 0x1EF3)]), (0, 7, [(0x0370, 0x03FF)]), (0, 9, [(0x0400, 0x04FF)]),
        (0, 10, [(0x0530, 0x058F)]), (0, 11, [(0x0590, 0x05FF)]), (0, 13, [(0x0600, 0x06FF)]),
        (0, 15, [(0x0900, 0x097F)]), (0, 16, [(0x0980, 0x09FF)]), (0, 17, [(0x0A00, 0x0A7F)]),
        (0, 18, [(0x0A80, 0x0AFF)]), (0, 19, [(0x0B00, 0x0B7F)]), (0, 20, [(0x0B80, 0x0BFF)]),
        (0, 21, [(0x0C00, 0x0C7F)]), (0, 22, [(0x0C80, 0x0CFF)]), (0, 23, [(0x0D00, 0x0D7F)]),
        (0, 24, [(0x0E00, 0x0E7F)]), (0, 25, [(0x0E80, 0x0EFF)]), (0, 27, [(0x10A0, 0x10FF)]),
        (0, 28, [(0x1100, 0x11FF)]),
    ]
    ranges += [(1, b, [(0x2013, 0x204A)]) for b in range(1, 16)]
    ranges += [(1, 17, [(0x30A0, 0x30FF)]), (1, 18, [(0x30A0, 0x30FF)])]
    ranges += [(1, 20, [(0x1100, 0x11FF), (0x3130, 0x318F), (0xA960, 0xA97F), (0xAC00, 0xD7AF),
                        (0xD7B0, 0xD7FF)])]
    ranges += [(1, 27, [(0x3000, 0x303F), (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF)])]
    words = [0, 0]
    for first, last, _ in sections:
        for word, b, spans in ranges:
            if any(first <= hi and last >= lo for lo, hi in spans):
                words[word] |= 1 << b
    return words


def gdr_fixtures():
    # Older layout: metric indices in the bit streams, a 15-bit one among them.
    filler = [(i % 5, 1, 0, 2, 0) for i in range(130)]
    m_a = (7, 5, 0, 4, 0)
    m_b = (6, 3, 1, 6, 1)
    m_flat = (0, 0, 0, 3, 0)
    m_wide = (8, 8, -1, 9, 0)
    metrics = [m_a, m_b, m_flat] + filler + [m_wide]
    a = Glyph(["0110", "1001", "1111", "1001", "1001"], m_a)
    b = Glyph(["1111", "1111", "1111"], m_b)  # one stored row for three
    flat = Glyph([], m_flat)  # height 0: no row groups at all
    wide = Glyph(["1000000001", "0100000010", "0010000100", "0001001000", "0000110000", "0000110000",
                  "0001001000", "1110000111"], m_wide)
    regular = {"uid": 0x2001, "italic": 0, "bold": 0, "height": 9, "ascent": 7, "missing": 5, "metrics": metrics,
               "sections": [(0x41, 0x45, {0x41: a, 0x42: b, 0x43: "missing", 0x44: flat, 0x45: wide})]}
    bold = {"uid": 0x1001, "italic": 0, "bold": 1, "height": 9, "ascent": 7, "missing": 4, "metrics": [m_a],
            "sections": [(0x20, 0x7E, {0x41: a}), (0x0041, 0x3100, {0x3100: a})]}
    italic = {"uid": 0x3001, "italic": 1, "bold": 0, "height": 200, "ascent": 7, "missing": 250, "metrics": [m_a],
              "sections": [(0x0410, 0x0412, {0x0411: "missing"})]}
    fonts = [regular, bold, italic]
    typefaces = [("SansPlain9", [0x2001]), ("SansBold9", [0x1001]), ("SansItalic10", [0x3001, 0x2001])]
    name = "gdr/store.gdr"
    write(name, gdr_store(0, fonts, typefaces))
    record_glyphs(name, fonts, False)
    for f in fonts:
        w = coverage_of(f["sections"])
        facts.append("gdr_coverage %s %x %x %x" % (name, f["uid"], w[0], w[1]))
    facts.append("gdr_family %s Sans" % name)
    facts.append("gdr_typeface %s 0 0 2001" % name)
    facts.append("gdr_typeface %s 1 2 1001" % name)
    facts.append("gdr_typeface %s 2 1 3001,2001" % name)

    # Version 40: metrics beside the offsets, 0x7FFF an ordinary offset and
    # only 0xFFFF missing.
    v40_a = Glyph(["11", "01", "11"], (3, 3, 0, 2, 0))
    far = Glyph(["101", "010"], (2, 2, 0, 4, 1))
    font = {"uid": 0x501, "italic": 0, "bold": 0, "height": 6, "ascent": 5, "missing": 3,
            "sections": [(0x30, 0x33, {0x30: v40_a, 0x31: "missing", 0x32: (0x7FFF, far)})]}
    other = {"uid": 0x502, "italic": 1, "bold": 1, "height": 6, "ascent": 5, "missing": 3,
             "sections": [(0x30, 0x30, {0x30: v40_a})]}
    name = "gdr/store40.gdr"
    write(name, gdr_store(40, [font, other], [("Sans9", [0x501]), ("SansBold9", [0x502])]))
    record_glyphs(name, [font, other], True)
    facts.append("gdr_family %s San" % name)
    facts.append("gdr_typeface %s 0 0 501" % name)
    facts.append("gdr_typeface %s 1 3 502" % name)

    # Typeface names that share no first letter: no family, no style words.
    name = "gdr/nofamily.gdr"
    write(name, gdr_store(0, [dict(regular)], [("Alpha9", [0x2001]), ("Beta9", [0x2001])]))
    facts.append("gdr_family %s -" % name)

    # Stores that cannot be read.
    def one_glyph(glyph, metric):
        return {"uid": 0x77, "italic": 0, "bold": 0, "height": 4, "ascent": 3, "missing": 2, "metrics": [metric],
                "sections": [(0x41, 0x41, {0x41: glyph})]}
    zero_group = Bits()
    zero_group.bit(1)
    zero_group.lsb(0, 4)  # a group of no rows
    too_many = Bits()
    too_many.bit(0)
    too_many.lsb(3, 4)  # three rows where two are left
    too_many.lsb(0b11, 2)
    short_rows = Bits()
    short_rows.bit(1)
    short_rows.lsb(2, 4)  # two rows of eight bits that are not there
    m2 = (2, 2, 0, 2, 0)
    m8 = (2, 2, 0, 8, 0)
    failing = {
        "bad_reference": gdr_store(0, [one_glyph(Glyph(["11", "11"], m2), m2)], [("Mono9", [0x78])]),
        "bad_section": gdr_store(0, [{"uid": 0x77, "italic": 0, "bold": 0, "height": 4, "ascent": 3, "missing": 2,
                                      "metrics": [m2], "sections": [(0x50, 0x40, {})]}], []),
        "zero_group": gdr_store(0, [one_glyph(RawGlyph(m2, zero_group), m2)], []),
        "too_many_rows": gdr_store(0, [one_glyph(RawGlyph(m2, too_many), m2)], []),
        "short_rows": gdr_store(0, [one_glyph(RawGlyph(m8, short_rows), m8)], []),
        "negative_width": gdr_store(0, [one_glyph(RawGlyph((2, 2, 3, 2, 0), Bits()), (2, 2, 3, 2, 0))], []),
    }
    for key, data in failing.items():
        write("gdr/%s.gdr" % key, data)
        facts.append("gdr_fails gdr/%s.gdr" % key)
    # Glyph tables cost a few bytes a glyph, the bitmaps they stand for up to kilobytes: memory
    # must follow the file, not the table. Every missing glyph of a font shares one blank bitmap
    # (three fonts of 65536 tall missing glyphs each); glyphs that share their data share their
    # bitmap (65536 glyphs 383 x 120 pixels wide, all at offset 0); glyphs whose offsets step
    # through one another's data decode to far more than the file holds, and the store is refused.
    def missing_font(uid):
        return {"uid": uid, "italic": 0, "bold": 0, "height": 127, "ascent": 100, "missing": 127,
                "sections": [(0, 0xFFFF, ("raw", u16(0x7FFF) * 0x10000, b""))]}
    name = "gdr/all_missing.gdr"
    write(name, gdr_store(0, [missing_font(0x81), missing_font(0x82), missing_font(0x83)], [("Gap9", [0x81])]))
    for uid in (0x81, 0x82, 0x83):
        facts.append("gdr_bitmaps %s %x 1" % (name, uid))
    widest = struct.pack("<5b", 0, 120, -128, 127, -128) + b"\0"
    # Eight row groups of fifteen distinct rows of ones.
    tall_rows = b"\xff" * ((8 * (5 + 15 * 383) + 7) // 8)
    shared = {"uid": 0x91, "italic": 0, "bold": 0, "height": 120, "ascent": 100, "missing": 127,
              "sections": [(0, 0xFFFF, ("raw", (u16(0) + widest) * 0x10000, tall_rows))]}
    name = "gdr/shared_data.gdr"
    write(name, gdr_store(40, [shared], [("Tall9", [0x91])]))
    facts.append("gdr_bitmaps %s 91 1" % name)
    stepping = {"uid": 0x92, "italic": 0, "bold": 0, "height": 120, "ascent": 100, "missing": 127,
                "sections": [(0, 0xFFFE, ("raw", b"".join(u16(k) + widest for k in range(0xFFFF)),
                                          b"\xff" * 0xFFFF + tall_rows))]}
    write("gdr/stepping_offsets.gdr", gdr_store(40, [stepping], [("Tall9", [0x92])]))
    facts.append("gdr_fails gdr/stepping_offsets.gdr")

    store = bytearray(gdr_store(0, [one_glyph(Glyph(["11", "11"], m2), m2)], [("Mono9", [0x77])]))
    write("gdr/good_small.gdr", bytes(store))
    facts.append("gdr_family gdr/good_small.gdr -")
    store[12] ^= 1  # the UID checksum
    write("gdr/bad_checksum.gdr", bytes(store))
    facts.append("gdr_fails gdr/bad_checksum.gdr")


def main():
    global OUT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", nargs="?", default=".", help="the folder to write into "
                        "(default: the working directory)")
    OUT = parser.parse_args().out
    rsc_fixtures()
    mbm_fixtures()
    gdr_fixtures()
    write("expected.txt", ("\n".join(facts) + "\n").encode())


if __name__ == "__main__":
    main()
