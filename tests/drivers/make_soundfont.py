#!/usr/bin/env python3
"""Writes a SoundFont 2 bank of two looped sine instruments, for the MIDI player's tests.

Bank 0 preset 0 sounds 440 Hz and bank 128 preset 0 (the drum kit) 1,000 Hz, whatever the key:
their scale tuning is 0, so every key plays the sample at its own pitch. With --swap the two
frequencies trade places. The layout follows the SoundFont 2.01 chunk structure.
"""

import argparse
import math
import struct

SAMPLE_RATE = 44000


def chunk(fourcc, data):
    pad = b"\0" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def list_chunk(kind, body):
    return chunk(b"LIST", kind + body)


def name20(text):
    return text.encode("ascii")[:19].ljust(20, b"\0")


def sine(cycles, period):
    n = cycles * period
    return [int(round(math.sin(2 * math.pi * i / period) * 16000)) for i in range(n)]


def build(swap):
    # 100 samples a cycle at 44 kHz is 440 Hz; 44 a cycle is 1 kHz.
    periods = [100, 44]
    if swap:
        periods.reverse()
    waves = [sine(10, periods[0]), sine(23, periods[1])]
    samples = []
    headers = b""
    for index, wave in enumerate(waves):
        start = len(samples)
        samples += wave + [0] * 46
        end = start + len(wave)
        headers += name20("wave%d" % index) + struct.pack(
            "<IIIIIBbHH", start, end, start, end, SAMPLE_RATE, 69, 0, 0, 1)
    headers += name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0)
    smpl = struct.pack("<%dh" % len(samples), *samples)

    # One preset and one instrument per wave, each a single zone.
    phdr = name20("Sine") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0)
    phdr += name20("Kit") + struct.pack("<HHHIII", 0, 128, 1, 0, 0, 0)
    phdr += name20("EOP") + struct.pack("<HHHIII", 0, 0, 2, 0, 0, 0)
    pbag = struct.pack("<HHHHHH", 0, 0, 1, 0, 2, 0)
    pmod = b"\0" * 10
    instrument = 41
    pgen = struct.pack("<HH", instrument, 0) + struct.pack("<HH", instrument, 1) + b"\0" * 4
    inst = name20("SineInst") + struct.pack("<H", 0)
    inst += name20("KitInst") + struct.pack("<H", 1)
    inst += name20("EOI") + struct.pack("<H", 2)
    ibag = struct.pack("<HHHHHH", 0, 0, 3, 0, 6, 0)
    imod = b"\0" * 10
    scale_tuning, sample_modes, sample_id = 56, 54, 53
    igen = b""
    for index in range(2):
        igen += struct.pack("<HH", scale_tuning, 0) + struct.pack("<HH", sample_modes, 1)
        igen += struct.pack("<HH", sample_id, index)
    igen += b"\0" * 4

    info = chunk(b"ifil", struct.pack("<HH", 2, 1)) + chunk(b"isng", b"EMU8000\0") + chunk(b"INAM", b"ulmaro test\0")
    sdta = chunk(b"smpl", smpl)
    pdta = b"".join([chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", pmod), chunk(b"pgen", pgen),
                     chunk(b"inst", inst), chunk(b"ibag", ibag), chunk(b"imod", imod), chunk(b"igen", igen),
                     chunk(b"shdr", headers)])
    body = b"sfbk" + list_chunk(b"INFO", info) + list_chunk(b"sdta", sdta) + list_chunk(b"pdta", pdta)
    return chunk(b"RIFF", body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the .sf2 file to write")
    parser.add_argument("--swap", action="store_true", help="give bank 0 the 1 kHz wave and the kit 440 Hz")
    args = parser.parse_args()
    with open(args.output, "wb") as out:
        out.write(build(args.swap))


if __name__ == "__main__":
    main()
