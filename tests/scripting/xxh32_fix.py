#!/usr/bin/env python3
"""Sets one aligned 32-bit word of a byte range so that the range's XXH32 takes a chosen value.

With every other byte fixed, XXH32 is a bijection of any one aligned word of its input: each
step that takes the word in (a lane of a 16-byte stripe, or a word of the tail) is an invertible
map of the running state, and every step after it is invertible too. So the word is found by
running the hash forward up to the word and backward from the wanted value down to it.

The range is the whole file, a byte range of it (--start, --length), or with --e32 the code
section of an uncompressed E32 image. --word is the word's offset from the range's start.

With --elf-symbol NAME the file is a kit ELF: the word is the one at the symbol, and the range
the code section of the E32 image the kit's E32 writer makes of the ELF (as the test runner
does); the ELF is written with the word set, so that every image written from it has the wanted
code checksum (or, with --miss, the checksum one word value away from it).
"""

import argparse
import struct
import sys
from pathlib import Path

MASK = 0xFFFFFFFF
P1, P2, P3, P4, P5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & MASK


def rotr(x, r):
    return ((x >> r) | (x << (32 - r))) & MASK


def inverse(p):
    return pow(p, -1, 1 << 32)


def lane_round(v, w):
    return (rotl((v + w * P2) & MASK, 13) * P1) & MASK


def lane_unround(v_after, w):
    """The lane value before a round that took w in and gave v_after."""
    return (rotr((v_after * inverse(P1)) & MASK, 13) - w * P2) & MASK


def lane_word(v_before, v_after):
    """The word that takes the lane from v_before to v_after."""
    return ((rotr((v_after * inverse(P1)) & MASK, 13) - v_before) * inverse(P2)) & MASK


def avalanche(h):
    h ^= h >> 15
    h = (h * P2) & MASK
    h ^= h >> 13
    h = (h * P3) & MASK
    return h ^ (h >> 16)


def unavalanche(h):
    h ^= h >> 16
    h = (h * inverse(P3)) & MASK
    h ^= (h >> 13) ^ (h >> 26)
    h = (h * inverse(P2)) & MASK
    return h ^ (h >> 15) ^ (h >> 30)


def tail_word(h, w):
    return (rotl((h + w * P3) & MASK, 17) * P4) & MASK


def tail_unword(h_after, w):
    return (rotr((h_after * inverse(P4)) & MASK, 17) - w * P3) & MASK


def tail_byte(h, b):
    return (rotl((h + b * P5) & MASK, 11) * P1) & MASK


def tail_unbyte(h_after, b):
    return (rotr((h_after * inverse(P1)) & MASK, 11) - b * P5) & MASK


def xxh32(data, seed):
    n = len(data)
    pos = 0
    if n >= 16:
        v = [(seed + P1 + P2) & MASK, (seed + P2) & MASK, seed & MASK, (seed - P1) & MASK]
        while pos + 16 <= n:
            for i in range(4):
                v[i] = lane_round(v[i], struct.unpack_from("<I", data, pos + 4 * i)[0])
            pos += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & MASK
    else:
        h = (seed + P5) & MASK
    h = (h + n) & MASK
    while pos + 4 <= n:
        h = tail_word(h, struct.unpack_from("<I", data, pos)[0])
        pos += 4
    while pos < n:
        h = tail_byte(h, data[pos])
        pos += 1
    return avalanche(h)


def solve(data, word_at, target, seed):
    """The bytes with the word at word_at set so that xxh32 gives target."""
    data = bytearray(data)
    n = len(data)
    if word_at % 4 or word_at + 4 > n:
        raise ValueError("the word must be aligned and inside the range")
    stripes_end = (n // 16) * 16 if n >= 16 else 0
    # Backward from the target through the tail bytes and words after the word.
    h = unavalanche(target)
    tail_words_end = stripes_end + ((n - stripes_end) // 4) * 4
    for pos in range(n - 1, tail_words_end - 1, -1):
        h = tail_unbyte(h, data[pos])
    pos = tail_words_end - 4
    while pos >= max(stripes_end, word_at + 4):
        h = tail_unword(h, struct.unpack_from("<I", data, pos)[0])
        pos -= 4
    if word_at >= stripes_end:
        # The word is in the tail: run forward up to it.
        struct.pack_into("<I", data, word_at, 0)
        forward = data[:stripes_end]
        h_before = xxh32_state_after_stripes(forward, seed, n)
        for p in range(stripes_end, word_at, 4):
            h_before = tail_word(h_before, struct.unpack_from("<I", data, p)[0])
        word = ((rotr((h * inverse(P4)) & MASK, 17) - h_before) * inverse(P3)) & MASK
        struct.pack_into("<I", data, word_at, word)
        return bytes(data)
    # The word is in a stripe: h is now the merge of the four lanes plus the length.
    merged = (h - n) & MASK
    lane = (word_at % 16) // 4
    stripe = word_at // 16
    v = [(seed + P1 + P2) & MASK, (seed + P2) & MASK, seed & MASK, (seed - P1) & MASK]
    before = None
    for s in range(stripes_end // 16):
        if s == stripe:
            before = v[lane]
        for i in range(4):
            v[i] = lane_round(v[i], struct.unpack_from("<I", data, 16 * s + 4 * i)[0])
    shifts = (1, 7, 12, 18)
    others = sum(rotl(v[i], shifts[i]) for i in range(4) if i != lane) & MASK
    v_final = rotr((merged - others) & MASK, shifts[lane])
    # Back through the later stripes of the lane down to the stripe of the word.
    for s in range(stripes_end // 16 - 1, stripe, -1):
        v_final = lane_unround(v_final, struct.unpack_from("<I", data, 16 * s + 4 * lane)[0])
    struct.pack_into("<I", data, word_at, lane_word(before, v_final))
    return bytes(data)


def xxh32_state_after_stripes(stripes, seed, total_length):
    if total_length >= 16:
        v = [(seed + P1 + P2) & MASK, (seed + P2) & MASK, seed & MASK, (seed - P1) & MASK]
        for pos in range(0, len(stripes), 16):
            for i in range(4):
                v[i] = lane_round(v[i], struct.unpack_from("<I", stripes, pos + 4 * i)[0])
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & MASK
    else:
        h = (seed + P5) & MASK
    return (h + total_length) & MASK


def e32_code_range(image):
    if len(image) < 0x7C or image[16:20] != b"EPOC":
        raise ValueError("not an E32 image")
    if struct.unpack_from("<I", image, 0x1C)[0] != 0:
        raise ValueError("the image is compressed")
    code_size = struct.unpack_from("<I", image, 0x30)[0]
    code_offset = struct.unpack_from("<I", image, 0x64)[0]
    return code_offset, code_size


def fix_elf(raw, symbol, target, seed, miss):
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "guest" / "e32"))
    import tempfile

    import e32_writer  # noqa: E402

    elf = e32_writer.elf_file(bytes(raw))
    found = elf.symbol(symbol)
    if not found:
        raise ValueError(f"no symbol {symbol}")
    address = found["value"] & ~1
    section = next((x for x in elf.sections if x["addr"] <= address < x["addr"] + x["size"]
                    and x["type"] != e32_writer.SHT_NOBITS and x["flags"] & e32_writer.SHF_ALLOC), None)
    if not section:
        raise ValueError(f"{symbol} is not in a section with contents")
    with tempfile.TemporaryDirectory() as scratch:
        elf_path = Path(scratch) / "in.elf"
        image_path = Path(scratch) / "out.e32"
        elf_path.write_bytes(bytes(raw))
        if e32_writer.main(["image", str(elf_path), "-o", str(image_path)]) != 0:
            raise ValueError("the E32 writer failed")
        image = image_path.read_bytes()
    start, length = e32_code_range(image)
    code_base = struct.unpack_from("<I", image, 0x4C)[0]
    word_at = address - code_base
    fixed = solve(image[start:start + length], word_at, target, seed)
    word = struct.unpack_from("<I", fixed, word_at)[0]
    if miss:
        word = (word + 1) & MASK
    struct.pack_into("<I", raw, section["offset"] + address - section["addr"], word)
    return raw


def number(text):
    return int(text, 0)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", help="the file, changed in place")
    parser.add_argument("--target", type=number, required=True, help="the wanted XXH32")
    parser.add_argument("--word", type=number, help="offset of the word from the range's start")
    parser.add_argument("--elf-symbol", help="the file is a kit ELF and the word is at this symbol")
    parser.add_argument("--miss", action="store_true", help="with --elf-symbol: one word value away")
    parser.add_argument("--seed", type=number, default=0x5B001101)
    parser.add_argument("--start", type=number, default=0)
    parser.add_argument("--length", type=number)
    parser.add_argument("--e32", action="store_true", help="the range is the code section of an E32 image")
    parser.add_argument("-o", "--output", help="write here instead of in place")
    args = parser.parse_args(argv)
    raw = bytearray(Path(args.file).read_bytes())
    if args.elf_symbol:
        try:
            raw = fix_elf(raw, args.elf_symbol, args.target & MASK, args.seed & MASK, args.miss)
        except ValueError as error:
            print(f"xxh32_fix: {error}", file=sys.stderr)
            return 1
        Path(args.output or args.file).write_bytes(raw)
        return 0
    if args.word is None:
        parser.error("--word is needed without --elf-symbol")
    try:
        if args.e32:
            start, length = e32_code_range(raw)
        else:
            start = args.start
            length = len(raw) - start if args.length is None else args.length
        if start < 0 or start + length > len(raw):
            raise ValueError("the range is outside the file")
        fixed = solve(raw[start:start + length], args.word, args.target & MASK, args.seed & MASK)
    except ValueError as error:
        print(f"xxh32_fix: {error}", file=sys.stderr)
        return 1
    raw[start:start + length] = fixed
    Path(args.output or args.file).write_bytes(raw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
