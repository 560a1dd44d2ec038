#!/usr/bin/env python3
"""Writes a binary file as a C source defining `const unsigned char NAME[]` and its size."""
import argparse


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("input", help="the binary file")
    parser.add_argument("output", help="the C source to write")
    parser.add_argument("--name", default="audio_clip", help="the array's name (default audio_clip)")
    args = parser.parse_args()
    with open(args.input, "rb") as f:
        data = f.read()
    lines = [f"const unsigned int {args.name}_size = {len(data)};", f"const unsigned char {args.name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    lines.append("};")
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
