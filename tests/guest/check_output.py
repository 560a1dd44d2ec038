#!/usr/bin/env python3
"""Runs a command and compares its standard output and exit status with what is expected, and
checks that each --stderr-once text occurs on exactly one line of its standard error."""
import argparse
import subprocess
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True, help="file holding the expected standard output")
    parser.add_argument("--status", type=int, default=0, help="expected exit status")
    parser.add_argument("--stderr-once", action="append", default=[],
                        help="a text that exactly one line of standard error holds")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    with open(args.expected, "rb") as f:
        expected = f.read()
    try:
        result = subprocess.run(command, capture_output=True, timeout=50)
    except subprocess.TimeoutExpired:
        print(f"timed out: {' '.join(command)}")
        return 1
    ok = True
    if result.stdout != expected:
        print("output differs\n--- expected\n" + expected.decode(errors="replace") +
              "--- got\n" + result.stdout.decode(errors="replace"))
        ok = False
    if result.returncode != args.status:
        print(f"exit status {result.returncode}, expected {args.status}")
        ok = False
    error_lines = result.stderr.decode(errors="replace").splitlines()
    for text in args.stderr_once:
        count = sum(1 for line in error_lines if text in line)
        if count != 1:
            print(f"standard error holds {text!r} on {count} lines, expected 1")
            ok = False
    if result.stderr:
        sys.stdout.write("stderr:\n" + result.stderr.decode(errors="replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
