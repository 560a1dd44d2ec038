#!/usr/bin/env python3
"""Writes an 8 kHz mono 16-bit WAV file whose sample n is n * 3 (wrapping at 16 bits), one second long."""
import argparse
import struct
import wave


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", help="the WAV file to write")
    args = parser.parse_args()
    with wave.open(args.output, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", ((n * 3 + 32768) % 65536) - 32768) for n in range(8000)))


if __name__ == "__main__":
    main()
