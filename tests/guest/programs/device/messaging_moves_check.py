#!/usr/bin/env python3
"""Runs the messaging moves program and checks what it printed and the messaging database it
printed, with the sqlite3 tool: the changed message lies in the new folder with its description
and details, the folder stays in the drafts folder, every entry reaches the root through its
parents, and the database is whole.

    messaging_moves_check.py --expected FILE --sqlite3 PATH -- COMMAND...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = 0x1000
DRAFTS = 0x1004


def sql(tool, database, statement):
    done = subprocess.run([tool, database, statement], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit("sqlite3 failed on %s: %s" % (statement, done.stderr))
    return done.stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--sqlite3", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        raise SystemExit("the program ended with %d" % run.returncode)

    lines = run.stdout.splitlines()
    if "db begin" not in lines or "db end" not in lines:
        raise SystemExit("no database in the output:\n" + run.stdout)
    begin, end = lines.index("db begin"), lines.index("db end")
    printed = lines[:begin + 1] + lines[end:]
    with open(args.expected) as f:
        expected = f.read().splitlines()
    if printed != expected:
        sys.stderr.write("expected:\n%s\nprinted:\n%s\n" % ("\n".join(expected), "\n".join(printed)))
        raise SystemExit("the program printed something else")

    ids = {}
    for line in printed:
        found = re.match(r"  id: 0x([0-9a-fA-F]+)$", line)
        if found:
            ids["folder" if "folder" not in ids else "message"] = int(found.group(1), 16)
    data = bytes.fromhex("".join(line[3:] for line in lines[begin + 1:end]))

    with tempfile.TemporaryDirectory() as folder:
        database = os.path.join(folder, "messaging.db")
        with open(database, "wb") as f:
            f.write(data)
        if sql(args.sqlite3, database, "PRAGMA integrity_check;") != "ok":
            raise SystemExit("the database is damaged")
        message = sql(args.sqlite3, database,
                      "SELECT parentId, description, details FROM IndexEntry WHERE id=%d;" % ids["message"])
        if message != "%d|Changed|Kit" % ids["folder"]:
            raise SystemExit("the message row is %r" % message)
        parent = sql(args.sqlite3, database, "SELECT parentId FROM IndexEntry WHERE id=%d;" % ids["folder"])
        if parent != str(DRAFTS):
            raise SystemExit("the folder's parent is %r" % parent)
        # Each entry's parents lead to the root within a few steps: no entry lies in a loop.
        reached = sql(args.sqlite3, database, (
            "WITH RECURSIVE up(start, at, depth) AS ("
            " SELECT id, parentId, 1 FROM IndexEntry WHERE id != {root}"
            " UNION ALL SELECT up.start, e.parentId, up.depth + 1 FROM up JOIN IndexEntry e ON e.id = up.at"
            " WHERE up.at != {root} AND up.depth < 64)"
            " SELECT COUNT(DISTINCT start) FROM up WHERE at = {root};").format(root=ROOT))
        entries = sql(args.sqlite3, database, "SELECT COUNT(*) FROM IndexEntry WHERE id != %d;" % ROOT)
        if reached != entries:
            raise SystemExit("%s of %s entries reach the root" % (reached, entries))
    print("messaging database checked: %s entries" % entries)


if __name__ == "__main__":
    main()
