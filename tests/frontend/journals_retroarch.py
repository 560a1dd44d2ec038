#!/usr/bin/env python3
"""Journals and copies cut short, in a real RetroArch under Xvfb with the built core:
- an installer's journal left on drive C as an earlier version kept it there (where a guest may
  write it), in the state "every move done", naming the user's C:\\Data\\user-document.txt,
  another program's C:\\private\\12345678\\secret.dat and, through the user's link on C, a file
  outside the drives as copied sources: the next start must leave all three, and remove the journal;
- a folder at that journal's name: packages must still install;
- such a journal of 255 MiB: the start must stay within 64 MiB of a start without it (under
  AddressSanitizer, also within the room of its quarantine and its own);
- a 7z card of 24 MiB packed with PPMd: RetroArch asked to quit while the card unpacks must end in
  less than half the time the whole card takes, and ended with SIGKILL there, must leave nothing of
  the card in the data folder once the next start has run, drive E as it was.
Listings of drive E and of the data folder's cache show what changed.

Usage: journals_retroarch.py --core CORE --elf PROGRAM.exe.elf --aif REGISTRATION.aif
"""
import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from card_bounds_retroarch import listing, make_card
from content_refusals_retroarch import make_device
from firmware_retroarch import expect_in_order, run_retroarch
from package_ownership_retroarch import build, sisx
from readme_commands import outcome, start_xvfb, stop

MIB = 1 << 20
# Under AddressSanitizer freed blocks wait in a quarantine before they are used again, and a start
# that frees much (a journal of a million records read) shows that in RetroArch's peak: the runs
# keep the quarantine small there, and the peak compared gets that room and the sanitizer's own.
SANITIZED = "ASAN_OPTIONS" in os.environ
SANITIZER_QUARANTINE_MIB = 16
JOURNAL_GROWTH_MIB = 64 + (SANITIZER_QUARANTINE_MIB + 64 if SANITIZED else 0)
JOURNAL_ID = 0x1234ABCD
# The earlier version's journal: magic, id, state, then records of a tag, a number, flags, a
# length and a path.
STAGING, MOVED = 0, 2


def earlier_journal(state, records):
    out = bytearray(b"ULMJ" + struct.pack("<IB", JOURNAL_ID, state))
    for tag, number, flags, path in records:
        encoded = os.fsencode(path)
        out += tag.encode() + struct.pack("<IBI", number, flags, len(encoded)) + encoded
    return bytes(out)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    parser.add_argument("--aif", required=True, help="an application registration (.aif) for the card")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="how many times slower the core runs than a plain build")
    args = parser.parse_args()
    if SANITIZED:
        os.environ["ASAN_OPTIONS"] += f":quarantine_size_mb={SANITIZER_QUARANTINE_MIB}"

    base = tempfile.mkdtemp(prefix="ulmaro-journals-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        make_device(root, data, args.elf)
        drives = os.path.join(data, "drives")
        c = os.path.join(drives, "c")
        e = os.path.join(drives, "e")
        cache = os.path.join(data, "cache")
        inputs = os.path.join(base, "content")
        os.makedirs(inputs)
        packages = {}
        for n in range(3):
            uid = 0x2000AB00 + n
            packages[n] = build(inputs, f"p{n}.sisx", {"controller": sisx(
                uid, f"Package{n}", [{"target": f"!:\\journals\\p{n}.txt", "data": {"text": f"p{n}"}}])})

        def run(content, expected, what, **extra):
            """RetroArch's output, and the seconds from its start to the last text expected."""
            started = time.monotonic()
            seen = extra.pop("stamps", {})
            code, log = run_retroarch(args.core, base, content, display, until=expected, stamps=seen, **extra)
            found = expect_in_order(log, expected)
            if code is None:
                found.append("RetroArch did not end within 120 s")
            if found:
                failures.extend(f"{what}: {line}" for line in found)
                failures.append(f"---- RetroArch's output for {what} ----\n" + log[-6000:])
            return log, seen.get(expected[-1], float("inf")) - started

        run(packages[0], [f"Installed as {0x2000AB00:08x}"], "a first package")
        baseline = []
        _, baseline_seconds = run(packages[0], [f"Already installed as {0x2000AB00:08x}"], "a start", peaks=baseline)

        # The user's files, another program's, and a file outside the drives behind the user's link.
        user_files = {
            os.path.join(c, "Data", "user-document.txt"): b"the user's document",
            os.path.join(c, "private", "12345678", "secret.dat"): b"another program's secret",
            os.path.join(base, "outside", "victim.txt"): b"outside the drives",
        }
        for path, content in user_files.items():
            write(path, content)
        os.symlink(os.path.join(base, "outside"), os.path.join(c, "linked"))
        journal = os.path.join(c, "sys", "install", "journal")
        write(journal, earlier_journal(MOVED, [
            ("F", 0, 1, os.path.join(c, "game", "a.txt")),
            ("M", 0, 0, os.path.join(c, "Data", "user-document.txt")),
            ("F", 1, 1, os.path.join(c, "game", "b.txt")),
            ("M", 1, 0, os.path.join(c, "private", "12345678", "secret.dat")),
            ("F", 2, 1, os.path.join(c, "game", "c.txt")),
            ("M", 2, 0, os.path.join(c, "linked", "victim.txt")),
        ]))
        run(packages[0], [f"Already installed as {0x2000AB00:08x}"], "an earlier journal naming the user's files")
        for path, content in user_files.items():
            if read(path) != content:
                failures.append(f"an earlier journal: {path} is gone or changed")
        if os.path.lexists(journal):
            failures.append("an earlier journal: the journal is still on drive C")
        print("an earlier journal naming the user's files: the files "
              f"{'stayed' if not failures else 'did not all stay'}", flush=True)

        # A folder at the earlier journal's name blocks no installation.
        write(os.path.join(journal, "kept.txt"), b"a guest's folder")
        run(packages[1], [f"Installed as {0x2000AB01:08x}"], "a folder at the earlier journal's name")
        if read(os.path.join(e, "journals", "p1.txt")) != b"p1":
            failures.append("a folder at the earlier journal's name: the package did not install")
        shutil.rmtree(journal)

        # An earlier journal of 255 MiB: a million long names on drive C, all read at the start.
        os.makedirs(os.path.join(c, "big"), exist_ok=True)
        folder = os.fsencode(os.path.join(c, "big")) + b"/"
        count = 1 << 20
        length = (255 * MIB - 9) // count - 10 - len(folder)
        with open(journal, "wb") as f:
            f.write(b"ULMJ" + struct.pack("<IB", JOURNAL_ID, STAGING))
            chunk = bytearray()
            for i in range(count):
                path = folder + (b"%07d" % i).ljust(length, b"n")
                chunk += b"F" + struct.pack("<IBI", i, 1, len(path)) + path
                if len(chunk) > 4 * MIB:
                    f.write(chunk)
                    chunk = bytearray()
            f.write(chunk)
        size = os.path.getsize(journal)
        peaks = []
        _, seconds = run(packages[0], [f"Already installed as {0x2000AB00:08x}"], "an earlier journal of 255 MiB",
                         peaks=peaks)
        grown = (peaks[0] - baseline[0]) if peaks and baseline else float("inf")
        print(f"an earlier journal of {size / MIB:.0f} MiB: RetroArch's peak {peaks[0] if peaks else 0:.0f} MiB "
              f"against {baseline[0] if baseline else 0:.0f} MiB without it, the package reached {seconds:.1f} s "
              f"after the start against {baseline_seconds:.1f} s", flush=True)
        if grown > JOURNAL_GROWTH_MIB:
            failures.append(f"an earlier journal of 255 MiB: RetroArch's peak grew by {grown:.0f} MiB")
        if os.path.lexists(journal):
            failures.append("an earlier journal of 255 MiB: the journal is still on drive C")

        # A 7z card of 24 MiB of text packed with PPMd, which takes seconds to unpack.
        with open(args.aif, "rb") as f:
            registration = f.read()
        uid3 = struct.unpack_from("<I", registration, 8)[0]
        tree = os.path.join(base, "tree")
        make_card(tree, registration, uid3)
        words = [bytes(random.Random(n).choices(b"abcdefghijklmnopqrstuvwxyz", k=1 + n % 9)) for n in range(4096)]
        rng = random.Random(1)
        text = b" ".join(rng.choices(words, k=24 * MIB // 5))[:24 * MIB]
        write(os.path.join(tree, "system", "apps", "Game", "levels.dat"), text)
        cards = {name: os.path.join(inputs, f"{name}.7z") for name in ("closed", "killed", "whole")}
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=PPMd", "-mx=5", cards["whole"], "."], cwd=tree,
                       check=True, stdout=subprocess.DEVNULL)
        for name in ("closed", "killed"):
            shutil.copyfile(cards["whole"], cards[name])
        copying = "Copying the game card "
        e_before = listing(e)

        closing = []
        run(cards["closed"], [copying + cards["closed"]], "a card closed while it unpacks", close_after=0.5,
            closing=closing)
        closed_in = closing[0] if closing else float("inf")

        run(cards["killed"], [copying + cards["killed"]], "a card ended with SIGKILL while it unpacks",
            close_after=0.5, close_signal=signal.SIGKILL)
        left = listing(cache) if os.path.isdir(cache) else {}
        run(packages[0], [f"Already installed as {0x2000AB00:08x}"], "the start after the card was cut short")
        after_kill = listing(cache) if os.path.isdir(cache) else {}
        if not left:
            failures.append("a card ended with SIGKILL while it unpacks: nothing of it was unpacked yet")
        if after_kill:
            failures.append("the start after the card was cut short: the cache still holds "
                            + ", ".join(sorted(after_kill)[:5]))
        if listing(e) != e_before:
            failures.append("a card cut short: drive E changed")

        stamps = {}
        run(cards["whole"], [copying + cards["whole"], "Game card installed: Game"], "a whole card", stamps=stamps)
        whole = stamps.get("Game card installed: Game", 0) - stamps.get(copying + cards["whole"], 0)
        print(f"a 7z card of 24 MiB of PPMd: unpacked and copied in {whole:.1f} s; asked to quit 0.5 s in, "
              f"RetroArch ended {closed_in:.2f} s later; ended with SIGKILL, it left {len(left)} entries in the cache, "
              f"{len(after_kill)} after the next start", flush=True)
        if closed_in > max(whole / 2, 1.0) * args.time_scale:
            failures.append(f"a card closed while it unpacks: RetroArch ended {closed_in:.1f} s after it was asked, "
                            f"the whole card takes {whole:.1f} s")
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "journals undid only their own work, and cards cut short left nothing")


if __name__ == "__main__":
    sys.exit(main())
