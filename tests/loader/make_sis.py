#!/usr/bin/env python3
"""Writes installation packages from small descriptions, with the tree a reader must get out of
each: SISX packages (a header, then the contents field: checksums, the controller compressed or
stored, the data units), stubs (a bare controller field) and older-format SIS packages (a fixed
header, language and name tables, texts and file data addressed by offset, and the records,
stored last first).

Usage:
  make_sis.py OUT_DIR [--e32 IMAGE ...]
      the fixture set: OUT_DIR/sis/*.sisx, OUT_DIR/sis_controller/*.stub, OUT_DIR/sis_old/*.sis
      (the fuzz targets' seed corpora), and OUT_DIR/expected/NAME.json for each: the tree as
      canonical JSON (sorted keys, no blanks, ASCII only), or {"fails":true} when a reader must
      refuse it. A file of a package may take its bytes from an E32 image written by the kit's
      E32 writer, named by its file name among the --e32 images.
  make_sis.py build DESCRIPTION.json OUT [DESCRIPTION.json OUT ...] [--e32 IMAGE ...]
      a package from each description (the forms of the fixtures below; "data" of a file is
      {"text": ...}, {"hex": ...}, {"zeros": COUNT} or {"e32": NAME}, and "data_index": N instead
      names the N-th file data of its controller's unit); its tree goes to OUT.json.
  make_sis.py digest [FILE:OFFSET:LENGTH:ALGORITHM ...]
      for each range, a line with the SHA-256 of its bytes, zlib-decompressed when ALGORITHM is 1.

A SISX field is a type word (left out inside arrays), a length (a second word follows when its
top bit is set: the low 31 bits of the first plus the second shifted left by 31), the body and
padding to a multiple of 4 from the start of the stream; a parent's length covers the padding of
its children. Array bodies are the element type, then the elements.
"""

import contextlib
import hashlib
import json
import os
import struct
import sys
import zlib

# Field type numbers of the SISX format.
STRING, ARRAY, COMPRESSED, VERSION, VERSION_RANGE, DATE, TIME, DATE_TIME, UID = 1, 2, 3, 4, 5, 6, 7, 8, 9
LANGUAGE, CONTENTS, CONTROLLER, INFO, LANGUAGES, OPTIONS, PREREQUISITES, DEPENDENCY = 11, 12, 13, 14, 15, 16, 17, 18
PROPERTIES, PROPERTY, CERTIFICATE_CHAIN, LOGO, FILE_DESCRIPTION, HASH, IF, ELSE_IF = 19, 20, 22, 23, 24, 25, 26, 27
INSTALL_BLOCK, EXPRESSION, DATA, DATA_UNIT, FILE_DATA, OPTION = 28, 29, 30, 31, 32, 33
CONTROLLER_CHECKSUM, DATA_CHECKSUM, SIGNATURE, BLOB, SIGNATURE_ALGORITHM, SIG_CERT_CHAIN = 34, 35, 36, 37, 38, 39
DATA_INDEX, CAPABILITIES = 40, 41

SISX_UID1 = 0x10201A7A
OLD_UID2 = {1: 0x1000006D, 2: 0x10003A12}
OLD_UID3 = 0x10000419


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v)


def utf16(text):
    return text.encode("utf-16-le")


class Zeros:
    """COUNT zero bytes that are never held at once: a file of gigabytes, compressed and hashed
    a mebibyte at a time."""

    chunk = 1 << 20

    def __init__(self, count):
        self.count = count

    def __len__(self):
        return self.count

    def pieces(self):
        block = bytes(min(self.count, self.chunk))
        for start in range(0, self.count, self.chunk):
            yield block[:min(self.chunk, self.count - start)]


def digest(name, content):
    h = hashlib.new(name)
    for piece in content.pieces() if isinstance(content, Zeros) else [content]:
        h.update(piece)
    return h


def compressed(content):
    if not isinstance(content, Zeros):
        return zlib.compress(content, 9)
    # The fastest level compresses zeros as well as the best does.
    deflater = zlib.compressobj(1)
    return b"".join(deflater.compress(piece) for piece in content.pieces()) + deflater.flush()


def canonical(tree):
    return json.dumps(tree, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


class Images:
    def __init__(self, paths):
        self.paths = {os.path.basename(p): p for p in paths}

    def bytes_of(self, data):
        if "text" in data:
            return data["text"].encode("utf-8")
        if "hex" in data:
            return bytes.fromhex(data["hex"])
        if "zeros" in data:
            # Past 64 MiB the zeros are made as they are used.
            return Zeros(data["zeros"]) if data["zeros"] > 64 << 20 else bytes(data["zeros"])
        name = data["e32"]
        if name not in self.paths:
            raise SystemExit(f"make_sis: no E32 image named {name} (give it with --e32)")
        with open(self.paths[name], "rb") as f:
            return f.read()


# ---------------------------------------------------------------------------
# SISX


class Writer:
    """A stream being written: positions and padding count from its first byte."""

    def __init__(self, long_lengths=False):
        self.b = bytearray()
        self.long_lengths = long_lengths

    def raw(self, data):
        self.b += data

    def pad(self):
        while len(self.b) % 4:
            self.b.append(0)

    @contextlib.contextmanager
    def field(self, kind, in_array=False):
        if not in_array:
            self.raw(u32(kind))
        at = len(self.b)
        self.raw(bytes(8 if self.long_lengths else 4))
        start = len(self.b)
        yield self
        n = len(self.b) - start
        if self.long_lengths:
            self.b[at:at + 8] = u32(0x80000000 | (n & 0x7FFFFFFF)) + u32(n >> 31)
        else:
            self.b[at:at + 4] = u32(n)
        self.pad()

    def string(self, text, in_array=False):
        with self.field(STRING, in_array):
            self.raw(utf16(text))

    def blob(self, data):
        with self.field(BLOB):
            self.raw(data)

    def array(self, element_type, items, write_item):
        with self.field(ARRAY):
            self.raw(u32(element_type))
            for item in items:
                with self.field(element_type, in_array=True):
                    write_item(item)

    def version(self, v):
        with self.field(VERSION):
            self.raw(u32(v[0]) + u32(v[1]) + u32(v[2]))

    def uid(self, value):
        with self.field(UID):
            self.raw(u32(value))


class Package:
    """Bookkeeping of one SISX package: its data units and where their bytes landed."""

    def __init__(self, images):
        self.images = images
        self.units = []  # per unit: list of (stored bytes, algorithm, content)

    def new_unit(self):
        self.units.append([])
        return len(self.units) - 1


def write_expression(w, e):
    with w.field(EXPRESSION):
        w.raw(u32(e["op"]) + struct.pack("<i", e.get("int", 0)))
        if "str" in e:
            w.string(e["str"])
        if "left" in e:
            write_expression(w, e["left"])
        if "right" in e:
            write_expression(w, e["right"])


def expect_expression(e):
    if e is None:
        return None
    return {"op": e["op"], "int": e.get("int", 0), "str": e.get("str", ""),
            "left": expect_expression(e.get("left")), "right": expect_expression(e.get("right"))}


def file_bytes(package, f):
    """A file's content, algorithm and stored bytes. "compress" is true (a zlib stream), false
    (stored) or "unfinished": a zlib stream flushed but never ended, as a cut-off one reads."""
    content = package.images.bytes_of(f["data"]) if "data" in f else b""
    compress = f.get("compress", True)
    algorithm = 1 if compress else 0
    if compress == "unfinished":
        deflater = zlib.compressobj(9)
        stored = deflater.compress(content) + deflater.flush(zlib.Z_SYNC_FLUSH)
    else:
        stored = compressed(content) if algorithm == 1 else content
    return content, algorithm, stored


def write_file_members(w, package, unit, f):
    """A file description's members; its bytes join the controller's data unit, or, with
    "data_index", it names a file data that an earlier description of the unit added."""
    if "data_index" in f:
        index = f["data_index"]
        stored, algorithm, content, _ = package.units[unit][index]
    else:
        content, algorithm, stored = file_bytes(package, f)
        index = len(package.units[unit])
        # "declared": the size its data field claims, when it is not the data's.
        package.units[unit].append((stored, algorithm, content, f.get("declared", len(content))))
    f["_index"] = index
    f["_lens"] = (len(stored), len(content))
    w.string(f["target"])
    w.string(f.get("mime", ""))
    if "capabilities" in f:
        with w.field(CAPABILITIES):
            w.raw(bytes.fromhex(f["capabilities"]))
    with w.field(HASH):
        w.raw(u32(2))
        w.blob(digest("sha1", content).digest())
    w.raw(u32(f.get("operation", 1)) + u32(f.get("operation_options", 0)))
    w.raw(u64(len(stored)) + u64(len(content)) + u32(index))


def expect_file(f):
    return {"target": f["target"], "mime": f.get("mime", ""), "capabilities": f.get("capabilities"),
            "hash_method": 2, "hash": digest("sha1", f["_content"]).hexdigest(),
            "operation": f.get("operation", 1), "operation_options": f.get("operation_options", 0),
            "compressed_len": f["_lens"][0], "uncompressed_len": f["_lens"][1], "index": f["_index"]}


def write_block(w, package, unit, block):
    with w.field(INSTALL_BLOCK):
        w.array(FILE_DESCRIPTION, block.get("files", []),
                lambda f: write_file_members(w, package, unit, f))
        w.array(CONTROLLER, block.get("controllers", []),
                lambda c: write_controller_body(w, package, c, unit))
        w.array(IF, block.get("ifs", []), lambda i: write_if_body(w, package, unit, i))


def write_if_body(w, package, unit, i):
    def write_else_if(e):
        write_expression(w, e["expr"])
        write_block(w, package, unit, e.get("block", {}))
    write_expression(w, i["expr"])
    write_block(w, package, unit, i.get("block", {}))
    w.array(ELSE_IF, i.get("else_ifs", []), write_else_if)


def expect_block(block):
    return {"files": [expect_file(f) for f in block.get("files", [])],
            "controllers": [expect_controller(c) for c in block.get("controllers", [])],
            "ifs": [{"expr": expect_expression(i["expr"]), "block": expect_block(i.get("block", {})),
                     "else_ifs": [{"expr": expect_expression(e["expr"]), "block": expect_block(e.get("block", {}))}
                                  for e in i.get("else_ifs", [])]} for i in block.get("ifs", [])]}


def write_dependency(w, d):
    w.uid(d["uid"])
    with w.field(VERSION_RANGE):
        w.version(d["from"])
        if "to" in d:
            w.version(d["to"])
    w.array(STRING, d.get("names", []), lambda n: w.raw(utf16(n)))


def expect_dependency(d):
    return {"uid": d["uid"], "from": d["from"], "to": d.get("to", [0, 0, 0]), "names": d.get("names", [])}


def write_controller_body(w, package, c, parent_unit=0):
    """The controller's members; the caller has opened the field. Its data index counts from its
    parent's data unit, as the installer reads it."""
    start = len(w.b)
    unit = package.new_unit()
    c["_unit"] = unit
    c["_data_index"] = unit - parent_unit
    with w.field(INFO):
        w.uid(c["uid"])
        w.string(c.get("vendor", ""))
        w.array(STRING, c.get("names", []), lambda n: w.raw(utf16(n)))
        w.array(STRING, c.get("vendor_names", []), lambda n: w.raw(utf16(n)))
        w.version(c.get("version", [1, 0, 0]))
        with w.field(DATE_TIME):
            y, mo, d = c.get("date", [2009, 6, 30])
            with w.field(DATE):
                w.raw(u16(y) + u8(mo) + u8(d))
            h, mi, s = c.get("time", [23, 59, 58])
            with w.field(TIME):
                w.raw(u8(h) + u8(mi) + u8(s))
        w.raw(u8(c.get("install_type", 0)) + u8(c.get("install_flags", 0)))
    with w.field(OPTIONS):
        w.array(OPTION, c.get("options", []), lambda o: w.string(o))
    with w.field(LANGUAGES):
        w.array(LANGUAGE, c.get("languages", [1]), lambda lang: w.raw(u32(lang)))
    with w.field(PREREQUISITES):
        w.array(DEPENDENCY, c.get("targets", []), lambda d: write_dependency(w, d))
        w.array(DEPENDENCY, c.get("dependencies", []), lambda d: write_dependency(w, d))
    with w.field(PROPERTIES):
        w.array(PROPERTY, c.get("properties", []), lambda p: w.raw(struct.pack("<ii", p[0], p[1])))
    if "logo" in c:
        with w.field(LOGO):
            with w.field(FILE_DESCRIPTION):
                write_file_members(w, package, unit, c["logo"])
    write_block(w, package, unit, c.get("install", {}))
    for chain in c.get("signatures", []):
        with w.field(SIG_CERT_CHAIN):
            def write_sig(s):
                with w.field(SIGNATURE_ALGORITHM):
                    w.string(s["algorithm"])
                w.blob(bytes.fromhex(s["data"]))
            w.array(SIGNATURE, chain.get("sigs", []), write_sig)
            with w.field(CERTIFICATE_CHAIN):
                w.blob(bytes.fromhex(chain.get("certs", "")))
    with w.field(DATA_INDEX):
        w.raw(u32(c["_data_index"]))
    c["_raw_size"] = len(w.b) - start


def expect_controller(c):
    return {"uid": c["uid"], "vendor": c.get("vendor", ""), "names": c.get("names", []),
            "vendor_names": c.get("vendor_names", []), "version": c.get("version", [1, 0, 0]),
            "date": c.get("date", [2009, 6, 30]), "time": c.get("time", [23, 59, 58]),
            "install_type": c.get("install_type", 0), "install_flags": c.get("install_flags", 0),
            "options": c.get("options", []), "languages": [lang & 0xFFFF for lang in c.get("languages", [1])],
            "targets": [expect_dependency(d) for d in c.get("targets", [])],
            "dependencies": [expect_dependency(d) for d in c.get("dependencies", [])],
            "properties": c.get("properties", []),
            "logo": expect_file(c["logo"]) if "logo" in c else None,
            "install": expect_block(c.get("install", {})),
            "signatures": [{"sigs": [{"algorithm": s["algorithm"], "data": s["data"]} for s in chain.get("sigs", [])],
                            "certs": chain.get("certs", "")} for chain in c.get("signatures", [])],
            "data_index": c["_data_index"], "raw_size": c["_raw_size"]}


def note_contents(package, c):
    """Records each file's content in its description, for its expected hash."""
    def walk_block(block):
        for f in block.get("files", []):
            f["_content"] = package.units[c["_unit"]][f["_index"]][2]
        for sub in block.get("controllers", []):
            note_contents(package, sub)
        for i in block.get("ifs", []):
            walk_block(i.get("block", {}))
            for e in i.get("else_ifs", []):
                walk_block(e.get("block", {}))
    if "logo" in c:
        c["logo"]["_content"] = package.units[c["_unit"]][c["logo"]["_index"]][2]
    walk_block(c.get("install", {}))


def build_controller(package, c):
    w = Writer(c.get("long_lengths", False))
    with w.field(CONTROLLER):
        write_controller_body(w, package, c)
    note_contents(package, c)
    return bytes(w.b)


def build_sisx(desc, images):
    """The package's bytes and its expected tree."""
    package = Package(images)
    c = desc["controller"]
    controller = build_controller(package, c)
    if desc.get("stub"):
        return controller, {"controller": expect_controller(c), "controller_checksum": None,
                            "data_checksum": None, "data": []}
    w = Writer()
    w.raw(u32(SISX_UID1) + u32(0) + u32(c["uid"]) + u32(desc.get("uid_checksum", 0)))
    data_tree = []
    with w.field(CONTENTS):
        if "controller_checksum" in desc:
            with w.field(CONTROLLER_CHECKSUM):
                w.raw(u16(desc["controller_checksum"]))
        if "data_checksum" in desc:
            with w.field(DATA_CHECKSUM):
                w.raw(u16(desc["data_checksum"]))
        compress = desc.get("compress_controller", True)
        with w.field(COMPRESSED):
            w.raw(u32(1 if compress else 0) + u64(len(controller)))
            w.raw(zlib.compress(controller, 9) if compress else controller)
        with w.field(DATA):
            with w.field(ARRAY):
                w.raw(u32(DATA_UNIT))
                for unit in package.units:
                    unit_tree = []
                    with w.field(DATA_UNIT, in_array=True):
                        with w.field(ARRAY):
                            w.raw(u32(FILE_DATA))
                            for stored, algorithm, content, declared in unit:
                                with w.field(FILE_DATA, in_array=True):
                                    with w.field(COMPRESSED):
                                        w.raw(u32(algorithm) + u64(declared))
                                        unit_tree.append({"offset": len(w.b), "length": len(stored),
                                                          "algorithm": algorithm, "uncompressed_size": declared,
                                                          "sha256": digest("sha256", content).hexdigest()})
                                        w.raw(stored)
                    data_tree.append(unit_tree)
    tree = {"controller": expect_controller(c), "controller_checksum": desc.get("controller_checksum"),
            "data_checksum": desc.get("data_checksum"), "data": data_tree}
    return bytes(w.b), tree


# ---------------------------------------------------------------------------
# The older SIS format

OLD_SIMPLE, OLD_MULTI, OLD_OPTIONS, OLD_IF, OLD_ELSE_IF, OLD_ELSE, OLD_END_IF = 0, 1, 2, 3, 4, 5, 6
OLD_EXPRESSIONS = {"==": 0, "!=": 1, ">": 2, "<": 3, ">=": 4, "<=": 5, "and": 6, "or": 7,
                   "exists": 8, "devcap": 9, "appcap": 10, "not": 11}


class OldLayout:
    """Texts and file data go to a pool after the tables; the records come last."""

    def __init__(self, base):
        self.base = base
        self.pool = bytearray()

    def put(self, data):
        offset = self.base + len(self.pool)
        self.pool += data
        while len(self.pool) % 4:
            self.pool.append(0)
        return offset


def old_expression(layout, e):
    """The inline bytes of an expression and its expected tree."""
    if "raw" in e:
        return bytes.fromhex(e["raw"]), None
    if "string" in e:
        raw = utf16(e["string"])
        return u32(12) + u32(len(raw)) + u32(layout.put(raw)), {"type": 12, "text": e["string"]}
    if "attribute" in e:
        return u32(13) + u32(e["attribute"]) + u32(0xEEEEEEEE), {"type": 13, "attribute": e["attribute"]}
    if "number" in e:
        return u32(14) + u32(e["number"]) + u32(0xDDDDDDDD), {"type": 14, "value": e["number"]}
    kind = OLD_EXPRESSIONS[e["op"]]
    if "operand" in e:
        raw, tree = old_expression(layout, e["operand"])
        return u32(kind) + raw, {"type": kind, "operand": tree}
    left, left_tree = old_expression(layout, e["left"])
    right, right_tree = old_expression(layout, e["right"])
    return u32(kind) + left + right, {"type": kind, "left": left_tree, "right": right_tree}


def old_file_record(layout, f, language_count, generation):
    contents = f["data"] if isinstance(f["data"], list) else [f["data"]]
    multi = len(contents) > 1 or f.get("multi", False)
    if multi and len(contents) != language_count:
        raise SystemExit("make_sis: a multi-language file needs one data entry per language")
    source = utf16(f.get("source", ""))
    destination = utf16(f["destination"])
    mime = utf16(f.get("mime", ""))
    source_ptr = layout.put(source)
    destination_ptr = layout.put(destination)
    entries = []
    for content in contents:
        data = layout.images.bytes_of(content)
        stored = data if layout.stored else zlib.compress(data, 9)
        # "declared": the uncompressed length written in the record, when it is not the data's.
        declared = f.get("declared", len(data))
        entries.append((len(stored), layout.put(stored), declared, hashlib.sha256(data).hexdigest()))
    raw = u32(OLD_MULTI if multi else OLD_SIMPLE) + u32(f.get("file_type", 0)) + u32(f.get("file_details", 0))
    raw += u32(len(source)) + u32(source_ptr) + u32(len(destination)) + u32(destination_ptr)
    raw += b"".join(u32(e[0]) for e in entries) + b"".join(u32(e[1]) for e in entries)
    if generation == 2:
        raw += b"".join(u32(e[2]) for e in entries) + u32(len(mime)) + u32(layout.put(mime))
    tree = {"kind": "file", "record_type": OLD_MULTI if multi else OLD_SIMPLE, "file_type": f.get("file_type", 0),
            "file_details": f.get("file_details", 0), "source": f.get("source", ""),
            "destination": f["destination"], "mime": f.get("mime", "") if generation == 2 else "",
            "entries": [[e[0], e[1], e[2] if generation == 2 else e[0], e[3]] for e in entries]}
    return raw, tree


def old_condition_record(layout, kind, e, size_delta=0):
    raw, tree = old_expression(layout, e)
    return u32(kind) + u32(len(raw) + size_delta) + raw, tree


def old_records(layout, records, language_count, generation):
    """Logical records as (bytes) in logical order, and the expected then-list."""
    out = []
    trees = []
    for r in records:
        if "file" in r:
            raw, tree = old_file_record(layout, r["file"], language_count, generation)
            out.append(raw)
            trees.append(tree)
            continue
        raw, cond = old_condition_record(layout, OLD_IF, r["if"])
        out.append(raw)
        then_raw, then_tree = old_records(layout, r.get("then", []), language_count, generation)
        out += then_raw
        top = {"kind": "block", "condition": cond, "then": then_tree, "else": []}
        trees.append(top)
        last = top
        for expr, body in r.get("else_ifs", []):
            raw, cond = old_condition_record(layout, OLD_ELSE_IF, expr)
            out.append(raw)
            body_raw, body_tree = old_records(layout, body, language_count, generation)
            out += body_raw
            block = {"kind": "block", "condition": cond, "then": body_tree, "else": []}
            last["else"].append(block)
            last = block
        if "else" in r:
            out.append(u32(OLD_ELSE))
            else_raw, else_tree = old_records(layout, r["else"], language_count, generation)
            out += else_raw
            last["else"] += else_tree
        out.append(u32(OLD_END_IF))
    return out, trees


def old_stored_records(layout, stored, language_count, generation):
    """Records given in storage order, hostile ones among them."""
    out = []
    files = []
    for r in stored:
        kind = r["type"]
        if kind == "file":
            raw, tree = old_file_record(layout, r, language_count, generation)
            out.append(raw)
            files.append(tree)
        elif kind in ("if", "else_if"):
            out.append(old_condition_record(layout, OLD_IF if kind == "if" else OLD_ELSE_IF, r["expr"],
                                            r.get("size_delta", 0))[0])
        elif kind == "else":
            out.append(u32(OLD_ELSE))
        elif kind == "end_if":
            out.append(u32(OLD_END_IF))
        else:
            out.append(u32(kind) + bytes.fromhex(r.get("tail", "")))
    return out, list(reversed(files))


def build_old(desc, images):
    generation = desc.get("generation", 1)
    languages = desc.get("languages", [1])
    names = desc.get("names", ["Package"] * len(languages))
    n = len(languages)
    language_ptr = 68
    name_ptr = language_ptr + ((2 * n + 3) & ~3)
    layout = OldLayout(name_ptr + 8 * n)
    layout.images = images
    layout.stored = bool(desc.get("options", 0) & 0x8)
    name_offsets = [layout.put(utf16(name)) for name in names]
    if "stored" in desc:
        stored, files = old_stored_records(layout, desc["stored"], n, generation)
        # A stored list without conditions reads as its files, last stored first.
        root = files if desc.get("expect") == "flat" else None
    else:
        logical, root = old_records(layout, desc.get("records", []), n, generation)
        stored = list(reversed(logical))
    record_ptr = layout.base + len(layout.pool)
    header = u32(desc.get("uid", 0x10205000)) + u32(OLD_UID2[generation]) + u32(OLD_UID3) + u32(0xC0DEC0DE)
    header += u16(0x1234) + u16(n) + u16(desc.get("record_count", len(stored))) + u16(0)
    header += u16(0) + u16(0) + u16(0) + u16(0)
    header += u32(desc.get("installer_version", 200)) + u16(desc.get("options", 0)) + u16(0)
    header += u16(desc.get("major", 1)) + u16(desc.get("minor", 0)) + u32(0)
    header += u32(language_ptr) + u32(record_ptr) + u32(0) + u32(0) + u32(name_ptr)
    assert len(header) == 68
    tables = b"".join(u16(lang) for lang in languages)
    tables += bytes(name_ptr - language_ptr - len(tables))
    tables += b"".join(u32(len(utf16(name))) for name in names) + b"".join(u32(o) for o in name_offsets)
    data = header + tables + bytes(layout.pool) + b"".join(stored)
    if root is None:
        return data, {"fails": True}
    tree = {"generation": generation, "languages": languages, "component_names": names,
            "root": {"kind": "block", "condition": None, "then": root, "else": []}}
    return data, tree


# ---------------------------------------------------------------------------
# The fixture set

def rich_controller(e32):
    """Every member of a controller: options, languages, prerequisites, properties, a logo, files
    with and without capabilities, an embedded package, nested conditions, two signature chains."""
    return {
        "uid": 0x20001234, "vendor": "Ulmaro Labs", "names": ["Demo", "Démo", "演示"],
        "vendor_names": ["Ulmaro", "Ulmaro FR"], "version": [2, 7, 123], "date": [2010, 2, 28],
        "time": [7, 8, 9], "install_type": 0, "install_flags": 1,
        "options": ["Sound", "Extra levels"], "languages": [1, 2, 0x00010401],
        "targets": [{"uid": 0x101F7961, "from": [3, 0, 0], "to": [5, 0, 0], "names": ["S60 3rd"]}],
        "dependencies": [{"uid": 0x10281234, "from": [1, 1, 0], "names": ["Runtime", "Laufzeit"]},
                         {"uid": 0x10281235, "from": [0, 0, 0], "to": [9, 9, 9]}],
        "properties": [[1, 100], [-2, -200]],
        "logo": {"target": "c:\\resource\\apps\\demo_logo.png", "mime": "image/png", "data": {"hex": "89504e470d0a1a0a"}},
        "install": {
            "files": [
                {"target": "!:\\sys\\bin\\app.exe", "data": {"e32": e32[0]}, "capabilities": "03000000",
                 "operation": 1},
                {"target": "!:\\resource\\readme.txt", "mime": "text/plain", "data": {"text": "read me\n" * 40},
                 "operation": 2, "operation_options": 1, "compress": False},
                {"target": "c:\\private\\20001234\\ünïcödé.dat", "data": {"text": ""}},
            ],
            "controllers": [{
                "uid": 0x20005678, "vendor": "Inner", "names": ["Library"], "version": [1, 0, 5],
                "install": {"files": [{"target": "!:\\sys\\bin\\calc.dll", "data": {"e32": e32[1]}}]},
            }],
            "ifs": [{
                "expr": {"op": 1, "left": {"op": 10, "str": "Sound"}, "right": {"op": 14, "int": 1}},
                "block": {
                    "files": [{"target": "!:\\sounds\\a.wav", "data": {"hex": "52494646"}}],
                    "ifs": [{"expr": {"op": 9, "left": {"op": 13, "str": "c:\\flag"}},
                             "block": {"files": [{"target": "!:\\deep.bin", "data": {"text": "deep"}}]}}],
                },
                "else_ifs": [
                    {"expr": {"op": 12, "left": {"op": 15, "int": 0x1000}},
                     "block": {"files": [{"target": "!:\\quiet.txt", "data": {"text": "quiet"}}]}},
                    {"expr": {"op": 16, "int": -7}, "block": {}},
                ],
            }, {
                "expr": {"op": 11, "left": {"op": 14, "int": 3}, "right": {"op": 14, "int": 4}},
            }],
        },
        "signatures": [
            {"sigs": [{"algorithm": "1.2.840.113549.1.1.5", "data": "00112233"}], "certs": "3082"},
            {"sigs": [{"algorithm": "1.2.840.10040.4.3", "data": "44"}, {"algorithm": "x", "data": ""}],
             "certs": "308201"},
        ],
    }


def plain_controller():
    return {"uid": 0xE0000001, "vendor": "V", "names": ["Plain"],
            "install": {"files": [{"target": "!:\\data\\one.txt", "data": {"text": "one"}},
                                  {"target": "!:\\data\\two.txt", "data": {"text": "two two"}}]}}


def nesting_controller(levels):
    """An installer that extracts a package three times from one data entry, and embeds a chain
    of packages `levels` deep."""
    inner = build_sisx({"controller": plain_controller()}, Images([]))[0].hex()
    chain = {}
    for level in range(levels, 0, -1):
        chain = {"uid": 0x20002000 + level, "vendor": "V", "names": [f"Level {level}"],
                 "install": {"files": [{"target": f"!:\\data\\level{level}.txt", "data": {"text": "l"}}],
                             "controllers": [chain] if chain else []}}
    return {"uid": 0x20002000, "vendor": "V", "names": ["Installer"],
            "install": {"files": [{"target": "!:\\system\\install\\p0.sisx", "data": {"hex": inner}},
                                  {"target": "!:\\system\\install\\p1.sisx", "data_index": 0},
                                  {"target": "c:\\system\\install\\p2.sisx", "data_index": 0}],
                        "controllers": [chain]}}


def fixtures(e32):
    sisx = {
        "rich": {"controller": rich_controller(e32), "controller_checksum": 0xBEEF, "data_checksum": 0x1234},
        "plain": {"controller": plain_controller()},
        "data_checksum_only": {"controller": plain_controller(), "data_checksum": 7},
        "stored_controller": {"controller": plain_controller(), "compress_controller": False},
        "long_lengths": {"controller": dict(rich_controller(e32), long_lengths=True)},
        "nesting": {"controller": nesting_controller(4)},
        # A file whose data claims to inflate to 8 GiB: more than any drive takes.
        "declared_past_drive": {"controller": dict(plain_controller(), install={"files": [
            {"target": "!:\\data\\one.txt", "data": {"text": "one"}},
            {"target": "!:\\data\\huge.bin", "data": {"text": "small"}, "declared": 8 << 30}]})},
    }
    stubs = {
        "stub_rich": {"controller": rich_controller(e32), "stub": True},
        "stub_plain": {"controller": plain_controller(), "stub": True},
    }
    exists = {"op": "exists", "operand": {"string": "c:\\system\\flag.txt"}}
    file_a = {"file": {"source": "a.txt", "destination": "!:\\a.txt", "data": {"text": "alpha"}}}
    file_b = {"file": {"source": "b.txt", "destination": "!:\\b.txt", "data": {"text": "beta"}}}
    old = {}
    for generation in (1, 2):
        g = f"gen{generation}"
        old[f"{g}_rich"] = {
            "generation": generation, "uid": 0x10005000 + generation, "languages": [1, 2, 3],
            "names": ["Game", "Jeu", "Spiel"],
            "records": [
                {"file": {"source": "c:\\src\\game.app", "destination": "!:\\system\\apps\\game\\game.app",
                          "mime": "x-epoc/x-app", "file_details": 5, "data": {"e32": e32[2]}}},
                {"file": {"source": "lang.rsc", "destination": "!:\\system\\apps\\game\\game.rsc",
                          "data": [{"text": "english"}, {"text": "français"}, {"text": "deutsch"}]}},
                {"if": {"op": "and", "left": {"op": "==", "left": {"attribute": 0x100}, "right": {"number": 0x101F6F88}},
                        "right": {"op": "not", "operand": exists}},
                 "then": [file_a, {"if": {"op": "devcap", "operand": {"number": 4}}, "then": [file_b]}],
                 "else_ifs": [({"op": "appcap", "left": {"number": 1}, "right": {"string": "odd"}}, [file_b]),
                              ({"op": "or", "left": {"number": 0}, "right": {"number": 1}}, [])],
                 "else": [file_a]},
                {"file": {"destination": "!:\\system\\install\\sub.sis", "file_type": 2, "data": {"hex": "00"}}},
            ],
        }
        old[f"{g}_stored"] = {"generation": generation, "options": 0x8, "languages": [1], "records": [file_a, file_b]}
    old["else_branch"] = {"records": [{"if": exists, "then": [file_a], "else": [file_b]}]}
    # A file that declares 16 bytes and inflates to 64 MiB: the installer refuses it.
    old["gen2_past_declared"] = {"generation": 2, "languages": [1], "records": [
        file_a, {"file": {"source": "z.bin", "destination": "!:\\zeros.bin", "data": {"zeros": 64 << 20}, "declared": 16}}]}
    old["no_languages"] = {"languages": [], "names": [], "records": [file_a]}
    # A package embedding another, which embeds a third.
    innermost = build_old({"generation": 2, "uid": 0x10005103, "languages": [1], "records": [file_b]}, Images([]))[0]
    embedded = {"file": {"source": "inner.sis", "destination": "", "file_type": 2, "data": {"hex": innermost.hex()}}}
    middle = build_old({"generation": 2, "uid": 0x10005102, "languages": [1], "records": [file_a, embedded]},
                       Images([]))[0]
    old["gen2_embedded"] = {"generation": 2, "uid": 0x10005101, "languages": [1], "records": [
        {"file": {"source": "middle.sis", "destination": "", "file_type": 2, "data": {"hex": middle.hex()}}}]}
    # The options record and an unknown type are passed over one word at a time.
    old["options_record"] = {"stored": [{"type": "file", **file_b["file"]}, {"type": 2}, {"type": 0xFF},
                                        {"type": "file", **file_a["file"]}], "expect": "flat"}
    # Hostile: each breaks one rule and must be refused.
    hostile = {
        "else_without_if": [{"type": "else"}],
        "end_if_without_if": [{"type": "end_if"}],
        "second_else": [{"type": "end_if"}, {"type": "else"}, {"type": "else"}, {"type": "if", "expr": exists}],
        "else_if_after_else": [{"type": "end_if"}, {"type": "else_if", "expr": exists}, {"type": "else"},
                               {"type": "if", "expr": exists}],
        "missing_end_if": [{"type": "if", "expr": exists}],
        "size_too_large": [{"type": "end_if"}, {"type": "if", "expr": exists, "size_delta": 1}],
        "bad_expression": [{"type": "end_if"}, {"type": "if", "expr": {"op": "not", "operand": {"raw": "0f000000"}}}],
        "deep_blocks": [{"type": "end_if"}] * 65 + [{"type": "if", "expr": {"number": 1}}] * 65,
    }
    for name, stored in hostile.items():
        old[name] = {"stored": stored}
    return sisx, stubs, old


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def build_one(desc, images):
    if desc.get("format", "sisx") == "old":
        return build_old(desc, images)
    return build_sisx(desc, images)


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return
    images = []
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--e32":
            images.append(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if not args:
        raise SystemExit(__doc__)
    if args[0] == "digest":
        for spec in args[1:]:
            path, offset, length, algorithm = spec.rsplit(":", 3)
            offset, length, algorithm = int(offset), int(length), int(algorithm)
            with open(path, "rb") as f:
                chunk = f.read()[offset:offset + length]
            print(hashlib.sha256(zlib.decompress(chunk) if algorithm == 1 else chunk).hexdigest())
        return
    if args[0] == "build":
        if len(args) < 3 or len(args) % 2 == 0:
            raise SystemExit(__doc__)
        for description, out in zip(args[1::2], args[2::2]):
            with open(description, encoding="utf-8") as f:
                desc = json.load(f)
            data, tree = build_one(desc, Images(images))
            write(out, data)
            with open(out + ".json", "w", encoding="ascii") as f:
                f.write(canonical(tree))
        return
    out = args[0]
    e32 = [os.path.basename(p) for p in images] or ["missing.exe"]
    while len(e32) < 3:
        e32.append(e32[-1])
    sisx, stubs, old = fixtures(e32)
    found = Images(images)
    for folder, extension, table, builder in (("sis", ".sisx", sisx, build_sisx),
                                              ("sis_controller", ".stub", stubs, build_sisx),
                                              ("sis_old", ".sis", old, build_old)):
        for name, desc in table.items():
            data, tree = builder(json.loads(json.dumps(desc)), found)
            write(os.path.join(out, folder, name + extension), data)
            write(os.path.join(out, "expected", name + ".json"), canonical(tree).encode("ascii"))


if __name__ == "__main__":
    main(sys.argv[1:])
