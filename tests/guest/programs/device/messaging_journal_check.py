#!/usr/bin/env python3
"""Runs the messaging journal program with a hot rollback journal of SQLite's form placed at
C:\\hot-journal: its replay would set the index to 2^31 pages of 4 KiB (8 TiB) and then delete the
file its end names as a super-journal, a file of this script's own outside the emulated drives.
Checks what the program printed and that the file is still there.

    messaging_journal_check.py --expected FILE -- COMMAND...
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

MAGIC = bytes([0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7])


def hostile_journal(super_journal):
    header = MAGIC + struct.pack(">IIIII", 0, 0x12345678, 0x80000000, 512, 4096)
    name = super_journal.encode()
    record = struct.pack(">I", 0x40000000 // 4096 + 1) + name + struct.pack(">II", len(name), sum(name)) + MAGIC
    return header + bytes(4096 - len(header)) + record


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--expected", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    with tempfile.TemporaryDirectory() as folder:
        decoy = os.path.join(folder, "decoy.txt")
        with open(decoy, "w") as f:
            f.write("kept")
        journal = os.path.join(folder, "hot-journal")
        with open(journal, "wb") as f:
            f.write(hostile_journal(decoy))
        run = subprocess.run(command[:-1] + ["--file", journal + "=C:\\hot-journal", command[-1]],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            raise SystemExit("the program ended with %d" % run.returncode)
        with open(args.expected) as f:
            expected = f.read()
        if run.stdout != expected:
            sys.stderr.write("expected:\n%s\nprinted:\n%s\n" % (expected, run.stdout))
            raise SystemExit("the program printed something else")
        if not os.path.exists(decoy):
            raise SystemExit("the file the journal names outside the drives was deleted")
    print("the journal put beside the index was not replayed")


if __name__ == "__main__":
    main()
