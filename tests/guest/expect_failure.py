#!/usr/bin/env python3
"""Runs a command that must fail: the exit status and a pattern in standard
error are checked, and standard output must match exactly."""
import argparse
import re
import subprocess
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--stderr", required=True, help="regular expression standard error must match")
    parser.add_argument("--stdout", default="", help="exact standard output")
    parser.add_argument("--stdout-file", help="file holding the exact standard output (instead of --stdout)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    result = subprocess.run(command, capture_output=True, timeout=60)
    err = result.stderr.decode(errors="replace")
    ok = True
    if result.returncode != args.status:
        print(f"exit status {result.returncode}, expected {args.status}")
        ok = False
    if not re.search(args.stderr, err):
        print(f"stderr does not match {args.stderr!r}:\n{err}")
        ok = False
    expected = args.stdout.replace("\\n", "\n")
    if args.stdout_file:
        with open(args.stdout_file, encoding="utf-8") as f:
            expected = f.read()
    if result.stdout.decode(errors="replace") != expected:
        print("stdout differs:\n" + result.stdout.decode(errors="replace"))
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
