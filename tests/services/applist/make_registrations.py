#!/usr/bin/env python3
"""Writes application registration fixtures from the file formats' layouts.

OUT_DIR/readers holds single files for the readers: EKA1 application
information files in store form (captions in SCSU, made by ICU's uconv) and
resource form, caption files, and the bodies of EKA2 registration and
localisable information resources; OUT_DIR/fuzz the same behind the fuzz
target's first byte. OUT_DIR/eka1 and OUT_DIR/eka2 hold drive
folders (c, e, z) with installed applications, as host-directory drives, and OUT_DIR/shared a
C: of 200 registrations that all name one localisable file of 60 KB.
"""

import argparse
import os
import shutil
import struct
import subprocess

OUT = "."


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def write(relative, data):
    path = os.path.join(OUT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def cardinality(n):
    if n < 0x80:
        return u8(n << 1)
    if n < 0x4000:
        return u16((n << 2) | 1)
    return u32((n << 3) | 3)


def scsu(text):
    """The text in the Standard Compression Scheme for Unicode, by uconv."""
    if not text:
        return b""
    return subprocess.run(["uconv", "-f", "utf-8", "-t", "SCSU"], input=text.encode("utf-8"),
                          capture_output=True, check=True).stdout


def des16(text):
    """A 16-bit descriptor in stream form: the length header, then SCSU."""
    return cardinality(len(text) << 1 | 1) + scsu(text)


def des8(data):
    return cardinality(len(data) << 1) + data


# ---------------------------------------------------------------------------
# Resource files: the new plain layout, no compression.

UID_RSC = 0x101F4A6B


def rsc_file(resources, uid2=0x10003A12, uid3=0):
    head = u32(UID_RSC) + u32(uid2) + u32(uid3) + u32(0x12345678) + u8(0) + \
        u16(max([len(r) for r in resources] + [1])) + bytes((len(resources) + 7) // 8)
    offsets = []
    body = b""
    for r in resources:
        offsets.append(len(head) + len(body))
        body += r
    index_offset = len(head) + len(body)
    return head + body + b"".join(u16(o) for o in offsets) + u16(index_offset)


class Resource:
    """Resource bytes, with LTEXT padded by its position in the resource."""

    def __init__(self):
        self.data = b""

    def raw(self, data):
        self.data += data
        return self

    def ltext(self, text, length=None):
        units = text.encode("utf-16-le")
        n = len(text) if length is None else length
        self.data += u8(n)
        if n and len(self.data) % 2:
            self.data += b"\xAB"
        self.data += units
        return self


# ---------------------------------------------------------------------------
# Bitmaps.

def sbm(width, height, pixels, header_size=40, bitmap_size=None, bpp=8):
    size = 40 + len(pixels) if bitmap_size is None else bitmap_size
    return b"".join(u32(v) for v in (size, header_size, width, height, width * 15, height * 15, bpp, 1, 0, 0)) + pixels


def mbm(count):
    body = b""
    offsets = []
    for i in range(count):
        offsets.append(20 + len(body))
        body += sbm(2, 2, bytes([i] * 8))
    trailer = u32(20 + len(body))
    return u32(0x10000037) + u32(0x10000042) + u32(0) + u32(0) + trailer + body + u32(count) + \
        b"".join(u32(o) for o in offsets)


# ---------------------------------------------------------------------------
# EKA1 store form.

class Store:
    def __init__(self, uid3, uid2=0x10003A12):
        self.head = u32(0x10000037) + u32(uid2) + u32(uid3) + u32(0)
        self.blobs = b""

    def put(self, data, align=1):
        while (20 + len(self.blobs)) % align:
            self.blobs += b"\0"
        at = 20 + len(self.blobs)
        self.blobs += data
        return at

    def finish(self, root):
        return self.head + u32(20 + len(self.blobs)) + self.blobs + root


def capability(version, hidden=0, attributes=0, group="Games"):
    data = u32(version) + i32(2) + u32(1) + u32(hidden)
    if version >= 2:
        data += u32(7)
    if version >= 3:
        data += des16(group)
    if version >= 4:
        data += u32(attributes)
    return data


def store_aif(uid3, captions, version=3, sections=3, icons=b"", icon_count=0, types=(), views=(), owned=(),
              uid2=0x10003A12, hidden=0, attributes=0):
    s = Store(uid3, uid2)
    caption_table = cardinality(len(captions)) + b"".join(
        u32(s.put(des16(text))) + u16(language) for text, language in captions)
    icon_table = cardinality(0)
    if icons:
        icon_table = cardinality(len(icons)) + b"".join(u32(s.put(data, 4)) + u16(size) for data, size in icons)
    root = caption_table + icon_table + capability(version, hidden, attributes)
    if sections is not None:
        root += u32(sections)
        if sections >= 1:
            root += cardinality(len(types)) + b"".join(
                u32(s.put(des8(mime))) + u16(priority) for priority, mime in types)
        if sections >= 2:
            entries = []
            for uid, mode, view_captions, view_icons in views:
                data = u32(uid) + i32(mode) + cardinality(len(view_captions)) + b"".join(
                    des16(text) + u16(language) for text, language in view_captions) + cardinality(view_icons)
                entries.append(u32(s.put(data)))
            root += cardinality(len(views)) + b"".join(entries)
        if sections >= 3:
            root += cardinality(len(owned)) + b"".join(u32(s.put(des16(name))) for name in owned)
    return s.finish(root)


def store_shared(uid3, kind, entries, length):
    """A store-form file whose entries of one kind (types, views, owned files or icons) all point
    at one record of about `length` bytes: each entry would copy the whole record."""
    s = Store(uid3)
    caption_table = cardinality(1) + u32(s.put(des16("Shared"))) + u16(1)
    if kind == "icons":
        bitmap = sbm(length // 2, 2, bytes(length))
        at = s.put(bitmap + bitmap, 4)
        icon_table = cardinality(entries) + (u32(at) + u16(24)) * entries
        return s.finish(caption_table + icon_table + capability(1) + u32(0))
    root = caption_table + cardinality(0) + capability(1) + u32(3)
    if kind == "types":
        at = s.put(des8(b"t" * length))
        root += cardinality(entries) + (u32(at) + u16(1)) * entries
    else:
        root += cardinality(0)
    if kind == "views":
        at = s.put(u32(0x1000AAAA) + i32(0) + cardinality(1) + des16("v" * length) + u16(1) + cardinality(0))
        root += cardinality(entries) + u32(at) * entries
    else:
        root += cardinality(0)
    if kind == "owned":
        at = s.put(des16("o" * length))
        root += cardinality(entries) + u32(at) * entries
    else:
        root += cardinality(0)
    return s.finish(root)


def resource_aif(uid3, captions, icon_count=2, group_length=None, types=(), views=(), owned=(), bitmaps=4,
                 embedded_length=None, pad_to=None, claims=None):
    r = Resource().raw(u32(uid3) + u16(icon_count) + u16(len(captions)))
    for text, language in captions:
        r.raw(u16(language)).ltext(text)
    r.raw(bytes([1, 0xFE, 1, 0]))  # hidden, embeddability -2, new file, launch
    r.ltext("G" * (group_length or 5), group_length)
    # claims: (section, count) ends the resource at a count of that section with no records.
    if claims and claims[0] == "types":
        return resource_aif_end(r.raw(u16(claims[1])), uid3)
    r.raw(u16(len(types)))
    for priority, mime in types:
        r.raw(u16(priority) + u8(len(mime)) + mime)
    if claims and claims[0] == "views":
        return resource_aif_end(r.raw(u16(claims[1])), uid3)
    r.raw(u16(len(views)))
    for uid, mode, view_captions in views:
        r.raw(u32(uid) + i32(mode) + u16(len(view_captions)))
        for text, language in view_captions:
            r.raw(u16(language)).ltext(text)
    if claims and claims[0] == "owned":
        return resource_aif_end(r.raw(u16(claims[1])), uid3)
    r.raw(u16(len(owned)))
    for name in owned:
        r.ltext(name)
    embedded = rsc_file([r.data])
    if pad_to is not None:
        # Grows the embedded file so that the bitmaps start at a chosen offset.
        embedded += b"\0" * (pad_to - 20 - len(embedded))
    length = len(embedded) if embedded_length is None else embedded_length
    data = u32(0x101FB032) + u32(0x10003A12) + u32(uid3) + u32(0) + u32(length) + embedded
    while len(data) % 4:
        data += b"\0"
    return data + (mbm(bitmaps) if bitmaps else b"")


def resource_aif_end(r, uid3):
    embedded = rsc_file([r.data])
    return u32(0x101FB032) + u32(0x10003A12) + u32(uid3) + u32(0) + u32(len(embedded)) + embedded


def caption_file(long_caption, short_caption, long_length=None, short_cut=0):
    data = u8(len(long_caption) if long_length is None else long_length) + b"\0" + long_caption.encode("utf-16-le")
    short = short_caption.encode("utf-16-le")
    data += u8(len(short_caption)) + b"\0" + (short[:-short_cut] if short_cut else short)
    return rsc_file([data])


# ---------------------------------------------------------------------------
# EKA2 registration and localisable information resources.

def registration_info(app_file, attributes=0, localisable=None, localisable_id=1, group="Games", screen=0,
                      types=None, stop_after=None, group_length=None):
    r = Resource().raw(b"\0" * 8).ltext(app_file).raw(u32(attributes))
    if stop_after == "attributes":
        return r.data
    r.ltext(localisable or "").raw(u32(localisable_id)).raw(bytes([0, 1, 0, 0]))
    r.ltext(group, group_length).raw(u8(screen))
    if types is None:
        return r.data
    if isinstance(types, int):
        return r.raw(u16(types)).data
    r.raw(u16(len(types)))
    for priority, mime in types:
        r.raw(i32(priority) + u8(len(mime)) + mime)
    return r.data


def localisable_info(short_caption, caption, icon_file="", icons=1, views=(), short_length=None, view_claim=None):
    r = Resource().raw(b"\0" * 8).ltext(short_caption, short_length).raw(b"\0" * 8).ltext(caption)
    r.raw(u16(icons)).ltext(icon_file).raw(u16(len(views) if view_claim is None else view_claim))
    for uid, mode, view_caption, view_icons, view_icon_file in views:
        r.raw(b"\0" * 8 + u32(uid) + i32(mode) + b"\0" * 8).ltext(view_caption).raw(u16(view_icons))
        r.ltext(view_icon_file)
    return r.data


def registration_file(uid3, info):
    return rsc_file([info], 0x101F8021, uid3)


def readers():
    d = "readers/"
    write(d + "store_languages.aif", store_aif(0x10001001, [("Alpha", 1), ("Beta", 2)]))
    write(d + "store_gamma.aif", store_aif(0x10001002, [("", 1), ("Gamma", 2)]))
    write(d + "store_greek.aif", store_aif(0x10001003, [("Άλφα Ωμέγα", 1)]))
    for sections in (None, 0, 1, 2, 3):
        name = "missing" if sections is None else str(sections)
        write(d + "store_sections_%s.aif" % name, store_aif(
            0x10001010, [("Sections", 1)], sections=sections, types=[(0xFFFE, b"audio/x-wav"), (5, b"text/plain")],
            views=[(0x1000AAAA, 1, [("View", 1), ("Vue", 2)], 3)], owned=["C:\\data\\saves.dat"]))
    write(d + "store_caps_v2.aif", store_aif(0x10001020, [("V2", 1)], version=2, sections=0))
    write(d + "store_caps_v4.aif", store_aif(0x10001021, [("V4", 1)], version=4, attributes=0x6, sections=0))
    write(d + "store_not_aif.aif", store_aif(0x10001030, [("No", 1)], uid2=0x1000006A))
    write(d + "other_uid.aif", b"\x01\x02\x03\x04" + b"\0" * 40)
    write(d + "store_short.aif", store_aif(0x10001031, [("Short", 1)])[:30])
    # A ROM bitmap record at 256: its record size word at 20 is 418.
    rom = Store(0x10001040)
    rom.put(b"\0" * (256 - 20))
    record = u32(0x10000040) + b"\0" * 16 + u32(418) + b"\0" * 8
    icon_at = rom.put(record)
    assert icon_at == 256
    root = cardinality(1) + u32(rom.put(des16("Rom"))) + u16(1) + cardinality(1) + u32(256) + u16(44) + \
        capability(1) + u32(0)
    write(d + "store_rom_icon.aif", rom.finish(root))
    pair = sbm(2, 2, bytes(range(8))) + sbm(2, 2, bytes(8))
    write(d + "store_icons.aif", store_aif(0x10001041, [("Icons", 1)], icons=[(pair, 24), (pair, 32)]))
    # The second icon's mask says its header is larger than the whole bitmap.
    bad = sbm(2, 2, bytes(range(8))) + sbm(2, 2, b"", header_size=40, bitmap_size=8)
    write(d + "store_icons_wrap.aif", store_aif(0x10001042, [("Wrap", 1)], icons=[(pair, 24), (bad, 32)]))
    cut = sbm(2, 2, bytes(range(8))) + sbm(2, 2, bytes(8), bitmap_size=4000)
    write(d + "store_icons_cut.aif", store_aif(0x10001043, [("Cut", 1)], icons=[(pair, 24), (cut, 32)]))

    # Entries that share one record: two of them read as they are, thousands ask for far more
    # than the file holds.
    for kind in ("types", "views", "owned", "icons"):
        write(d + "store_shared_%s_2.aif" % kind, store_shared(0x10001050, kind, 2, 4000))
        write(d + "store_shared_%s_3000.aif" % kind, store_shared(0x10001051, kind, 3000, 4000))

    views = [(0x1000B001, 0, [("Solo", 1)]), (0x1000B002, 2, [("Un", 1), ("Deux", 2)])]
    write(d + "resource_form.aif", resource_aif(
        0x10002001, [("One", 1), ("Two", 2), ("Three", 3)], types=[(0xFFFE, b"image/png")], views=views,
        owned=["Save.dat", "Other.dat"]))
    write(d + "resource_empty_two.aif", resource_aif(0x10002002, [("One", 1), ("Two", 2), ("", 2)]))
    write(d + "resource_ltext200.aif", resource_aif(0x10002003, [("Long", 1)], group_length=200))
    write(d + "resource_1022.aif", resource_aif(0x10002004, [("A", 1)], pad_to=1022))
    write(d + "resource_1024.aif", resource_aif(0x10002005, [("A", 1)], pad_to=1024))
    write(d + "resource_cut.aif", resource_aif(0x10002006, [("Cut", 1)], embedded_length=0x7FFFFFF0))

    write(d + "caption.rsc", caption_file("Long name", "Short"))
    write(d + "caption_first_cut.rsc", rsc_file([u8(5) + b"\0" + "Abcd".encode("utf-16-le")]))
    write(d + "caption_second_cut.rsc", caption_file("Long name", "Short", short_cut=2))
    write(d + "caption_nul.rsc", caption_file("\0Hidden", "Shown"))

    write(d + "reg_game.bin", registration_info("Game", types=[(5, b"audio/wav")]))
    write(d + "reg_dll.bin", registration_info("\\sys\\bin\\Game", attributes=1, types=[]))
    write(d + "reg_nonnative.bin", registration_info("c:\\private\\102033e6\\Game.jar", attributes=4))
    write(d + "reg_attributes_only.bin", registration_info("Game", stop_after="attributes"))
    write(d + "reg_inner_nul.bin", registration_info("Ga\0me", types=[]))
    write(d + "reg_nonnative_nul.bin", registration_info("c:\\private\\102033e6\\Ga\0me.jar", attributes=4))
    write(d + "reg_minus_one.bin", registration_info("Game", types=0xFFFF))
    write(d + "reg_app_200.bin", Resource().raw(b"\0" * 8).ltext("G" * 200, 200).raw(u32(0)).data)
    write(d + "reg_group_200.bin", registration_info("Game", group="G" * 200, group_length=200, types=[]))
    write(d + "loc_game.bin", localisable_info("Game", "Game long", "\\resource\\apps\\game.mif", 2,
                                              [(0x1000C001, 1, "Map", 1, "\\resource\\apps\\map.mif")]))
    write(d + "loc_200.bin", localisable_info("x" * 200, "Game", short_length=200))
    write(d + "loc_nul.bin", localisable_info("Game", "Game", "game\0.mif"))

    # Counts of records that the rest of the file cannot hold.
    for section in ("types", "views", "owned"):
        write(d + "resource_claims_%s.aif" % section, resource_aif(0x10002010, [("Claims", 1)], claims=(section, 0xFFFF)))
    write(d + "reg_types_32767.bin", registration_info("Game", types=0x7FFF))
    write(d + "loc_views_65535.bin", localisable_info("Game", "Game", view_claim=0xFFFF))


def eka2_app(drive, folder, name, uid, caption, icon_file="", localisable=True, types=None):
    root = "eka2/%s/" % drive
    loc_path = "\\resource\\apps\\%s_loc" % name if localisable else None
    write(root + "private/10003a3f/%s/%s_reg.rsc" % (folder, name),
          registration_file(uid, registration_info(name, localisable=loc_path, types=types or [])))
    if localisable:
        write(root + "resource/apps/%s_loc.rsc" % name,
              rsc_file([localisable_info(caption, caption + " long", icon_file)]))
        # Language 1's variant, which the mounting of a drive asks for.
        write(root + "resource/apps/%s_loc.r01" % name,
              rsc_file([localisable_info(caption + " en", caption + " en long", icon_file)]))


def trees():
    shutil.rmtree(os.path.join(OUT, "eka2"), ignore_errors=True)
    shutil.rmtree(os.path.join(OUT, "eka1"), ignore_errors=True)
    # C: over Z: and E: for one UID; two files of one UID on C:, the first listed kept.
    eka2_app("z", "apps", "calc", 0x10005901, "Calc Z")
    eka2_app("c", "import/apps", "calc", 0x10005901, "Calc C")
    eka2_app("e", "import/apps", "calce", 0x10005901, "Calc E")
    eka2_app("z", "apps", "notes", 0x10005902, "Notes", icon_file="\\resource\\apps\\notes.mif")
    write("eka2/z/resource/apps/notes.mif", b"MIF")
    eka2_app("c", "import/apps", "game", 0xE0001234, "Game", icon_file="\\resource\\apps\\game.mif")
    write("eka2/c/resource/apps/game.mif", b"MIF")
    eka2_app("z", "apps", "bare", 0x10005903, "", localisable=False)
    eka2_app("e", "import/apps", "extra", 0x10005904, "Extra")
    # A NUL in a localisable icon name, beside two good applications in the same folder.
    write("eka2/c/private/10003a3f/apps/broken_reg.rsc",
          registration_file(0x10005905, registration_info("broken", localisable="\\resource\\apps\\broken_loc")))
    write("eka2/c/resource/apps/broken_loc.rsc", rsc_file([localisable_info("B", "B", "x\0y.mif")]))
    write("eka2/c/resource/apps/broken_loc.r01", rsc_file([localisable_info("B", "B", "x\0y.mif")]))
    eka2_app("c", "apps", "viewer", 0x10005906, "Viewer", types=[(10, b"audio/*")])
    os.makedirs(os.path.join(OUT, "eka2/d"), exist_ok=True)

    # EKA1: folders under \System\Apps\ with their .aif files.
    write("eka1/z/system/apps/Game/Game.aif", store_aif(0x10003001, [("", 1)]))
    write("eka1/c/system/apps/Game/Game.aif", store_aif(0x10003001, [("Game C", 1)]))
    write("eka1/c/system/apps/Game/Game_caption.rsc", caption_file("Game Caption", "GameCap"))
    write("eka1/c/system/apps/Res/Res.aif", resource_aif(0x10003002, [("Res", 1)]))
    write("eka1/z/system/apps/Named/Named.aif", store_aif(0x10003003, [("", 1)]))
    os.makedirs(os.path.join(OUT, "eka1/z/system/apps/Empty"), exist_ok=True)
    write("eka1/z/system/apps/Loose.aif", store_aif(0x10003004, [("Loose", 1)]))


def shared_localisable():
    """OUT_DIR/shared: 200 registrations on C: that all name one localisable file, whose resource
    trails 60,000 bytes past the information it holds."""
    shutil.rmtree(os.path.join(OUT, "shared"), ignore_errors=True)
    for i in range(200):
        write("shared/c/private/10003a3f/apps/app%d_reg.rsc" % i,
              registration_file(0xE1000000 + i, registration_info("app%d" % i, localisable="\\resource\\apps\\shared_loc")))
    write("shared/c/resource/apps/shared_loc.rsc",
          rsc_file([localisable_info("Shared", "Shared long") + bytes(60000)]))


def launch_fixtures():
    """OUT_DIR/launch: a registration naming each image of the kit program started through the
    application list (tests/guest/programs/device/applist_launch.c), and a player declaring
    audio/*, all for the ROM drive."""
    shutil.rmtree(os.path.join(OUT, "launch"), ignore_errors=True)
    for uid, image in enumerate(["device_applist_launch_arm", "device_applist_launch_thumb",
                                 "device_applist_launch_arm_91", "device_applist_launch_thumb_91"], 0xE0000D01):
        write("launch/%s_reg.rsc" % image, registration_file(uid, registration_info(image)))
    write("launch/player_reg.rsc",
          registration_file(0xE0000D10, registration_info("player", types=[(10, b"audio/*")])))


def fuzz_seeds():
    """Every reader fixture behind the fuzz target's first byte: language 2, programs folder."""
    folder = os.path.join(OUT, "readers")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            write("fuzz/" + name, b"\x0a" + f.read())


def main():
    global OUT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", help="folder to write the fixtures into")
    args = parser.parse_args()
    OUT = args.out_dir
    readers()
    fuzz_seeds()
    trees()
    launch_fixtures()
    shared_localisable()


if __name__ == "__main__":
    main()
