#!/usr/bin/env python3
"""Writes the vector icon fixtures: NVG files of both flavours, binary SVG files
and icon containers, written from the formats' layouts, and plain SVG files
that draw the same pictures, for comparing renders.

OUT_DIR/nvg, OUT_DIR/svgb and OUT_DIR/icon hold the inputs; OUT_DIR/ref the
reference pictures; OUT_DIR/hostile inputs that must be refused within bounds: among them
gradient_paths.nvg (4,096 paths, each filling the view box with a gradient of its own),
gradient_paths_512.nvg (512 of them) and NAME.svg, pictures whose drawing would cost far more
than their bytes (hostile_svgs says what each does). OUT_DIR/pairs.txt lists one comparison per line:
    INPUT ENTRY REFERENCE SIZE
where ENTRY is the icon container entry (or - for a bare file) and SIZE the
square size in pixels to render both at. OUT_DIR/texts.txt lists container
entries whose SVG text must come out byte for byte as a reference file:
    INPUT ENTRY REFERENCE
"""

import argparse
import base64
import os
import random
import struct
import zlib

SVG_NS = "http://www.w3.org/2000/svg"


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def s16(v):
    return struct.pack("<h", v)


def u32(v):
    return struct.pack("<I", v)


def s32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


# ---------------------------------------------------------------------------
# NVG flavour 0: header, offset table, command words, operand blocks.

NVG_HEADER_SIZE = 52


class NvgCommands:
    """Builds a flavour-0 file. Operand blocks are placed after the command
    section; each indirect command names its block by offset-table index."""

    def __init__(self, view_box, path_datatype=0, version=1):
        self.view_box = view_box
        self.path_datatype = path_datatype
        self.version = version
        self.blocks = []  # operand blocks of the indirect commands
        self.words = []  # (opcode, flag byte, block index or None, inline operands)

    def indirect(self, opcode, flag, block):
        self.blocks.append(block)
        self.words.append((opcode, flag, len(self.blocks) - 1, b""))

    def inline(self, opcode, flag, operands):
        self.words.append((opcode, flag, None, operands))

    def colour_paint(self, opcode, rgb, alpha=255):
        r, g, b = rgb
        self.indirect(opcode, alpha, u32(1) + u32((r << 24) | (g << 16) | (b << 8) | 0xFF))

    def linear_paint(self, opcode, x1, y1, x2, y2, alpha=255, matrix=None):
        word = 2 | (0x10000 if matrix else 0)
        block = u32(word) + b"".join(f32(v) for v in (x1, y1, x2, y2))
        if matrix:
            block += b"".join(f32(v) for v in matrix)
        self.indirect(opcode, alpha, block)

    def radial_paint(self, opcode, cx, cy, fx, fy, r, alpha=255, matrix=None):
        word = 3 | (0x10000 if matrix else 0)
        block = u32(word) + b"".join(f32(v) for v in (cx, cy, fx, fy, r))
        if matrix:
            block += b"".join(f32(v) for v in matrix)
        self.indirect(opcode, alpha, block)

    @staticmethod
    def stops_block(stops):
        return b"".join(f32(o) + f32(r) + f32(g) + f32(b) + f32(a) for o, r, g, b, a in stops)

    def fill_ramp(self, stops):
        self.indirect(6, 0, u32(len(stops) << 16) + self.stops_block(stops))

    def stroke_ramp(self, stops, alpha=255):
        self.indirect(5, alpha, u32(4 | (len(stops) << 16)) + self.stops_block(stops))

    def path(self, segments, coordinates, fill=True, stroke=False):
        """coordinates are the stored integers; the block's coordinate part is
        aligned when the file is laid out."""
        flag = (2 if fill else 0) | (1 if stroke else 0)
        self.indirect(7, flag, (bytes(segments), coordinates))

    def transform(self, flag, values):
        self.inline(8, flag, b"".join(f32(v) for v in values))

    def stroke_width(self, w):
        self.inline(9, 0, f32(w))

    def miter_limit(self, m):
        self.inline(11, 0, f32(m))

    def build(self):
        n = len(self.blocks)
        table_base = NVG_HEADER_SIZE + 2
        section = table_base + 2 * n
        if self.version > 1 and n % 2 == 0:
            section += 2
        commands = bytearray()
        for opcode, flag, index, operands in self.words:
            # Inline operands follow their command word.
            commands += u32((opcode << 24) | (flag << 16) | (index or 0)) + operands
        data_start = section + 2 + (2 if self.version > 1 else 0) + len(commands)
        data = bytearray()
        offsets = []
        for block in self.blocks:
            offsets.append(data_start + len(data))
            if isinstance(block, tuple):
                segments, coordinates = block
                data += u16(len(segments)) + segments
                # Coordinates start aligned to their size in the file.
                align = 4 if self.path_datatype == 3 else 2
                while (data_start + len(data)) % align:
                    data += b"\0"
                pack = s32 if self.path_datatype == 3 else s16
                data += b"".join(pack(c) for c in coordinates)
            else:
                data += block
        out = bytearray(NVG_HEADER_SIZE)
        out[0:3] = b"nvg"
        out[3] = self.version
        out[4:6] = s16(NVG_HEADER_SIZE)
        out[6:8] = u16(0)
        out[26:28] = u16(self.path_datatype)
        out[36:52] = b"".join(f32(v) for v in self.view_box)
        out += u16(n) + b"".join(u16(o) for o in offsets)
        out += bytes(section - len(out))
        out += u16(len(self.words))
        if self.version > 1:
            out += b"\0\0"
        out += commands
        assert len(out) == data_start
        return bytes(out + data)


# Segment commands (OpenVG numbering: absolute even, relative odd).
CLOSE, MOVE, LINE, HLINE, VLINE, QUAD, CUBIC, SQUAD, SCUBIC = 0, 2, 4, 6, 8, 10, 12, 14, 16
SCCW, SCW, LCCW, LCW = 18, 20, 22, 24


def nvg_fixtures():
    files = {}
    refs = {}

    # A red square; 16-bit coordinates at half scale.
    nvg = NvgCommands((0, 0, 32, 32))
    nvg.colour_paint(4, (255, 0, 0))
    nvg.path([MOVE, LINE, LINE, LINE, CLOSE], [8, 8, 56, 8, 56, 56, 8, 56])
    files["square.nvg"] = nvg.build()
    refs["square.nvg"] = svg_doc(32, '<rect x="4" y="4" width="24" height="24" fill="#FF0000"/>')

    # A linear gradient from blue to yellow, 32-bit coordinates, version 2
    # (padded command section), with an even offset-table count.
    nvg = NvgCommands((0, 0, 32, 32), path_datatype=3, version=2)
    nvg.linear_paint(4, 0, 0, 32, 0)
    nvg.fill_ramp([(0, 0, 0, 1, 1), (1, 1, 1, 0, 1)])
    one = 65536
    nvg.path([MOVE, LINE, LINE, LINE, CLOSE], [0, 0, 32 * one, 0, 32 * one, 32 * one, 0, 32 * one])
    nvg.path([MOVE, HLINE | 1, VLINE | 1, HLINE | 1, CLOSE], [0, 0, 0, 0], fill=False, stroke=False)
    files["gradient.nvg"] = nvg.build()
    refs["gradient.nvg"] = svg_doc(
        32,
        '<linearGradient id="g" x1="0" y1="0" x2="32" y2="0" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#0000FF"/><stop offset="1" stop-color="#FFFF00"/></linearGradient>'
        '<rect x="0" y="0" width="32" height="32" fill="url(#g)"/>',
    )

    # A translated, stroked outline (1/16 scale) over a half-transparent fill.
    nvg = NvgCommands((0, 0, 32, 32), path_datatype=2)
    nvg.colour_paint(4, (0, 128, 0), alpha=128)
    nvg.colour_paint(5, (0, 0, 255))
    nvg.stroke_width(4)
    nvg.transform(0x10, (8, 8))
    s = 16
    nvg.path([MOVE, LINE, LINE, LINE, CLOSE], [0, 0, 16 * s, 0, 16 * s, 16 * s, 0, 16 * s], fill=True, stroke=True)
    files["stroke.nvg"] = nvg.build()
    refs["stroke.nvg"] = svg_doc(
        32,
        '<rect x="8" y="8" width="16" height="16" fill="#008000" fill-opacity="0.5019608" '
        'stroke="#0000FF" stroke-width="4"/>',
    )

    # Every segment kind, relative forms, a radial gradient with a matrix, a
    # stroke ramp, a scale and shear transform and a miter limit: for
    # well-formedness and rendering only.
    nvg = NvgCommands((-4, -4, 40, 40), path_datatype=0, version=3)
    nvg.radial_paint(4, 16, 16, 12, 12, 16, alpha=200, matrix=(1, 0, 0, 0, 1, 0))
    nvg.fill_ramp([(0, 1, 0, 0, 1), (0.5, 0, 1, 0, 0.5), (1, 0, 0, 1, 1)])
    nvg.linear_paint(5, 0, 0, 0, 32)
    nvg.stroke_ramp([(0, 0, 0, 0, 1), (1, 1, 1, 1, 1)], alpha=255)
    nvg.miter_limit(10)
    nvg.transform(0x0E, (1.5, 1.5, 0.1, 0.0))
    nvg.path(
        [MOVE, LINE, QUAD, CUBIC, SQUAD, SCUBIC, HLINE | 1, VLINE | 1, SCCW, SCW | 1, LCCW, LCW | 1, CLOSE],
        [4, 4, 20, 4, 30, 10, 30, 20, 30, 30, 20, 40, 10, 40, 2, 50, 6, 30, 10, 30, 8, -8,
         10, 10, 30, 20, 20, 6, 6, 0, 4, 4, 8, 8, 45, 30, 30, 10, 10, 0, -6, -6],
        fill=True, stroke=True)
    nvg.transform(1, ())
    nvg.path([MOVE, LINE | 1, LINE | 1], [60, 60, 4, 0, 0, 4], fill=False, stroke=True)
    files["segments.nvg"] = nvg.build()

    files.update(tlv_fixtures(refs))
    return files, refs


# ---------------------------------------------------------------------------
# NVG flavour 1: a recording of OpenVG calls.

TLV_HEADER = 16


def tlv_file(records):
    head = bytearray(TLV_HEADER)
    head[0:3] = b"nvg"
    head[3] = 1
    head[4:6] = u16(TLV_HEADER)
    head[6:8] = u16(1)
    return bytes(head) + b"".join(records)


def rec(opcode, *parts):
    return u8(opcode) + b"".join(parts)


def tlv_fixtures(refs):
    files = {}
    # A green rectangle near the bottom of the OpenVG surface (y grows upward).
    files["tlv_rect.nvg"] = tlv_file([
        rec(0, f32(0), f32(0), f32(32), f32(32)),
        rec(7, s32(1), u32(0x00FF00FF)),
        rec(8, s32(1), u8(2)),
        rec(18, s32(0), f32(4), f32(4), f32(24), f32(8)),
        rec(16, s32(0), u16(2)),
    ])
    refs["tlv_rect.nvg"] = svg_doc(32, '<rect x="4" y="20" width="24" height="8" fill="#00FF00"/>')

    # A 16 x 16 view box drawn into a 32 x 32 picture: everything scales by 2.
    files["tlv_scaled.nvg"] = tlv_file([
        rec(24),
        rec(0, f32(0), f32(0), f32(16), f32(16)),
        rec(7, s32(5), u32(0xFF0000FF)),
        rec(8, s32(5), u8(2)),
        rec(15, s32(0), u16(5), bytes([MOVE, HLINE | 1, VLINE | 1, HLINE | 1, CLOSE]), u16(5),
            f32(2), f32(2), f32(8), f32(4), f32(-8)),
        rec(16, s32(0), u16(2)),
    ])
    refs["tlv_scaled.nvg"] = svg_doc(32, '<rect x="4" y="20" width="16" height="8" fill="#FF0000"/>')

    # Everything else: paint parameters, gradients, stroke parameters and
    # dashes, matrices, every shape helper, scissoring, integer path data and
    # the records without effect.
    files["tlv_all.nvg"] = tlv_file([
        rec(0, f32(0), f32(0), f32(48), f32(48)),
        rec(22, s32(2)),
        rec(4, s32(2), u16(0x1A00), u16(0x1B01)),
        rec(4, s32(2), u16(0x1A02), u16(0x1C02)),
        rec(6, s32(2), u16(0x1A04), u32(4), f32(0), f32(0), f32(48), f32(48)),
        rec(6, s32(2), u16(0x1A03), u32(10), f32(0), f32(1), f32(0), f32(0), f32(1),
            f32(1), f32(0), f32(0), f32(1), f32(0.5)),
        rec(8, s32(2), u8(2)),
        rec(4, s32(3), u16(0x1A00), u16(0x1B02)),
        rec(6, s32(3), u16(0x1A05), u32(5), f32(24), f32(24), f32(20), f32(20), f32(24)),
        rec(6, s32(3), u16(0x1A03), u32(5), f32(0.5), f32(0), f32(1), f32(1), f32(1)),
        rec(7, s32(4), u32(0x202020FF)),
        rec(8, s32(4), u8(1)),
        rec(1, u16(0x1101), u16(0x1901)),
        rec(1, u16(0x1111), u16(0x1701)),
        rec(1, u16(0x1112), u16(0x1802)),
        rec(2, u16(0x1110), f32(2)),
        rec(2, u16(0x1113), f32(0.5)),
        rec(3, u16(0x1114), u16(3), f32(4), f32(-1), f32(2)),
        rec(2, u16(0x1115), f32(1)),
        rec(19, s32(0), f32(24), f32(24), f32(30), f32(20)),
        rec(16, s32(0), u16(3)),
        rec(1, u16(0x1100), u16(0x1402)),
        rec(12, f32(2), f32(2)),
        rec(1, u16(0x1100), u16(0x1400)),
        rec(14, f32(2), f32(2)),
        rec(13, f32(10)),
        rec(20, s32(0), f32(2), f32(2), f32(20), f32(12), f32(6), f32(40)),
        rec(16, s32(0), u16(3)),
        rec(11),
        rec(9, f32(1), f32(0), f32(0), f32(0), f32(1), f32(0), f32(0), f32(0), f32(1)),
        rec(10, f32(1), f32(0), f32(0), f32(0), f32(1), f32(0), f32(4), f32(4), f32(1)),
        rec(23, s32(0), u8(2), f32(0.25), f32(0), bytes(16)),
        rec(15, s32(0), u16(3), bytes([MOVE, CUBIC, CLOSE]), u16(8),
            s32(0), s32(0), s32(40), s32(0), s32(40), s32(40), s32(80), s32(40)),
        rec(21, s32(0), f32(0), f32(40), f32(20), f32(44)),
        rec(16, s32(0), u16(1)),
        rec(1, u16(0x1131), u16(1)),
        rec(28, u16(0x1106), u16(4), s32(0), s32(0), s32(24), s32(24)),
        rec(23, s32(0), u8(3), f32(1), f32(0), bytes(16)),
        rec(15, s32(0), u16(4), bytes([LINE, SCCW, LCW | 1, CLOSE]), u16(12),
            f32(30), f32(30), f32(6), f32(6), f32(0), f32(36), f32(36), f32(6), f32(6), f32(0), f32(-4), f32(4)),
        rec(16, s32(0), u16(2)),
        rec(17, s32(0), u16(0)),
        rec(25, s32(0)), rec(27), rec(30, s32(0)), rec(33), rec(34, s32(0)), rec(35), rec(36),
        rec(5, s32(2), u16(0x1A01), f32(1)),
        rec(26, s32(2)),
        rec(29, bytes(17)), rec(31, bytes(20)), rec(32, bytes(28), u32(3), b"abc"),
    ])
    return files


# ---------------------------------------------------------------------------
# Binary SVG.

SVGB_BASE = 0x03FA56CC
END_LIST = s16(1000)
EL = {"svg": 0, "defs": 3, "g": 11, "image": 22, "text": 25, "use": 26, "circle": 27, "ellipse": 28,
      "line": 29, "path": 30, "polygon": 31, "polyline": 32, "rect": 33, "linearGradient": 40,
      "radialGradient": 41, "stop": 42, "title": 7}


class Svgb:
    def __init__(self, version):
        self.version = version
        self.out = bytearray(u32(SVGB_BASE + version))

    def number(self, v):
        if self.version in (1, 2):
            whole = int(v // 1)
            frac = round((v - whole) * 65535)
            return u16(frac) + s16(whole)
        return f32(v)

    def colour(self, r, g, b):
        return bytes([b, g, r, 0]) if self.version >= 2 else bytes([r, g, b, 0])

    def short16(self, text):
        data = text.encode("utf-16-le")
        return u8(len(data)) + data

    def short8(self, text):
        data = text.encode("latin-1")
        return u8(len(data)) + data

    def open(self, element, attrs=b"", empty=False):
        self.out += u8(EL[element]) + attrs + END_LIST
        if empty:
            self.out += b"\xfe"

    def close(self):
        self.out += b"\xfe"

    def text(self, content):
        self.out += b"\xfd" + self.short16(content)

    def end(self):
        self.out += b"\xff"
        return bytes(self.out)

    # Attribute encoders: (code, value bytes).
    def a_num(self, code, v):
        return s16(code) + self.number(v)

    def a_root_length(self, code, v, percent=False):
        return s16(code) + u8(1 if percent else 0) + self.number(v)

    def a_view_box(self, *v):
        return s16(88) + b"".join(self.number(x) for x in v)

    def a_fill_colour(self, r, g, b):
        return s16(0) + u8(0) + self.colour(r, g, b)

    def a_fill_word(self, word):
        return s16(0) + u8(0) + u32(word)

    def a_fill_url(self, ref):
        return s16(0) + u8(1) + self.short16(ref)

    def a_colour(self, code, r, g, b):
        return s16(code) + self.colour(r, g, b)

    def a_string(self, code, text):
        return s16(code) + self.short16(text)

    def a_index(self, code, index):
        return s16(code) + s32(index)

    def a_byte_index(self, code, index):
        return s16(code) + u8(index)

    def a_transform(self, a, b, c, d, e, f):
        # Stored as the rows (a c e) and (b d f), then four ignored bytes.
        return s16(66) + b"".join(self.number(v) for v in (a, c, e, b, d, f)) + bytes(4)

    def a_gradient_transform(self, a, b, c, d, e, f):
        div = 65535.0 if self.version == 0 else 1.0
        return s16(123) + b"".join(self.number(v * div) for v in (a, c, e, b, d, f))

    def a_path(self, commands, numbers):
        return (s16(79) + s16(len(commands)) + bytes(commands) + s16(len(numbers)) +
                b"".join(self.number(v) for v in numbers))

    def a_points(self, numbers, declared=None):
        # An odd count's last number is not stored: readers take whole pairs.
        count = len(numbers) if declared is None else declared
        return s16(78) + s16(0) + s16(count) + b"".join(self.number(v) for v in numbers)

    def a_dasharray(self, values):
        return s16(8) + struct.pack("<b", len(values)) + b"".join(self.number(v) for v in values)

    def a_href(self, ref, skip=0):
        return s16(109) + self.short8(ref) + struct.pack("<b", skip) + bytes(max(skip, 0))

    def a_long_href(self, ref):
        data = ref.encode("latin-1")
        return s16(136) + s32(len(data)) + data

    def a_text_list(self, code, values):
        # x and y of a text element are lists.
        return s16(code) + u8(len(values)) + b"".join(self.number(v) for v in values)


def svgb_square(version):
    s = Svgb(version)
    s.open("svg", s.a_view_box(0, 0, 32, 32) + s.a_root_length(26, 32) + s.a_root_length(27, 32) +
           s16(91) + bytes(2))
    s.open("rect", s.a_num(49, 6) + s.a_num(48, 4.5) + s16(26) + s.number(20) +
           s16(27) + s.number(23.5) + s.a_fill_colour(0x33, 0x66, 0xCC), empty=True)
    s.close()
    return s.end()


SVGB_SQUARE_REF = '<rect x="6" y="4.5" width="20" height="23.5" fill="#3366CC"/>'


def svgb_everything():
    s = Svgb(0)
    s.open("svg", s.a_view_box(0, 0, 64, 64) + s.a_root_length(26, 100, percent=True) +
           s.a_root_length(27, 100, percent=True) + s.a_string(89, "tiny"))
    s.open("title")
    s.text("Icon & <friends> \"quoted\" 'single'")
    s.close()
    s.open("defs")
    s.open("linearGradient", s.a_string(92, "grad") + s.a_num(52, 0) + s.a_num(50, 0) + s.a_num(53, 64) +
           s.a_num(51, 0) + s.a_byte_index(86, 0) + s.a_byte_index(85, 1) +
           s.a_gradient_transform(1, 0, 0, 1, 0, 0))
    s.open("stop", s.a_num(84, 0) + s.a_colour(81, 255, 0, 0) + s.a_num(87, 1), empty=True)
    s.open("stop", s.a_num(84, 1) + s.a_colour(81, 0, 0, 255) + s.a_num(87, 0.5), empty=True)
    s.close()
    s.open("radialGradient", s.a_string(92, "rad") + s.a_num(46, 32) + s.a_num(47, 32) + s.a_num(28, 20) +
           s.a_num(82, 30) + s.a_num(83, 30))
    s.open("stop", s.a_num(84, 0) + s.a_colour(81, 255, 255, 0), empty=True)
    s.open("stop", s.a_num(84, 1) + s.a_colour(81, 0, 128, 0), empty=True)
    s.close()
    s.open("rect", s.a_string(92, "tile") + s.a_num(49, 0) + s.a_num(48, 0) + s16(26) + s.number(8) +
           s16(27) + s.number(8) + s.a_fill_word(0x02FFFFFF) + s.a_colour(15, 10, 20, 30), empty=True)
    s.close()
    s.open("g", s.a_transform(1, 0, 0, 1, 2, 2) + s.a_num(22, 0.9) + s.a_index(3, 0) + s.a_index(9, 0))
    s.open("rect", s.a_num(49, 0) + s.a_num(48, 0) + s16(26) + s.number(60) + s16(27) + s.number(20) +
           s.a_fill_url("grad") + s.a_num(29, 3) + s.a_num(30, 3), empty=True)
    s.open("circle", s.a_num(46, 16) + s.a_num(47, 40) + s.a_num(28, 10) + s.a_fill_url("rad") +
           s.a_colour(1, 0, 0, 0) + s.a_num(2, 1.5) + s.a_dasharray([2, 1]) + s.a_num(13, 0.5) +
           s.a_string(11, "round") + s.a_string(12, "bevel") + s.a_num(14, 4), empty=True)
    s.open("ellipse", s.a_num(46, 44) + s.a_num(47, 40) + s.a_num(29, 12) + s.a_num(30, 6) +
           s.a_fill_colour(200, 100, 50) + s.a_num(24, 0.75) + s.a_string(10, "evenodd"), empty=True)
    s.open("path", s.a_path([0, 1, 2, 3, 4], [4, 60, 20, 50, 28, 62, 36, 50, 44, 62, 52, 56, 60, 60]) +
           s.a_fill_word(0x01FFFFFF) + s.a_colour(1, 0, 0, 128) + s.a_num(23, 0.8), empty=True)
    s.open("polygon", s.a_points([50, 2, 62, 2, 56, 12]) + s.a_fill_colour(0, 200, 0), empty=True)
    s.open("polyline", s.a_points([2, 30, 10, 26, 18, 30, 26, 26], declared=9) + s.a_fill_word(0x01FFFFFF) +
           s.a_colour(1, 90, 0, 90), empty=True)
    s.open("line", s.a_num(52, 0) + s.a_num(50, 63) + s.a_num(53, 63) + s.a_num(51, 0) +
           s.a_colour(1, 0, 0, 0) + s.a_index(17, 0), empty=True)
    s.close()
    s.open("text", s.a_text_list(49, [4, 12, 20]) + s.a_text_list(48, [58]) + s.a_num(5, 7) +
           s.a_string(4, "Sans & \"Serif\"") + s.a_index(6, 1) + s.a_index(7, 1) + s.a_index(16, 0) +
           s.a_fill_colour(0, 0, 0))
    s.text("A&B <ok> \"q\" 'a'")
    s.close()
    s.open("use", s.a_href("#tile", skip=2) + s.a_num(49, 48) + s.a_num(48, 48), empty=True)
    s.open("use", s.a_href("http://example.invalid/evil.svg#x") + s.a_num(49, 0) + s.a_num(48, 0), empty=True)
    s.open("image", s.a_long_href("file:///etc/passwd") + s.a_num(49, 0) + s.a_num(48, 0) + s16(26) +
           s.number(8) + s16(27) + s.number(8) + s.a_string(80, "image/png"), empty=True)
    s.close()
    return s.end()


def svgb_deep():
    """120 KB of nested groups, each indenting the rest of the document further."""
    s = Svgb(0)
    s.open("svg")
    for _ in range(30000):
        s.open("g")
    return s.end()


def svgb_fixtures():
    files = {}
    refs = {}
    for version in range(4):
        name = "square_v%d.svgb" % version
        files[name] = svgb_square(version)
        refs[name] = svg_doc(32, SVGB_SQUARE_REF)
    files["everything.svgb"] = svgb_everything()
    return files, refs


# ---------------------------------------------------------------------------
# Icon containers.

def icon_entry(payload_type, payload):
    header = bytearray(32)
    header[16:20] = u32(payload_type)
    return bytes(header) + payload


def gzip_member(data, flags=0, extra=b"", name=b"", comment=b"", size=None):
    """A gzip member written from RFC 1952: the deflate data comes from zlib."""
    head = bytes([0x1F, 0x8B, 8, flags]) + u32(0) + bytes([0, 3])
    if flags & 0x04:
        head += u16(len(extra)) + extra
    if flags & 0x08:
        head += name + b"\0"
    if flags & 0x10:
        head += comment + b"\0"
    if flags & 0x02:
        head += u16(zlib.crc32(head) & 0xFFFF)
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflater.compress(data) + deflater.flush()
    isize = len(data) if size is None else size
    return head + body + u32(zlib.crc32(data)) + u32(isize)


def icon_container(version, entries):
    header_size = 16 if version == 2 else 20
    table_offset = header_size
    offset = table_offset + 8 * len(entries)
    table = b""
    body = b""
    for e in entries:
        table += s32(offset + len(body)) + s32(len(e))
        body += e
    head = b"TEST" + s32(version) + s32(table_offset) + s32(len(entries))
    if version == 3:
        head += u32(0)
    return head + table + body


PLAIN_SVG = ('<svg xmlns="%s" viewBox="0 0 32 32" width="32" height="32">'
             '<circle cx="16" cy="16" r="12" fill="#884422"/></svg>' % SVG_NS).encode()


def icon_fixtures(nvg_files, svgb_files):
    files = {}
    pairs = []
    texts = []
    entries = [
        icon_entry(1, PLAIN_SVG),
        icon_entry(1, gzip_member(PLAIN_SVG)),
        icon_entry(1, gzip_member(PLAIN_SVG, flags=0x04 | 0x08 | 0x10 | 0x02, extra=b"xx", name=b"icon.svg",
                                  comment=b"made by a test")),
        icon_entry(1, gzip_member(PLAIN_SVG, size=0)),
        icon_entry(1, svgb_files["square_v1.svgb"]),
        icon_entry(2, nvg_files["square.nvg"]),
        icon_entry(2, nvg_files["tlv_rect.nvg"]),
    ]
    for version in (2, 3):
        name = "icons_v%d.mif" % version
        files[name] = icon_container(version, entries)
        for index in (0, 1, 2, 3):
            texts.append(("icon/" + name, index, "ref/plain.svg"))
        pairs.append(("icon/" + name, 4, "ref/square_v1.svgb.svg", 32))
        pairs.append(("icon/" + name, 5, "ref/square.nvg.svg", 32))
        pairs.append(("icon/" + name, 6, "ref/tlv_rect.nvg.svg", 32))
    return files, pairs, texts


def nvg_gradient_paths(count):
    """Flavour 0 of `count` paths that each fill the whole view box with a linear gradient of eight
    stops of its own: every path's three commands share the same three operand blocks."""
    nvg = NvgCommands((0, 0, 32, 32))
    nvg.linear_paint(4, 0, 0, 32, 32)
    nvg.fill_ramp([(i / 7, (i * 37 % 256) / 255, (i * 91 % 256) / 255, (i * 53 % 256) / 255, 1) for i in range(8)])
    nvg.path([MOVE, LINE, LINE, LINE, CLOSE], [0, 0, 64, 0, 64, 64, 0, 64])
    nvg.words = nvg.words * count
    return nvg.build()


def zero_png(width, height):
    """An RGBA PNG of zero pixels of the given size, its image data whole."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    packer = zlib.compressobj(9)
    row = bytes(1 + 4 * width)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def hostile_svgs():
    """SVG documents (100 x 100 user units) whose drawing costs far more than their bytes, by name."""
    head = ('<svg xmlns="%s" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 100" width="100" '
            'height="100">' % SVG_NS)
    full = "M0 0 H100 V100 H0 Z"
    docs = {}
    # A turbulence of 10,000 octaves over the whole picture.
    docs["turbulence"] = ('<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.05" '
                          'numOctaves="10000"/></filter><rect width="100" height="100" filter="url(#f)"/>')
    # Five levels of twelve uses each of the level below: 248,832 full-size paths.
    fan = '<defs><path id="l0" d="%s" fill="#80402010"/>' % full
    for level in range(1, 6):
        fan += '<g id="l%d">%s</g>' % (level, '<use xlink:href="#l%d"/>' % (level - 1) * 12)
    docs["use_fanout"] = fan + '</defs><use xlink:href="#l5"/>'
    # A chain of 1,000 uses, each of a group holding the use of the one before.
    chain = '<defs><rect id="u0" width="1" height="1"/>'
    chain += "".join('<g id="u%d"><use xlink:href="#u%d"/></g>' % (i, i - 1) for i in range(1, 1001))
    docs["use_chain"] = chain + '</defs><use xlink:href="#u1000"/>'
    # 2,000 tiny shapes, each masked by a mask of the whole picture.
    docs["masks"] = ('<mask id="m"><rect width="100" height="100" fill="white"/></mask>' +
                     '<rect width="1" height="1" mask="url(#m)"/>' * 2000)
    # A pattern of tiles a fifth of a unit wide over the whole picture, and one of 10,000 units.
    docs["tiny_tiles"] = ('<pattern id="p" width="0.2" height="0.2" patternUnits="userSpaceOnUse"><rect '
                          'width="0.1" height="0.1"/></pattern><rect width="100" height="100" fill="url(#p)"/>')
    docs["big_tile"] = ('<pattern id="p" width="10000" height="10000" patternUnits="userSpaceOnUse"><rect '
                        'width="10000" height="10000" fill="red"/></pattern><rect width="100" height="100" '
                        'fill="url(#p)"/>')
    # 100,000 characters of text.
    docs["text_flood"] = '<text x="0" y="90" font-size="10">%s</text>' % ("W" * 100000)
    # A filled polyline of 3,000 random points, whose edges cross each other everywhere.
    rng = random.Random(1)
    points = " ".join("%.2f,%.2f" % (rng.random() * 100, rng.random() * 100) for _ in range(3000))
    docs["crossing_edges"] = '<polyline fill="red" points="%s"/>' % points
    # The same edges beside one point a hundred pictures below: the outline's height is that
    # point's, and the crossing edges all lie in its first hundredth.
    far = points.split(" ")
    far[1500] = "50,10000"
    docs["crossing_edges_far"] = '<polyline fill="red" points="%s"/>' % " ".join(far)
    # The same edges with a stray character after the tenth point, which the renderer reads past.
    stray = points.split(" ")
    stray[9] += "$"
    docs["crossing_edges_stray"] = '<polyline fill="red" points="%s"/>' % " ".join(stray)
    # A full-size marker at each of 10,000 vertices.
    path = "M0 0 " + " ".join("L%d %d" % ((i * 7) % 100, (i * 13) % 100) for i in range(1, 10001))
    docs["markers"] = ('<marker id="m" markerWidth="100" markerHeight="100" markerUnits="userSpaceOnUse"><rect '
                       'width="100" height="100" fill="#80402020"/></marker><path d="%s" fill="none" '
                       'marker-mid="url(#m)"/>' % path)
    # One gradient of 20,000 stops (cairo sorts each stop in).
    stops = "".join('<stop offset="%g" stop-color="#%02x00%02x"/>' % (i / 19999, i % 256, (i * 7) % 256)
                    for i in range(20000))
    docs["stops"] = ('<radialGradient id="g" cx="50" cy="50" r="70" gradientUnits="userSpaceOnUse">%s'
                     '</radialGradient><path d="%s" fill="url(#g)"/>' % (stops, full))
    # Eight displacement maps of the whole picture.
    docs["displacement"] = ('<filter id="f">%s</filter><rect width="100" height="100" fill="red" filter="url(#f)"/>'
                            % ('<feDisplacementMap in2="SourceGraphic" scale="50"/>' * 8))
    # An embedded PNG of 8192 x 8192 pixels.
    docs["big_image"] = ('<image width="100" height="100" xlink:href="data:image/png;base64,%s"/>'
                         % base64.b64encode(zero_png(8192, 8192)).decode())
    # 24 one-letter texts under one rule naming 40,000 font families (fontconfig matches a list in
    # time growing with its square).
    docs["font_families"] = ('<style>text { font-family: %s }</style>' % ",".join("f%d" % i for i in range(40000)) +
                             '<text y="50">a</text>' * 24)
    # A 1 x 1 PNG behind 180 compressed text chunks of 7.9 MB each, which the image reader inflates
    # and keeps.
    text = zlib.compress(b"a" * 7900000, 9)
    png = zero_png(1, 1)
    text_chunk = (struct.pack(">I", len(text) + 9) + b"zTXtComment\0\0" + text +
                  struct.pack(">I", zlib.crc32(b"zTXtComment\0\0" + text)))
    png = png[:33] + text_chunk * 180 + png[33:]
    docs["text_chunks"] = ('<image width="100" height="100" xlink:href="data:image/png;base64,%s"/>'
                           % base64.b64encode(png).decode())
    # A rule of 600 pseudo-classes that count siblings, and 60 rules of a combinator that walks
    # them, over 10,000 sibling rectangles.
    rects = '<defs>%s</defs>' % ('<rect/>' * 10000)
    docs["nth_child"] = '<style>rect%s { fill: red }</style>%s' % (":nth-child(n)" * 600, rects)
    docs["sibling_walk"] = '<style>%s</style>%s' % ("g ~ rect { fill: red }" * 60, rects)
    # Content the renderer would bring in from elsewhere: an XInclude of the uses that fan out, a
    # style sheet import, a use of a file.
    included = ('<g xmlns="%s" xmlns:xlink="http://www.w3.org/1999/xlink">%s</g>'
                % (SVG_NS, fan + '</defs><use xlink:href="#l5"/>'))
    docs["include"] = ('<rect width="50" height="50" fill="blue"/><xi:include '
                       'xmlns:xi="http://www.w3.org/2001/XInclude" parse="xml" href="data:text/xml;base64,%s"/>'
                       % base64.b64encode(included.encode()).decode())
    docs["import"] = ('<style>@import url(data:text/css;base64,%s);</style><rect width="50" height="50" fill="blue"/>'
                      % base64.b64encode(b"rect { filter: blur(50px) }").decode())
    docs["external"] = '<rect width="50" height="50" fill="blue"/><use xlink:href="file:///etc/hostname#x"/>'
    out = {name: head + body + "</svg>" for name, body in docs.items()}
    # The uses that fan out as an entity of markup.
    out["entity"] = ('<!DOCTYPE svg [<!ENTITY p \'%s\'>]>' % (fan + '</defs><use xlink:href="#l5"/>').replace('"', "&#34;")
                     + head + '<rect width="50" height="50" fill="blue"/>&p;</svg>')
    return out


def svg_doc(size, body):
    return ('<svg xmlns="%s" viewBox="0 0 %d %d" width="%d" height="%d">%s</svg>\n'
            % (SVG_NS, size, size, size, size, body))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", metavar="OUT_DIR", help="the folder to write into")
    out = parser.parse_args().out
    nvg_files, nvg_refs = nvg_fixtures()
    svgb_files, svgb_refs = svgb_fixtures()
    icon_files, icon_pairs, icon_texts = icon_fixtures(nvg_files, svgb_files)
    pairs = []
    for folder, files, refs in (("nvg", nvg_files, nvg_refs), ("svgb", svgb_files, svgb_refs)):
        for name, data in files.items():
            write(os.path.join(out, folder, name), data)
            if name in refs:
                write(os.path.join(out, "ref", name + ".svg"), refs[name])
                pairs.append((folder + "/" + name, "-", "ref/" + name + ".svg", 32))
    for name, data in icon_files.items():
        write(os.path.join(out, "icon", name), data)
    write(os.path.join(out, "hostile", "deep.svgb"), svgb_deep())
    write(os.path.join(out, "hostile", "gradient_paths.nvg"), nvg_gradient_paths(4096))
    write(os.path.join(out, "hostile", "gradient_paths_512.nvg"), nvg_gradient_paths(512))
    for name, text in hostile_svgs().items():
        write(os.path.join(out, "hostile", name + ".svg"), text)
    write(os.path.join(out, "ref", "plain.svg"), PLAIN_SVG)
    pairs += icon_pairs
    write(os.path.join(out, "pairs.txt"), "".join("%s %s %s %d\n" % p for p in pairs))
    write(os.path.join(out, "texts.txt"), "".join("%s %s %s\n" % t for t in icon_texts))


if __name__ == "__main__":
    main()
