#!/usr/bin/env python3
"""Writes skin files (.skn) for the skin reader and server tests, and the shared skin chunk
that importing the fixture skin must give, from a model of the chunk layout of its own.

Skin files: a tree of chunks (32-bit size, 16-bit type, 16-bit version), little-endian. The
chunk model lays out the header words, item definition records (20 bytes, or 24 with a hash
chain word), the 128-bucket hash, item data, file names and scalable graphics areas."""

import argparse
import os
import struct

BLOCK = 4096
CHUNK_SIZE = 0x60000
HEADER_SIZE = 60
AREAS = [(12, 2), (0, 25), (3, 55), (9, 6), (6, 6)]
NO_MASK = 0xFFFFFFFF


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def i32(v):
    return struct.pack('<i', v)


def text16(s):
    return s.encode('utf-16-le')


def chunk(ctype, body, version=0):
    return struct.pack('<IHH', 8 + len(body), ctype, version) + body


def master(children, ctype=0):
    body = bytes(30) + u32(len(children)) + b''.join(children)
    return chunk(ctype, body)


def name_chunk(value, name):
    return chunk(1, u16(value) + u16(len(name)) + text16(name))


def filename_chunk(fid, name):
    return chunk(2, u32(fid) + u16(len(name)) + text16(name))


def class_chunk(defs):
    return chunk(3, b'\0' + u32(len(defs)) + b''.join(defs))


def info_chunk(value, first, second, last):
    return chunk(11, bytes(8) + u32(value) + bytes(4) + u16(len(first)) + text16(first) + u16(len(second)) +
                 text16(second) + u16(last))


def release_2_6_chunk(children):
    return chunk(13, b'\0\0' + u32(len(children)) + b''.join(children))


def language_chunk(restricted, language, children):
    return chunk(15, u16(restricted) + u16(language) + u32(len(children)) + b''.join(children))


def release_chunk(major, minor, children):
    return chunk(18, bytes([major, minor]) + bytes(8) + u32(len(children)) + b''.join(children))


def attributes(flags=0, align=0, x=0, y=0, w=0, h=0, version=2, high=0):
    body = u16((flags & 0xFF) | (align << 8)) + struct.pack('<hhHH', x, y, w, h)
    if version >= 2:
        body += u16(high)
    return chunk(7, body, version)


def item(major, minor):
    return i32(major) + i32(minor)


def bitmap_def(major, minor, fid, index, mask, attrib):
    return chunk(4, item(major, minor) + u32(fid) + u32(index) + u32(mask) + attrib)


def image_table_def(major, minor, entries, attrib):
    body = item(major, minor) + bytes([len(entries)])
    for first, second in entries:
        body += u16(first) + u32(second)
    return chunk(5, body + attrib)


def colour_table_def(major, minor, colours, attrib):
    body = item(major, minor) + bytes([len(colours)])
    for c in colours:
        body += struct.pack('<Q', c)
    return chunk(6, body + attrib)


def animation_def(major, minor, frames, attrib):
    body = item(major, minor) + u16(1) + u16(2) + bytes([len(frames)])
    for fmaj, fmin, a, b, c in frames:
        body += item(fmaj, fmin) + u16(a) + u16(b) + u16(c)
    return chunk(8, body + attrib)


def parameter(ptype, data, size=None):
    return u16(4 + len(data) if size is None else size) + b'\0' + bytes([ptype]) + data


def effect(uid, layers, params, count=None):
    body = bytes(8) + u32(uid) + bytes(layers) + u16(len(params) if count is None else count) + b''.join(params)
    return body + b'\0'


def effect_queue_def(major, minor, layers, effects, ref=(0, 0), count=None):
    body = (item(major, minor) + u32(ref[0]) + u32(ref[1]) + bytes(layers) + bytes(4) +
            u16(len(effects) if count is None else count) + b''.join(effects))
    return chunk(16, body)


# The fixture skin: file names, plain and masked bitmaps (two sharing a hash bucket), an image
# table, a colour table, effect queues (one naming another item, one redefined), inside release
# and language conditions, and an animation the import leaves out.
FIXTURE_FILES = [(3, 'skin_c.mbm'), (1, 'skin_a.mbm'), (2, 'other.mif')]


def fixture_skin():
    plain = attributes(flags=0x5, align=2, x=-3, y=4, w=40, h=20, version=2, high=0x12)
    legacy = attributes(flags=0x1, align=1, x=7, y=-8, w=16, h=16, version=1)
    queue_effects = [
        effect(0x10204ADD, [1, 8, 1, 8, 2, 2], [parameter(0, b'\x01\x00\x6d\x00\x01\x00\x00\x00'),
                                               parameter(2, b'\x07\x00' + u32(1)),
                                               parameter(1, b'abcde')]),
        effect(0x101F8748, [0, 1, 2, 3, 4, 5], [parameter(2, u32(9))]),
    ]
    defs = [
        bitmap_def(0x10005A26, 0x1000, 1, 4, NO_MASK, plain),
        bitmap_def(0x10005A26, 0x1001, 3, 6, 7, legacy),
        # 0x40 + 0x40 and 0x00 + 0x80 share bucket 0 of the hash.
        bitmap_def(0x40, 0x40, 2, 1, NO_MASK, plain),
        bitmap_def(0x00, 0x80, 5, 2, 3, plain),
        image_table_def(0x10005A26, 0x2000, [(0xFFFE, 0x11223344), (3, 4)], plain),
        colour_table_def(0x10005A26, 0x3000, [0x0102030405060708, 0x1122334455667788, 0xAABBCCDD], legacy),
        animation_def(0x10005A26, 0x4000, [(1, 2, 3, 4, 5)], plain),
        effect_queue_def(0x10005A26, 0x5000, [1, 2, 3, 4], queue_effects),
        effect_queue_def(0x10005A26, 0x5001, [0, 0, 0, 0], [effect(1, [0] * 6, [])], ref=(5, 7)),
        effect_queue_def(0x10005A26, 0x5000, [4, 3, 2, 1], [effect(0x42, [0] * 6, [parameter(0, b'zz')])]),
    ]
    children = [name_chunk(1, 'Fixture'), info_chunk(9, 'Ulmaro', 'tests', 3)]
    children += [filename_chunk(fid, name) for fid, name in FIXTURE_FILES]
    children += [release_chunk(2, 8, [language_chunk(1, 2, [class_chunk(defs[:4])])]),
                 release_2_6_chunk([class_chunk(defs[4:])])]
    return master(children)


# The parsed form of the fixture, as the import sees it (reader at 2.8, every language).
def fixture_model():
    plain = dict(flags=0x5 | (0x12 << 8), align=2, x=-3, y=4, w=40, h=20)
    legacy = dict(flags=0x1, align=1, x=7, y=-8, w=16, h=16)
    bitmaps = [
        ((0x10005A26, 0x1000), 1, 4, NO_MASK, plain),
        ((0x10005A26, 0x1001), 3, 6, 7, legacy),
        ((0x40, 0x40), 2, 1, NO_MASK, plain),
        ((0x00, 0x80), 5, 2, 3, plain),
    ]
    image_tables = [((0x10005A26, 0x2000), [(0xFFFE, 0x11223344), (3, 4)], plain)]
    colour_tables = [((0x10005A26, 0x3000), [0x0102030405060708, 0x1122334455667788, 0xAABBCCDD], legacy)]
    queues = [
        ((0x10005A26, 0x5000), [1, 2, 3, 4], None, [
            (0x10204ADD, [1, 8, 1, 8, 2, 2], [(0, b'\x01\x00\x6d\x00\x01\x00\x00\x00'), (2, b'\x07\x00' + u32(1)),
                                              (1, b'abcde')]),
            (0x101F8748, [0, 1, 2, 3, 4, 5], [(2, u32(9))]),
        ]),
        ((0x10005A26, 0x5001), None, (5, 7), []),
        ((0x10005A26, 0x5000), [4, 3, 2, 1], None, [(0x42, [0] * 6, [(0, b'zz')])]),
    ]
    return dict(files=dict(FIXTURE_FILES), bitmaps=bitmaps, image_tables=image_tables,
                colour_tables=colour_tables, queues=queues)


def table_key(ident):
    major, minor = ident
    return ((minor & 0xFFFFFFFF) << 32) | (major & 0xFFFFFFFF)


class chunk_model:
    def __init__(self, hashed):
        self.hashed = hashed
        self.rec = 24 if hashed else 20
        self.mem = bytearray(CHUNK_SIZE)
        self.areas = {}
        used = 0
        for index, (atype, blocks) in enumerate(AREAS):
            offset, size = used * BLOCK, blocks * BLOCK
            if index == 0:
                offset, size = HEADER_SIZE, size - HEADER_SIZE
            self.areas[atype] = [offset, size, 0]
            used += blocks
        hash_offset, hash_size, _ = self.areas[12]
        self.mem[hash_offset:hash_offset + hash_size] = b'\xff' * hash_size
        self.items = []
        self.names = []
        self.base = 0
        self.publish()

    def publish(self):
        for atype, words in self.areas.items():
            struct.pack_into('<III', self.mem, 4 * atype, *words)

    def area_write(self, atype, offset, data):
        start = self.areas[atype][0] + offset
        assert offset + len(data) <= self.areas[atype][1]
        self.mem[start:start + len(data)] = data

    def area_read(self, atype, offset, size):
        start = self.areas[atype][0] + offset
        return bytes(self.mem[start:start + size])

    def find(self, ident):
        for index, record in enumerate(self.items):
            if (record['major'], record['minor']) == ident:
                return index
        return -1

    def place(self, data, length, old, capacity):
        if old is not None and capacity >= length:
            if data is not None:
                self.area_write(3, old, data)
            return old
        at = self.areas[3][2]
        if data is not None:
            self.area_write(3, at, data)
        self.areas[3][2] += length
        return at

    def write_item(self, index):
        r = self.items[index]
        raw = struct.pack('<iiiiI', r['major'], r['minor'], r['type'], 3, r['offset'])
        if self.hashed:
            raw += i32(r['next'])
        self.area_write(0, index * self.rec, raw)

    def update(self, ident, itype, data, capacity):
        index = self.find(ident)
        if index < 0:
            offset = self.place(data, len(data), None, 0)
            record = dict(major=ident[0], minor=ident[1], type=itype, offset=offset, next=-1)
            index = len(self.items)
            if self.hashed:
                bucket = ((ident[0] + ident[1]) % 128)
                head = struct.unpack('<i', self.area_read(12, 4 * bucket, 4))[0]
                record['next'] = head
                self.area_write(12, 4 * bucket, i32(index))
            self.items.append(record)
            self.areas[0][2] += self.rec
        else:
            record = self.items[index]
            old = None
            if record['type'] == itype:
                old = record['offset']
                if capacity == 0xFFFFFFFF:
                    capacity = struct.unpack('<I', self.area_read(3, old, 4))[0]
            else:
                capacity = 0
            record['offset'] = self.place(data, len(data), old, capacity)
            record['type'] = itype
        self.write_item(index)

    def filename(self, fid, name, folder):
        text = text16(folder + name)
        slot = next((i for i, (held, _) in enumerate(self.names) if held == fid), len(self.names))
        entry = u32(fid) + text
        entry += bytes(1024 - len(entry))
        if slot == len(self.names):
            self.names.append((fid, name))
            self.areas[6][2] += 1024
        self.area_write(6, slot * 1024, entry)

    def filename_offset(self, fid):
        for index, (held, _) in enumerate(self.names):
            if held == fid:
                return index * 1024 + 4
        return -1

    def table(self, ident, itype, entries_raw, count, attrib):
        entries = count
        old = None
        capacity = 0
        index = self.find(ident)
        if index >= 0:
            old_count, old_location, old_entries = struct.unpack('<III', self.area_read(3, self.items[index]['offset'], 12))
            entries = max(old_count, count)
            if old_location == 3:
                old, capacity = old_entries, old_count * 8
        at = self.place(None, entries * 8, old, capacity)
        self.area_write(3, at, entries_raw)
        record = struct.pack('<IIIIIiiII', entries, 3, at, attrib['flags'], attrib['align'], attrib['x'], attrib['y'],
                             attrib['w'], attrib['h'])
        self.update(ident, itype, record, 36)

    def queue(self, layers, ref, effects):
        if ref is not None:
            return u32(32) + bytes(20) + i32(ref[0]) + i32(ref[1])
        body = b''
        for uid, elayers, params in effects:
            raw_params = b''
            for ptype, data in params:
                if ptype == 2:
                    fid = struct.unpack('<I', data[-4:])[0]
                    data = data[:-4] + i32(self.filename_offset((fid + self.base) & 0xFFFFFFFF))
                pad = (-len(data)) % 4
                raw_params += u32(8 + len(data) + pad) + u32(ptype) + data + b'\xe9' * pad
            body += (u32(uid) + b''.join(u32(v) for v in elayers) + u32(len(params)) + u32(36 + len(raw_params)) +
                     raw_params)
        head = b''.join(u32(v) for v in layers) + u32(len(effects)) + i32(0) + i32(0)
        return u32(32 + len(body)) + head + body

    def import_skin(self, skin, folder):
        largest = None
        for fid in sorted(skin['files']):
            self.filename((fid + self.base) & 0xFFFFFFFF, skin['files'][fid], folder)
            largest = fid if largest is None else max(largest, fid)
        for ident, fid, index, mask, a in sorted(skin['bitmaps'], key=lambda b: table_key(b[0])):
            offset = self.filename_offset((fid + self.base) & 0xFFFFFFFF)
            tail = struct.pack('<IIiiII', a['flags'], a['align'], a['x'], a['y'], a['w'], a['h'])
            if mask == NO_MASK:
                self.update(ident, 1, u32(3) + i32(offset) + u32(index) + tail, 36)
            else:
                self.update(ident, 2, u32(3) + i32(offset) + u32(index) + u32(mask) + tail, 40)
        for ident, entries, a in sorted(skin['image_tables'], key=lambda t: table_key(t[0])):
            raw = b''.join(struct.pack('<iI', first - 0x10000 if first >= 0x8000 else first, second)
                           for first, second in entries)
            self.table(ident, 3, raw, len(entries), a)
        for ident, colours, a in sorted(skin['colour_tables'], key=lambda t: table_key(t[0])):
            self.table(ident, 4, b''.join(struct.pack('<Q', c) for c in colours), len(colours), a)
        for ident, layers, ref, effects in skin['queues']:
            self.update(ident, 8, self.queue(layers, ref, effects), 0xFFFFFFFF)
        if largest is not None:
            self.base = (self.base + largest + 1) & 0xFFFFFFFF
        self.publish()


# Small skins for the reader's cases, each named for what it shows.
def reader_cases():
    attrib1 = attributes(flags=0x33, align=4, x=1, y=2, w=3, h=4, version=1, high=0x77)
    attrib2 = attributes(flags=0x33, align=4, x=1, y=2, w=3, h=4, version=2, high=0x77)
    one_param = [parameter(0, bytes(8))]
    cases = {
        'master_type_1': master([filename_chunk(1, 'x.mbm')], ctype=1),
        'duplicates': master([filename_chunk(1, 'first.mbm'), filename_chunk(1, 'second.mbm'),
                              class_chunk([bitmap_def(1, 2, 1, 10, NO_MASK, attrib1),
                                           bitmap_def(1, 2, 1, 20, NO_MASK, attrib2)])]),
        'language': master([language_chunk(1, 2, [filename_chunk(1, 'restricted.mbm')]),
                            language_chunk(0, 2, [filename_chunk(2, 'open.mbm')])]),
        'release': master([release_chunk(2, 8, [filename_chunk(1, 'r28.mbm')]),
                           release_2_6_chunk([filename_chunk(2, 'r26.mbm')])]),
        'effect_counts': master([class_chunk([
            effect_queue_def(1, 1, [0] * 4, [], count=33),
            effect_queue_def(1, 2, [0] * 4, [], count=65),
            effect_queue_def(1, 3, [0] * 4, [effect(9, [0] * 6, one_param)], ref=(5, 7)),
            effect_queue_def(1, 4, [0, 9, 0, 0], []),
        ])]),
        'parameters_65': master([class_chunk([
            effect_queue_def(2, 1, [0] * 4, [effect(1, [0] * 6, one_param), effect(2, [0] * 6, one_param, count=65),
                                             effect(3, [0] * 6, one_param)]),
        ])]),
        # The first effect's one parameter is 12 bytes: the second effect starts at 34 + 20 + 12 + 1.
        'second_effect': master([class_chunk([
            effect_queue_def(3, 1, [0] * 4, [effect(0x111, [1, 2, 3, 4, 5, 6], [parameter(7, bytes(range(8)))]),
                                             effect(0x222, [6, 5, 4, 3, 2, 1], [parameter(8, b'xyz')])]),
        ])]),
        'attributes': master([class_chunk([bitmap_def(1, 1, 1, 0, NO_MASK, attrib1),
                                           bitmap_def(1, 2, 1, 0, NO_MASK, attrib2)])]),
        # A chunk of size 0 in a list of a billion: the list ends at once.
        'size_zero': master([filename_chunk(1, 'kept.mbm'), struct.pack('<IHH', 0, 2, 0)]),
        # A parameter whose size is below its head ends the effects.
        'small_parameter': master([class_chunk([
            effect_queue_def(4, 1, [0] * 4, [effect(1, [0] * 6, [parameter(0, b'', size=2)]),
                                             effect(2, [0] * 6, one_param)]),
        ])]),
    }
    # Claims 2^31 - 1 children after its real ones.
    size_zero = bytearray(cases['size_zero'])
    struct.pack_into('<I', size_zero, 38, 0x7FFFFFFF)
    cases['size_zero'] = bytes(size_zero)
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('out', help='folder receiving the skins and the expected chunks')
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, data in reader_cases().items():
        with open(os.path.join(args.out, name + '.skn'), 'wb') as f:
            f.write(data)
    with open(os.path.join(args.out, 'fixture.skn'), 'wb') as f:
        f.write(fixture_skin())
    folder = 'Z:\\resource\\skins\\101f84b9\\'
    for hashed, name in ((False, 'linear'), (True, 'hashed')):
        model = chunk_model(hashed)
        model.import_skin(fixture_model(), folder)
        with open(os.path.join(args.out, 'fixture_chunk_' + name + '.bin'), 'wb') as f:
            f.write(model.mem)


if __name__ == '__main__':
    main()
