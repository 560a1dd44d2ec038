#!/usr/bin/env python3
"""Writes an EPOC Record sound file from its layout, for the reader's tests.

The file is the three UIDs and their checksum, the root offset, the sound stream (sample
count, compressor UID, eight unread bytes, data length, A-law data) and the stream dictionary
(entry count in the store's compact encoding, then UID and offset pairs). Options bend single
fields to make the broken files the reader must refuse.
"""

import argparse
import struct
import sys

SOUND_UID = 0x10000052


def compact_count(count, width):
    if width == 1:
        return bytes([count << 1])
    if width == 2:
        return struct.pack('<H', (count << 2) | 1)
    return struct.pack('<I', (count << 3) | 3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('out', help='file to write')
    parser.add_argument('--data', help='file whose bytes are the A-law data')
    parser.add_argument('--length', type=int, default=1000, help='data length when no --data is given')
    parser.add_argument('--sample-count', type=int, help='sample count field (default: the data length)')
    parser.add_argument('--compressor', type=lambda v: int(v, 0), default=0, help='compressor UID')
    parser.add_argument('--count-width', type=int, choices=(1, 2, 4), default=1,
                        help='bytes of the entry count')
    parser.add_argument('--count-bytes', help='raw entry count bytes in hex, replacing the encoded count')
    parser.add_argument('--sound-entries', type=int, default=1, help='entries with the sound stream UID')
    parser.add_argument('--truncate', type=int, help='keep only this many bytes of the file')
    args = parser.parse_args()

    if args.data:
        with open(args.data, 'rb') as f:
            data = f.read()
    else:
        data = bytes((i * 37) & 0xFF for i in range(args.length))
    samples = len(data) if args.sample_count is None else args.sample_count

    header = struct.pack('<IIII', 0x10000037, 0x1000006D, 0x1000007E, 0x5508ACCF)
    sound_offset = 20
    sound = struct.pack('<II', samples, args.compressor) + bytes(8) + struct.pack('<I', len(data)) + data
    root = sound_offset + len(sound)
    entries = [(SOUND_UID, sound_offset)] * args.sound_entries + [(0x10000053, sound_offset)]
    count = bytes.fromhex(args.count_bytes) if args.count_bytes else compact_count(len(entries), args.count_width)
    dictionary = count + b''.join(struct.pack('<II', uid, offset) for uid, offset in entries)
    content = header + struct.pack('<I', root) + sound + dictionary
    if args.truncate is not None:
        content = content[:args.truncate]
    with open(args.out, 'wb') as f:
        f.write(content)
    return 0


if __name__ == '__main__':
    sys.exit(main())
