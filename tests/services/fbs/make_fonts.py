#!/usr/bin/python3
"""Writes the font fixtures of the font adapter tests, with what fontTools reads in them.

OUT_DIR receives:
  subset.ttf         DejaVu Sans cut to printable ASCII
  bold.ttf           DejaVu Sans Bold cut the same way
  serif.ttf          DejaVu Serif cut the same way
  pair.ttc           a collection of subset.ttf and bold.ttf
  short_hmtx.ttf     subset.ttf whose hmtx table is two bytes short
  cff.otf            a CFF-based OpenType font (no glyf table)
  bad_table.ttf      subset.ttf with its 'post' table placed past the end of the file
  bad_os2.ttf        subset.ttf with its 'OS/2' table placed past the end of the file
  flat.ttf           a font whose bounding box and ascent/descent have no height
  huge_em.ttf        a font of 16384 units per em with a tiny bounding box
  wide_outline.ttf   ordinary metrics at 256 units per em, but 'A' is an outline 60000 units across
  faces_64.ttc       a collection of 64 faces (as many as one file may give)
  faces_65.ttc       a collection of 65 faces (one more)
  sizes.gdr          a GDR store of one typeface at cell heights 8, 12 and 16
  expected.txt       one fact per line, fields separated by single tabs:
                       name FILE FAMILY STYLE
                       style FILE BOLD ITALIC MONO
                       coverage FILE W0 W1 W2 W3 (hexadecimal)
                       min_size FILE LOWEST_REC_PPEM
                       table FILE TAG HEX
                       gdr_glyph FILE SIZE_INDEX CODE WIDTH HEIGHT ROWS
"""

import argparse
import os
import struct
import sys

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/"
facts = []


def fact(*fields):
    facts.append("\t".join(str(f) for f in fields))


def cut(source, target):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.layout_features = []
    font = TTFont(source)
    sub = subset.Subsetter(options)
    sub.populate(unicodes=range(0x20, 0x7F))
    sub.subset(font)
    font.save(target)


def describe(path, name):
    font = TTFont(path)
    names = font["name"]
    fact("name", name, names.getDebugName(1), names.getDebugName(2))
    mac_style = font["head"].macStyle
    mono = font["post"].isFixedPitch != 0
    fact("style", name, int(bool(mac_style & 1)), int(bool(mac_style & 2)), int(mono))
    os2 = font["OS/2"]
    fact("coverage", name, "%x" % os2.ulUnicodeRange1, "%x" % os2.ulUnicodeRange2,
         "%x" % os2.ulUnicodeRange3, "%x" % os2.ulUnicodeRange4)
    fact("min_size", name, font["head"].lowestRecPPEM)
    for tag in ("head", "OS/2", "cmap", "name"):
        fact("table", name, tag, font.reader[tag].hex())


def directory(data):
    count = struct.unpack_from(">H", data, 4)[0]
    entries = {}
    for i in range(count):
        tag, checksum, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        entries[tag] = (12 + 16 * i, offset, length)
    return entries


def with_entry(data, tag, offset=None, length=None):
    data = bytearray(data)
    at, old_offset, old_length = directory(data)[tag]
    struct.pack_into(">II", data, at + 8, old_offset if offset is None else offset,
                     old_length if length is None else length)
    return bytes(data)


def square_tt():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((500, 700))
    pen.lineTo((500, 0))
    pen.closePath()
    return pen.glyph()


def wide_tt():
    pen = TTGlyphPen(None)
    # Steps of half the side, so that each delta fits the glyf table's 16 bits.
    points = [(-30000, -30000), (-30000, 0), (-30000, 30000), (0, 30000), (30000, 30000), (30000, 0),
              (30000, -30000), (0, -30000)]
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()
    return pen.glyph()


def built_tt(path, upem, ascent, descent, box, wide=False):
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    if box:
        glyphs = {".notdef": square_tt(), "A": wide_tt() if wide else square_tt()}
    else:
        empty = TTGlyphPen(None).glyph()
        glyphs = {".notdef": empty, "A": empty}
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({".notdef": (600, 100), "A": (600, -30000 if wide else 100)})
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": "Wide" if wide else "Flat", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, usWinAscent=max(ascent, 0),
                usWinDescent=max(-descent, 0))
    fb.setupPost()
    fb.save(path)
    if not box:
        font = TTFont(path)
        head = font["head"]
        head.xMin = head.yMin = head.xMax = head.yMax = 0
        font.save(path, reorderTables=False)


def built_cff(path):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    strings = {}
    for g in (".notdef", "A"):
        pen = T2CharStringPen(600, None)
        pen.moveTo((100, 0))
        pen.lineTo((100, 700))
        pen.lineTo((500, 700))
        pen.lineTo((500, 0))
        pen.closePath()
        strings[g] = pen.getCharString()
    fb.setupCFF("CffSans-Regular", {"FullName": "CffSans Regular"}, strings, {})
    fb.setupHorizontalMetrics({".notdef": (600, 100), "A": (600, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "CffSans", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.save(path)


def gdr_sizes(out):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "loader"))
    import make_resources as mr

    fonts = []
    for n, height in enumerate((8, 12, 16)):
        width = height // 2
        rows = ["".join("1" if (x + y + n) % 3 == 0 else "0" for x in range(width)) for y in range(height - 2)]
        metric = (height - 2, height - 2, 0, width + 1, 1)
        glyph = mr.Glyph(rows, metric)
        fonts.append({"uid": 0x3000 + n, "italic": 0, "bold": 0, "height": height, "ascent": height - 2,
                      "missing": width, "metrics": [metric],
                      "sections": [(0x41, 0x42, {0x41: glyph, 0x42: "missing"})]})
        fact("gdr_glyph", "sizes.gdr", n, "41", width, height - 2, "/".join(rows))
    store = mr.gdr_store(0, fonts, [("Pixel", [f["uid"] for f in fonts])])
    with open(os.path.join(out, "sizes.gdr"), "wb") as f:
        f.write(store)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    args = parser.parse_args()
    out = args.out_dir
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    cut(DEJAVU + "DejaVuSans.ttf", p("subset.ttf"))
    cut(DEJAVU + "DejaVuSans-Bold.ttf", p("bold.ttf"))
    cut(DEJAVU + "DejaVuSerif.ttf", p("serif.ttf"))
    cut(DEJAVU + "DejaVuSansMono.ttf", p("mono.ttf"))
    for name in ("subset.ttf", "bold.ttf", "serif.ttf", "mono.ttf"):
        describe(p(name), name)

    collection = TTCollection()
    collection.fonts = [TTFont(p("subset.ttf")), TTFont(p("bold.ttf"))]
    collection.save(p("pair.ttc"))

    with open(p("subset.ttf"), "rb") as f:
        data = f.read()
    hmtx = directory(data)[b"hmtx"]
    with open(p("short_hmtx.ttf"), "wb") as f:
        f.write(with_entry(data, b"hmtx", length=hmtx[2] - 2))
    with open(p("bad_table.ttf"), "wb") as f:
        f.write(with_entry(data, b"post", offset=len(data) + 0x100))
    with open(p("bad_os2.ttf"), "wb") as f:
        f.write(with_entry(data, b"OS/2", offset=0xFFFFFFF0, length=0x40))

    built_cff(p("cff.otf"))
    built_tt(p("flat.ttf"), 1000, 0, 0, box=False)
    built_tt(p("huge_em.ttf"), 16384, 1, 0, box=True)
    built_tt(p("wide_outline.ttf"), 256, 200, -56, box=True, wide=True)
    for count in (64, 65):
        collection = TTCollection()
        collection.fonts = [TTFont(p("subset.ttf")) for _ in range(count)]
        collection.save(p("faces_%d.ttc" % count))
    gdr_sizes(out)

    with open(p("expected.txt"), "w") as f:
        f.write("\n".join(facts) + "\n")


if __name__ == "__main__":
    main()
