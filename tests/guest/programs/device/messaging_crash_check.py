#!/usr/bin/env python3
"""Runs the messaging crash program, kills the run with SIGKILL while SQLite's rollback journal
beside the messaging index is hot (the program is midway through making a message), and starts
the program again on a copy of the store the killed run left, journal and all. Python's sqlite3,
on another copy, replays the journal and counts the messages in the program's folder: they are
the messages the first run said it made, and the second run finds its folder and all of them.
A kill that meets no hot journal (the message was stored between the look and the kill) is tried
again, a few times at most.

    messaging_crash_check.py --store GUEST_FOLDER -- COMMAND... PROGRAM.elf
"""

import argparse
import glob
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

FOLDER_ID = 0x100001
ATTEMPTS = 12


def hot(journal):
    try:
        with open(journal, "rb") as f:
            return f.read(1) not in (b"", b"\0")
    except OSError:
        return False


def find_index(runs):
    for run in glob.glob(os.path.join(runs, "ulmaro-exe-run.*")):
        for folder, _, files in os.walk(os.path.join(run, "data", "drives", "c")):
            for name in files:
                if name.lower() == "messaging.db":
                    return os.path.join(folder, name)
    return None


def killed_run(command, runs, after):
    """Starts the run and kills it once it has made `after` messages and the journal is hot:
    the index's path and the count of messages the run said it made, or None when the run ended
    or no hot journal was met."""
    env = dict(os.environ, TMPDIR=runs)
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    made = 0
    for line in run.stdout:
        found = re.match(r"made: (\d+)$", line.strip())
        if found:
            made = int(found.group(1))
            if made >= after:
                break
    index = find_index(runs)
    deadline = time.monotonic() + 20
    killed = False
    while index and run.poll() is None and time.monotonic() < deadline:
        if hot(index + "-journal"):
            run.send_signal(signal.SIGKILL)
            killed = True
            break
    if not killed:
        run.kill()
    for line in run.stdout:
        found = re.match(r"made: (\d+)$", line.strip())
        if found:
            made = int(found.group(1))
    run.wait()
    if not killed or run.returncode != -signal.SIGKILL or not hot(index + "-journal"):
        return None
    return index, made


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--store", required=True, help="the guest path of the messaging folder")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    with tempfile.TemporaryDirectory() as scratch:
        for attempt in range(ATTEMPTS):
            runs = os.path.join(scratch, "runs-%d" % attempt)
            os.makedirs(runs)
            outcome = killed_run(command, runs, 20 + attempt * 13 % 60)
            if outcome:
                break
        else:
            raise SystemExit("no kill met the journal hot in %d runs" % ATTEMPTS)
        index, made = outcome
        store = os.path.join(scratch, "store")
        shutil.copytree(os.path.dirname(index), store)
        reference = os.path.join(scratch, "reference")
        shutil.copytree(store, reference)
        db = sqlite3.connect(os.path.join(reference, os.path.basename(index)))
        folders = db.execute("SELECT count(*) FROM IndexEntry WHERE id = ? AND description = 'Kit crash folder'",
                             (FOLDER_ID,)).fetchone()[0]
        messages = db.execute("SELECT count(*) FROM IndexEntry WHERE parentId = ?", (FOLDER_ID,)).fetchone()[0]
        db.close()
        if folders != 1 or messages != made:
            raise SystemExit("SQLite recovers %d folders and %d messages, and the run made %d" %
                             (folders, messages, made))

        again = subprocess.run(command[:-1] + ["--file", store + "=" + args.store, command[-1]],
                               capture_output=True, text=True, timeout=120, env=dict(os.environ, TMPDIR=scratch))
        if again.returncode != 0:
            sys.stderr.write(again.stdout + again.stderr)
            raise SystemExit("the second run ended with %d" % again.returncode)
        expected = "folder kept\nmessages kept: %d\n" % messages
        if not again.stdout.endswith(expected) or "is not one this server makes" in again.stderr:
            sys.stderr.write("expected the output to end:\n%s\nprinted:\n%s\n%s" % (expected, again.stdout,
                                                                                  again.stderr))
            raise SystemExit("the second run did not find what the first made")
    print("killed after %d messages with the journal hot (attempt %d): all of them kept" % (made, attempt + 1))


if __name__ == "__main__":
    main()
