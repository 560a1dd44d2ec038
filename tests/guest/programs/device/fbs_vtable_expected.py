#!/usr/bin/env python3
"""Write what the fbs_vtable program prints, the table's address taken from arm-none-eabi-nm -C.

The font store library is linked with its code from 0x8000 and lies in an EKA1 ROM as an image
executing in place: its 112-byte header at the address its .ulmaro.xip word names, its code
right after. The EKA1 compiler's ABI has objects point at the start of a class's table, whose
two first words (zero here, built without RTTI) precede the function slots: the two destructors,
then the virtual functions in declaration order, the class's own (BitmapEncoding, GlyphCount)
after the three it overrides, so they are words 7 and 8 from the object's pointer.
"""
import argparse

LINK_BASE = 0x8000
EKA1_HEADER = 112


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("symbols", help="arm-none-eabi-nm -C listing of the library's ELF")
    parser.add_argument("address", type=lambda text: int(text, 0), help="the ROM address of its header")
    parser.add_argument("out", help="expected output to write")
    args = parser.parse_args()
    table = None
    with open(args.symbols) as listing:
        for line in listing:
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[2].strip() == "vtable for CBitmapFont":
                table = int(fields[0], 16)
    if table is None:
        parser.error("no vtable for CBitmapFont in " + args.symbols)
    run = table - LINK_BASE + args.address + EKA1_HEADER
    lines = [
        "session made: 1",
        "connect: 0",
        "add font file: 0",
        "nearest font: 0",
        "chunk open: 0",
        "vtable: 0x%x" % run,
        "past the exported table: 0",
        "BitmapEncoding slot: 7",
        "GlyphCount slot: 8",
    ]
    with open(args.out, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
