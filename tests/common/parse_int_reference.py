#!/usr/bin/env python3
"""Reference for whole-text integer parsing, built on Python's int().

Reads lines "BASE DEFAULT TEXT" (TEXT hex-encoded, possibly empty) from the file named first and
writes one result per line to the file named second. Python's int() decides digit values, base
ranges and the value; around it stand only the rules that int() is more lenient about: no white
space, no '+', no '_', and no base prefix inside an explicit base.
"""
import argparse


def parse(text, default, base):
    if not text:
        return default
    if base == -1:
        base = 10
        prefixes = {"x": 16, "o": 8, "b": 2}
        if len(text) >= 2 and text[0] == "0" and text[1].lower() in prefixes:
            base = prefixes[text[1].lower()]
            text = text[2:]
    elif not 2 <= base <= 36:
        return default
    body = text[1:] if text.startswith("-") else text
    if not body or not all(c.isascii() and c.isalnum() for c in body):
        return default
    # int() would take a prefix matching the base ("0x" in base 16); digits alone never hold one.
    if any(int(c, 36) >= base for c in body):
        return default
    value = int(text, base)
    return (value + 2**31) % 2**32 - 2**31


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", help="the lines to parse")
    parser.add_argument("results", help="the file to write the results to")
    args = parser.parse_args()
    with open(args.cases) as src, open(args.results, "w") as out:
        for line in src:
            base, default, hex_text = (line.rstrip("\n").split(" ") + [""])[:3]
            text = bytes.fromhex(hex_text).decode("latin-1")
            out.write(f"{parse(text, int(default), int(base))}\n")


if __name__ == "__main__":
    main()
