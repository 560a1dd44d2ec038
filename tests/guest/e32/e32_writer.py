#!/usr/bin/env python3
"""The E32 writer of the guest test kit: turns an ARM ELF linked with its
relocations kept (arm-none-eabi-gcc -Wl,--emit-relocs -Wl,--use-blx, with e32.ld)
into an E32 executable or DLL.

How a program names its imports and exports
-------------------------------------------
A DLL lists its exports in an export file, one line per export:

    ORDINAL SYMBOL [data]      # comment

Ordinals start at 1; gaps become empty directory words. `asm` turns the export
file of the image being built, and those of the libraries it imports from, into
one assembly file that is linked into the image:

    e32_writer.py asm [--exports OWN.def] [--import LIB.dll=LIB.def ...] -o imports.S

For every export of an imported library it defines an import slot, the word
`__imp_SYMBOL` holding the ordinal, and for a function export also a stub named
SYMBOL (`ldr pc, __imp_SYMBOL`), so C code calls an imported function by its
plain name. An imported data export is reached through its slot, which holds
the data's run address once loaded: `extern int *const __imp_counter;`. The
slots form one table at the end of the code (section .e32_imports), right after
the text, grouped by library in command-line order. The file also records, in
the unallocated sections .ulmaro.imports (slot address, ordinal, library name)
and .ulmaro.exports (ordinal, address), what the writer needs, so that the ELF
alone describes its image.

An image may carry its second and third UID in the ELF as well, in the unallocated
section .ulmaro.uids (two words: UID2, UID3), which --uid2 and --uid3 override:

    .section .ulmaro.uids, "", %progbits
    .word 0, 0x20042DDE

Its capabilities likewise in the unallocated section .ulmaro.capabilities (two
words: the low and the high capability bits), which --capabilities overrides; a
device generator that writes the image with no options gives it what it asks:

    .section .ulmaro.capabilities, "", %progbits
    .word 0x800, 0

An image may ask to be placed in the ROM as an image executing in place (XIP),
in the unallocated section .ulmaro.xip (one word: the linear address of its
header in the ROM, or 0 for wherever the ROM writer puts it); the device
generator then writes it with `xip` rather than as an E32 image:

    .section .ulmaro.xip, "", %progbits
    .word 0x50080000

Writing the image
-----------------
    e32_writer.py image PROGRAM.elf -o OUT [--dll] [--uid2 N] [--uid3 N]
        [--compress none|deflate|bytepair] [--eka1] [--inferred-relocs]
        [--secure-id N] [--vendor-id N] [--capabilities N] [--stack N]
        [--heap-min N] [--heap-max N]

The code section is every allocated read-only section from the lowest address
on (text, read-only data, the stubs and the slot table), followed by the export
directory; the data section the allocated writable sections with contents; the
BSS what follows them without contents. Every absolute 32-bit relocation
(R_ARM_ABS32, R_ARM_TARGET1) becomes an entry of the code or data relocation
section, typed by the section its symbol lies in (code 1, data 2) or, with
--inferred-relocs, type 3 wherever the loader's rule (value - code base below the
code size) gives the same answer. PC-relative relocations inside one section need
nothing; across code and data, against an undefined symbol, or of any other kind,
they are errors, since the loader cannot move such code.

The entry point is written as an offset into the code section (Thumb bit
kept), which is where loaders add the code's run address.

The second kernel generation's header (the default) is V-format with the
extended security header; its import entries are code-section offsets of the
slots, library names carry the version decoration "{000a0000}", and export
words are link-time addresses. --eka1 writes the first generation's header
(processor type 0x2000 at 0x14, format 1 when compressed, 0 otherwise), import
entries as ordinals with the slots right after the text, and export words as
offsets from the code base. Deflate bodies hold everything after the header in
one stream (in the first generation after the uncompressed-size word); byte-pair
bodies are two blocks, the code section and the rest. Codecs:
tests/support/epoc_compress.py. The UID checksum is computed with
binascii.crc_hqx (CRC-16-CCITT, initial value 0) over the odd and the even
bytes of the three UIDs.

Writing an image executing in place
-----------------------------------
    e32_writer.py xip PROGRAM.elf -o OUT --address ADDR [--dll] [--eka1]
        [--uid2 N] [--uid3 N] [--secure-id N] [--vendor-id N] [--capabilities N]
        [--stack N] [--heap-min N] [--heap-max N]

An XIP image is the form an executable takes inside a ROM: a header, then the
code, already moved to the address it runs at (ADDR plus the header's size:
112 bytes for the first kernel generation, 120 for the second), then the export
directory of run addresses. Every absolute relocation of the code is applied by
adding that distance; nothing is left for a loader to do. The header's entry
point, code address, export directory address and exports are run addresses.
Such an image carries no writable data and imports nothing (it runs the same
in every process and no ROM import table is written): the writer refuses an ELF
with data, BSS or import slots.
"""

import argparse
import binascii
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import epoc_compress  # noqa: E402

UID_EXE = 0x1000007A
UID_DLL = 0x10000079
SIGNATURE = 0x434F5045
COMPRESSION = {"none": 0, "deflate": 0x101F7AFC, "bytepair": 0x102822AA}
EKA1_CPU_ARM = 0x2000
EKA2_CPU_ARMV5 = 0x2001
MODULE_VERSION = 0x000A0000
PRIORITY_FOREGROUND = 350

SHF_WRITE = 1
SHF_ALLOC = 2
SHT_NOBITS = 8
SHT_REL = 9
SHT_RELA = 4
SHN_UNDEF = 0
SHN_ABS = 0xFFF1

R_ARM_NONE = 0
R_ARM_ABS32 = 2
R_ARM_TARGET1 = 38
R_ARM_V4BX = 40
PC_RELATIVE = {1, 3, 4, 10, 11, 27, 28, 29, 30, 42, 45, 46, 49, 50, 51, 52, 53, 54, 102, 103} | set(range(58, 71))

RELOC_CODE = 1
RELOC_DATA = 2
RELOC_INFERRED = 3


class writer_error(Exception):
    pass


# Export files

def read_exports(path):
    exports = []
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if len(words) not in (2, 3) or not words[0].isdigit() or (len(words) == 3 and words[2] != "data"):
            raise writer_error(f"{path}:{number}: expected 'ORDINAL SYMBOL [data]'")
        ordinal = int(words[0])
        if ordinal < 1 or any(o == ordinal for o, _, _ in exports):
            raise writer_error(f"{path}:{number}: ordinal {ordinal} is not a new positive number")
        exports.append((ordinal, words[1], len(words) == 3))
    return sorted(exports)


def write_asm(args):
    out = ["@ Generated by e32_writer.py: import stubs and slots, import and export records.",
           "    .syntax unified"]
    imports = []
    for spec in args.imports:
        library, _, path = spec.partition("=")
        if not library or not path:
            raise writer_error(f"--import wants LIBRARY=EXPORTFILE, not {spec!r}")
        imports += [(library, ordinal, symbol, data) for ordinal, symbol, data in read_exports(path)]
    if imports:
        out += ["    .section .e32_imports, \"ax\", %progbits", "    .arm", "    .balign 4"]
        for _, _, symbol, data in imports:
            if not data:
                out += [f"    .global {symbol}", f"    .type {symbol}, %function",
                        f"{symbol}:", f"    ldr pc, __imp_{symbol}", f"    .size {symbol}, 4"]
        out += ["    .balign 4", "    .global __e32_iat", "__e32_iat:"]
        for _, ordinal, symbol, _ in imports:
            out += [f"    .global __imp_{symbol}", f"    .type __imp_{symbol}, %object",
                    f"__imp_{symbol}:", f"    .word {ordinal}", f"    .size __imp_{symbol}, 4"]
        out += ["    .section .ulmaro.imports, \"\", %progbits"]
        for library, ordinal, symbol, _ in imports:
            out += [f"    .word __imp_{symbol}, {ordinal}", f"    .asciz \"{library}\"", "    .balign 4"]
    if args.exports:
        out += ["    .section .ulmaro.exports, \"\", %progbits"]
        for ordinal, symbol, _ in read_exports(args.exports):
            out += [f"    .word {ordinal}, {symbol}"]
    Path(args.output).write_text("\n".join(out) + "\n")


# ELF

class elf_file:
    def __init__(self, raw):
        if raw[:4] != b"\x7fELF" or raw[4] != 1 or raw[5] != 1:
            raise writer_error("not a 32-bit little-endian ELF file")
        (self.type, machine, _, self.entry, _, shoff, _, _, _, _, shentsize, shnum, shstrndx) = \
            struct.unpack_from("<HHIIIIIHHHHHH", raw, 16)
        if machine != 40:
            raise writer_error("not an ARM ELF file")
        self.raw = raw
        self.sections = []
        for i in range(shnum):
            fields = struct.unpack_from("<IIIIIIIIII", raw, shoff + i * shentsize)
            self.sections.append(dict(zip(
                ("name", "type", "flags", "addr", "offset", "size", "link", "info", "align", "entsize"), fields)))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self.string(names, s["name"])
        self.symbols = []
        symtab = next((s for s in self.sections if s["type"] == 2), None)
        if symtab is None:
            raise writer_error("the ELF file has no symbol table")
        strtab = self.sections[symtab["link"]]
        for at in range(symtab["offset"], symtab["offset"] + symtab["size"], 16):
            name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", raw, at)
            self.symbols.append({"name": self.string(strtab, name), "value": value, "shndx": shndx})

    def string(self, section, offset):
        start = section["offset"] + offset
        return self.raw[start:self.raw.index(b"\0", start)].decode()

    def content(self, section):
        return self.raw[section["offset"]:section["offset"] + section["size"]]

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def symbol(self, name):
        return next((s for s in self.symbols if s["name"] == name and s["shndx"] != SHN_UNDEF), None)


def span(sections):
    start = min(s["addr"] for s in sections)
    end = max(s["addr"] + s["size"] for s in sections)
    return start, end


def fill(sections, start, end):
    out = bytearray(end - start)
    for s in sections:
        out[s["addr"] - start:s["addr"] - start + s["size"]] = s["contents"]
    return out


class layout:
    """The ELF's allocated sections as the E32 code, data and BSS."""

    def __init__(self, elf):
        alloc = [s for s in elf.sections if s["flags"] & SHF_ALLOC and s["size"]]
        for s in alloc:
            s["contents"] = b"" if s["type"] == SHT_NOBITS else elf.content(s)
        self.code_sections = [s for s in alloc if not s["flags"] & SHF_WRITE]
        self.data_sections = [s for s in alloc if s["flags"] & SHF_WRITE and s["type"] != SHT_NOBITS]
        self.bss_sections = [s for s in alloc if s["flags"] & SHF_WRITE and s["type"] == SHT_NOBITS]
        for s in self.code_sections:
            if s["type"] == SHT_NOBITS:
                raise writer_error(f"read-only section {s['name']} has no contents")
        if not self.code_sections:
            raise writer_error("the ELF file has no code")
        self.code_base, self.code_end = span(self.code_sections)
        self.code = fill(self.code_sections, self.code_base, self.code_end)
        writable = self.data_sections + self.bss_sections
        if writable:
            self.data_base, data_end = span(writable)
            self.data_end = span(self.data_sections)[1] if self.data_sections else self.data_base
            if self.bss_sections and min(s["addr"] for s in self.bss_sections) < self.data_end:
                raise writer_error("BSS sections must follow every data section")
            self.bss_size = data_end - self.data_end
            self.data = fill(self.data_sections, self.data_base, self.data_end)
            if self.data_base < self.code_end and data_end > self.code_base:
                raise writer_error("code and data overlap")
        else:
            self.data_base = self.data_end = 0
            self.bss_size = 0
            self.data = bytearray()

    def kind_of(self, section):
        if section in self.code_sections:
            return "code"
        if section in self.data_sections or section in self.bss_sections:
            return "data"
        return None


def records(raw, what):
    """(address, ordinal, library) import records or (ordinal, address) export records."""
    out = []
    at = 0
    while at + 8 <= len(raw):
        first, second = struct.unpack_from("<II", raw, at)
        at += 8
        if what == "imports":
            end = raw.index(b"\0", at)
            out.append((first, second, raw[at:end].decode()))
            at = (end + 1 + 3) & ~3
        else:
            out.append((first, second))
    return out


def relocations(elf, lay, inferred, code_size):
    """Entries per section: {'code': {offset: type}, 'data': {...}}."""
    out = {"code": {}, "data": {}}
    for rel in elf.sections:
        if rel["type"] == SHT_RELA:
            raise writer_error(f"{rel['name']}: RELA relocations are not expected from this toolchain")
        if rel["type"] != SHT_REL:
            continue
        target = elf.sections[rel["info"]]
        place_kind = lay.kind_of(target)
        if place_kind is None:
            continue  # relocations of unallocated sections (debug information, the records)
        symbols = elf.sections[rel["link"]]
        if symbols["type"] != 2:
            raise writer_error(f"{rel['name']}: dynamic relocations are not expected")
        for at in range(rel["offset"], rel["offset"] + rel["size"], 8):
            offset, info = struct.unpack_from("<II", elf.raw, at)
            kind, sym = info & 0xFF, elf.symbols[info >> 8]
            where = f"{target['name']}+0x{offset - target['addr']:x} (0x{offset:x})"
            if kind in (R_ARM_NONE, R_ARM_V4BX):
                continue
            if sym["shndx"] == SHN_UNDEF:
                raise writer_error(f"{where}: undefined symbol '{sym['name']}': import it through an export file")
            if sym["shndx"] == SHN_ABS:
                continue  # an absolute value moves with nothing
            sym_section = elf.sections[sym["shndx"]]
            sym_kind = lay.kind_of(sym_section)
            if sym_kind is None:
                raise writer_error(f"{where}: refers to unallocated section {sym_section['name']}")
            if kind in PC_RELATIVE:
                if sym_kind != place_kind:
                    raise writer_error(f"{where}: PC-relative reference from {place_kind} to {sym_kind} "
                                       f"('{sym['name'] or sym_section['name']}'), which load apart")
                continue
            if kind not in (R_ARM_ABS32, R_ARM_TARGET1):
                raise writer_error(f"{where}: relocation type {kind} cannot be carried by an E32 image")
            base = lay.code_base if place_kind == "code" else lay.data_base
            contents = lay.code if place_kind == "code" else lay.data
            if offset - base + 4 > len(contents):
                raise writer_error(f"{where}: relocated word lies outside the section's contents")
            value = struct.unpack_from("<I", contents, offset - base)[0]
            wanted = RELOC_CODE if sym_kind == "code" else RELOC_DATA
            guess = RELOC_CODE if ((value - lay.code_base) & 0xFFFFFFFF) < code_size else RELOC_DATA
            out[place_kind][offset - base] = RELOC_INFERRED if inferred and guess == wanted else wanted
    return out


def reloc_section(entries):
    if not entries:
        return b""
    pages = {}
    for offset, kind in sorted(entries.items()):
        pages.setdefault(offset & ~0xFFF, []).append((kind << 12) | (offset & 0xFFF))
    blocks = bytearray()
    for page, items in sorted(pages.items()):
        if len(items) % 2:
            items.append(0)  # padding keeps every block a whole number of words
        blocks += struct.pack("<II", page, 8 + 2 * len(items)) + struct.pack(f"<{len(items)}H", *items)
    return struct.pack("<II", 8 + len(blocks), len(entries)) + blocks


def uid_checksum(uid1, uid2, uid3):
    raw = struct.pack("<III", uid1, uid2, uid3)
    return (binascii.crc_hqx(raw[1::2], 0) << 16) | binascii.crc_hqx(raw[0::2], 0)


def decorate(name):
    stem, dot, ext = name.rpartition(".")
    return f"{stem}{{{MODULE_VERSION:08x}}}.{ext}" if dot else f"{name}{{{MODULE_VERSION:08x}}}"


def align4(raw):
    return bytes(raw) + b"\0" * (-len(raw) % 4)


def write_image(args):
    elf = elf_file(Path(args.elf).read_bytes())
    lay = layout(elf)
    eka1 = args.eka1
    if eka1 and args.compress == "bytepair":
        raise writer_error("byte-pair compression is not written for the first kernel generation")

    iat = elf.symbol("__e32_iat")
    text_size = (iat["value"] - lay.code_base) if iat else len(lay.code)
    if not 0 <= text_size <= len(lay.code):
        raise writer_error("the import slot table lies outside the code")

    code = bytearray(align4(lay.code))
    imports_raw = elf.section(".ulmaro.imports")
    imports = records(elf.content(imports_raw), "imports") if imports_raw else []
    libraries = []
    for address, ordinal, library in imports:
        at = address - lay.code_base
        if not text_size <= at <= len(lay.code) - 4 or at % 4:
            raise writer_error(f"import slot of {library} ordinal {ordinal} at 0x{address:x} is not in the slot table")
        struct.pack_into("<I", code, at, ordinal)
        group = next((g for g in libraries if g[0] == library), None)
        if group is None:
            group = (library, [])
            libraries.append(group)
        group[1].append((at, ordinal))
    if eka1:
        # The first generation finds slot k at text + 4k, in block order.
        expected = [text_size + 4 * k for k in range(len(imports))]
        if [at for _, items in libraries for at, _ in items] != expected:
            raise writer_error("the import slots are not one table in library order after the text")

    exports_raw = elf.section(".ulmaro.exports")
    exports = dict(records(elf.content(exports_raw), "exports")) if exports_raw else {}
    export_count = max(exports) if exports else 0
    export_at = len(code) if exports else None
    for ordinal in range(1, export_count + 1):
        address = exports.get(ordinal, 0)
        if address and eka1:
            address -= lay.code_base
        code += struct.pack("<I", address & 0xFFFFFFFF)
    code_size = len(code)

    relocs = relocations(elf, lay, args.inferred_relocs, code_size)

    header_size = 0x7C if eka1 else 0x9C
    body = bytearray(code)
    code_offset = header_size
    data_offset = 0
    if lay.data:
        data_offset = code_offset + len(body)
        body += align4(lay.data)
    import_offset = 0
    if libraries:
        import_offset = code_offset + len(body)
        blocks = bytearray()
        names = bytearray()
        block_bytes = sum(8 + 4 * len(items) for _, items in libraries)
        for library, items in libraries:
            blocks += struct.pack("<Ii", 4 + block_bytes + len(names), len(items))
            blocks += b"".join(struct.pack("<I", ordinal if eka1 else at) for at, ordinal in items)
            names += (library if eka1 else decorate(library)).encode() + b"\0"
        section = blocks + align4(names)
        body += struct.pack("<I", 4 + len(section)) + section
    code_reloc_offset = 0
    if relocs["code"]:
        code_reloc_offset = code_offset + len(body)
        body += reloc_section(relocs["code"])
    data_reloc_offset = 0
    if relocs["data"]:
        data_reloc_offset = code_offset + len(body)
        body += reloc_section(relocs["data"])

    uid2, uid3 = 0, 0
    uids_raw = elf.section(".ulmaro.uids")
    if uids_raw:
        carried = elf.content(uids_raw)
        if len(carried) != 8:
            raise writer_error(".ulmaro.uids must hold two words, UID2 and UID3")
        uid2, uid3 = struct.unpack("<II", carried)
    if args.uid2 is not None:
        uid2 = args.uid2
    if args.uid3 is not None:
        uid3 = args.uid3

    capabilities = carried_capabilities(elf) if args.capabilities is None else args.capabilities

    compression = COMPRESSION[args.compress]
    header_format = (1 if compression else 0) if eka1 else 2
    uid1 = UID_DLL if args.dll else UID_EXE
    flags = (header_format << 24) | (1 if args.dll else 0)
    heap_min, heap_max, stack = (0, 0, 0) if args.dll else (args.heap_min, args.heap_max, args.stack)
    header = struct.pack(
        "<IIIIIIIIBBHIIIIIIIIIIIIIIIIIIIIII",
        uid1, uid2, uid3, uid_checksum(uid1, uid2, uid3), SIGNATURE,
        EKA1_CPU_ARM if eka1 else 0, 0 if eka1 else MODULE_VERSION, compression,
        2, 1, 0, 0, 0, flags,
        code_size, len(lay.data), heap_min, heap_max, stack, lay.bss_size,
        elf.entry - lay.code_base, lay.code_base, lay.data_base if (lay.data or lay.bss_size) else 0,
        len(libraries), code_offset + export_at if exports else 0, export_count, text_size,
        code_offset, data_offset, import_offset, code_reloc_offset, data_reloc_offset,
        PRIORITY_FOREGROUND if eka1 else (PRIORITY_FOREGROUND | (EKA2_CPU_ARMV5 << 16)))
    assert len(header) == 0x7C
    if header_format:
        header += struct.pack("<I", len(body))
    if header_format == 2:
        secure_id = uid3 if args.secure_id is None else args.secure_id
        header += struct.pack("<IIIIIIHBB", secure_id, args.vendor_id, capabilities & 0xFFFFFFFF,
                              capabilities >> 32, 0, 0, 0, 0, 0)
        assert len(header) == 0x9C

    if compression == 0:
        image = header + body
    elif args.compress == "deflate":
        image = header + epoc_compress.deflate(body)
    else:
        rest = body[code_size:]
        image = header + epoc_compress.bytepair_block(body[:code_size]) + \
            (epoc_compress.bytepair_block(rest) if rest else b"")
    Path(args.output).write_bytes(image)


EKA1_XIP_HEADER = 112
EKA2_XIP_HEADER = 120


def carried_capabilities(elf):
    """The capability bits an ELF asks for in .ulmaro.capabilities; 0 without the section."""
    marker = elf.section(".ulmaro.capabilities")
    if marker is None:
        return 0
    carried = elf.content(marker)
    if len(carried) != 8:
        raise writer_error(".ulmaro.capabilities must hold two words, the low and the high bits")
    low, high = struct.unpack("<II", carried)
    return low | high << 32


def xip_address(elf):
    """The ROM address an ELF asks for in .ulmaro.xip (0: anywhere), or None when it asks
    for no placement in place."""
    marker = elf.section(".ulmaro.xip")
    if marker is None:
        return None
    carried = elf.content(marker)
    if len(carried) != 4:
        raise writer_error(".ulmaro.xip must hold one word, the header's ROM address or 0")
    return struct.unpack("<I", carried)[0]


def xip_image(elf, address, dll, eka1, uid2=None, uid3=None, secure_id=None, vendor_id=0, capabilities=None,
              stack=0x2000, heap_min=0x1000, heap_max=0x100000):
    """The bytes of the ELF as an XIP image whose header lies at the linear address."""
    if capabilities is None:
        capabilities = carried_capabilities(elf)
    if address % 4:
        raise writer_error(f"an XIP image starts at a word boundary, not 0x{address:x}")
    lay = layout(elf)
    if lay.data or lay.bss_size:
        raise writer_error("an XIP image of the kit carries no writable data or BSS")
    if elf.symbol("__e32_iat") or elf.section(".ulmaro.imports"):
        raise writer_error("an XIP image of the kit imports nothing")
    header_size = EKA1_XIP_HEADER if eka1 else EKA2_XIP_HEADER
    code_address = address + header_size
    moved = (code_address - lay.code_base) & 0xFFFFFFFF

    code = bytearray(align4(lay.code))
    text_size = len(lay.code)
    exports_raw = elf.section(".ulmaro.exports")
    exports = dict(records(elf.content(exports_raw), "exports")) if exports_raw else {}
    export_count = max(exports) if exports else 0
    export_at = len(code)
    for ordinal in range(1, export_count + 1):
        target = exports.get(ordinal, 0)
        code += struct.pack("<I", (target + moved) & 0xFFFFFFFF if target else 0)
    code_size = len(code)

    for offset, _ in relocations(elf, lay, False, code_size)["code"].items():
        value = struct.unpack_from("<I", code, offset)[0]
        struct.pack_into("<I", code, offset, (value + moved) & 0xFFFFFFFF)

    carried_uid2, carried_uid3 = 0, 0
    uids_raw = elf.section(".ulmaro.uids")
    if uids_raw:
        carried = elf.content(uids_raw)
        if len(carried) != 8:
            raise writer_error(".ulmaro.uids must hold two words, UID2 and UID3")
        carried_uid2, carried_uid3 = struct.unpack("<II", carried)
    uid2 = carried_uid2 if uid2 is None else uid2
    uid3 = carried_uid3 if uid3 is None else uid3
    uid1 = UID_DLL if dll else UID_EXE
    heap_min, heap_max, stack = (0, 0, 0) if dll else (heap_min, heap_max, stack)
    header = struct.pack(
        "<IIIIIIIIIIIIIIIiI",
        uid1, uid2, uid3, uid_checksum(uid1, uid2, uid3), (elf.entry + moved) & 0xFFFFFFFF,
        code_address, 0, code_size, text_size, 0, 0, heap_min, heap_max, stack,
        0, export_count, code_address + export_at if exports else 0)
    if eka1:
        header += struct.pack("<II", 0, 0)
    else:
        header += struct.pack("<IIII", uid3 if secure_id is None else secure_id, vendor_id,
                              capabilities & 0xFFFFFFFF, capabilities >> 32)
    # Tools version, flags, priority, data and BSS base, next extension, hardware variant,
    # total data size, module version, exception descriptor.
    header += struct.pack("<IIIIIIIII", 0, 0, PRIORITY_FOREGROUND, 0, 0, 0, 0,
                          0 if eka1 else MODULE_VERSION, 0)
    assert len(header) == header_size
    return bytes(header + code)


def write_xip(args):
    elf = elf_file(Path(args.elf).read_bytes())
    Path(args.output).write_bytes(xip_image(
        elf, args.address, args.dll, args.eka1, args.uid2, args.uid3, args.secure_id, args.vendor_id,
        args.capabilities, args.stack, args.heap_min, args.heap_max))


def number(text):
    return int(text, 0)


def main(argv=None):
    parser = argparse.ArgumentParser(description="E32 image writer of the guest test kit")
    sub = parser.add_subparsers(dest="command", required=True)
    asm = sub.add_parser("asm", help="import stubs and slots, import and export records")
    asm.add_argument("--exports", help="export file of the image being built")
    asm.add_argument("--import", dest="imports", action="append", default=[], metavar="LIBRARY=EXPORTFILE")
    asm.add_argument("-o", "--output", required=True)
    image = sub.add_parser("image", help="ELF to E32 image")
    xip = sub.add_parser("xip", help="ELF to an image executing in place at a ROM address")
    xip.add_argument("--address", type=number, required=True, help="linear address of the image's header")
    for command in (image, xip):
        command.add_argument("elf")
        command.add_argument("-o", "--output", required=True)
        command.add_argument("--dll", action="store_true")
        command.add_argument("--uid2", type=number, help="UID2 (default: from .ulmaro.uids, else 0)")
        command.add_argument("--uid3", type=number, help="UID3 (default: from .ulmaro.uids, else 0)")
        command.add_argument("--secure-id", type=number)
        command.add_argument("--vendor-id", type=number, default=0)
        command.add_argument("--capabilities", type=number,
                             help="capability bits (default: from .ulmaro.capabilities, else 0)")
        command.add_argument("--stack", type=number, default=0x2000)
        command.add_argument("--heap-min", type=number, default=0x1000)
        command.add_argument("--heap-max", type=number, default=0x100000)
        command.add_argument("--eka1", action="store_true")
    image.add_argument("--compress", choices=sorted(COMPRESSION), default="none")
    image.add_argument("--inferred-relocs", action="store_true")
    args = parser.parse_args(argv)
    try:
        if args.command == "asm":
            write_asm(args)
        elif args.command == "xip":
            write_xip(args)
        else:
            write_image(args)
    except (writer_error, OSError) as error:
        print(f"e32_writer: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
