#!/usr/bin/env python3
"""Packages a user loads in a real RetroArch under Xvfb onto drives that hold more than a phone's
drive does: a sparse file of 4 GiB on drive C (it holds nothing on the host), a drive E that an
earlier version filled past the 2 GiB it said it had (a sparse file of 2.55 GiB standing for
it), and, when the host has the room, 1.1 GiB really held on drive C. A drive reads full only by
what the host has free, so each package installs. A memory card the user set to 1 MiB refuses a
package of 2 MiB, and the message says which drive, what the package needs and what it has.

Usage: drive_room_retroarch.py --core CORE --elf PROGRAM.exe.elf
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from content_refusals_retroarch import make_device
from firmware_retroarch import expect_in_order, run_retroarch
from readme_commands import outcome, start_xvfb, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_SIS = os.path.join(ROOT, "tests", "loader", "make_sis.py")
# The allocated case takes real disk: it runs only where the host keeps plenty beside it.
HELD_BYTES = 1100 << 20
HELD_NEEDS_FREE = 8 << 30


def package(folder, name, uid, target, data):
    description = os.path.join(folder, name + ".json")
    with open(description, "w") as f:
        json.dump({"controller": {"uid": uid, "vendor": "Ulmaro", "names": [name], "install": {
            "files": [{"target": target, "data": data}]}}}, f)
    path = os.path.join(folder, name + ".sisx")
    subprocess.run([sys.executable, MAKE_SIS, "build", description, path], check=True)
    os.remove(description)
    return path


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="ulmaro-drive-room-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        make_device(ROOT, data, args.elf)
        inputs = os.path.join(base, "content")
        os.makedirs(inputs)
        drive_c = os.path.join(data, "drives", "c")
        drive_e = os.path.join(data, "drives", "e")
        sparse(os.path.join(drive_c, "data", "sparse.bin"), 4 << 30)
        sparse(os.path.join(drive_e, "data", "earlier.bin"), 2550 << 20)

        for_c = package(inputs, "for_c", 0x20009601, "c:\\data\\for_c.txt", {"text": "c" * 12000})
        for_e = package(inputs, "for_e", 0x20009602, "!:\\data\\for_e.txt", {"text": "e" * 12000})
        cases = [("a sparse file on C", for_c, ["Installed as 20009601"], os.path.join(drive_c, "data", "for_c.txt")),
                 ("an over-full E", for_e, ["Installed as 20009602"], os.path.join(drive_e, "data", "for_e.txt"))]
        host = shutil.disk_usage(data)
        held = os.path.join(drive_c, "data", "held.bin")
        if host.free > HELD_NEEDS_FREE:
            with open(held, "wb") as f:
                os.posix_fallocate(f.fileno(), 0, HELD_BYTES)
            again = package(inputs, "again_c", 0x20009603, "c:\\data\\again_c.txt", {"text": "a" * 12000})
            cases.append(("1.1 GiB held on C", again, ["Installed as 20009603"],
                          os.path.join(drive_c, "data", "again_c.txt")))
        else:
            print(f"the host has {host.free >> 30} GiB free: 1.1 GiB held on drive C is not tried", flush=True)

        def attempt(name, content, expected, check):
            code, log = run_retroarch(args.core, base, content, display, until=expected)
            found = expect_in_order(log, expected)
            if code is None:
                found.append("RetroArch did not end within 120 s")
            found += check()
            if found:
                failures.extend(f"{name}: {line}" for line in found)
                failures.append(f"---- RetroArch's output for {name} ----\n" + log[-8000:])

        for name, content, expected, placed in cases:
            attempt(name, content, expected,
                    lambda placed=placed: [] if os.path.isfile(placed) else [f"{placed} was not installed"])
        if os.path.exists(held):
            os.remove(held)

        # A memory card the user set to 1 MiB: a package of 2 MiB for it is refused, and why is said.
        with open(os.path.join(data, "config.yml"), "w") as f:
            f.write("mmc-size-mb: 1\n")
        big = package(inputs, "big_e", 0x20009604, "!:\\data\\big.bin", {"zeros": 2 << 20})
        left = os.path.join(drive_e, "data", "big.bin")
        attempt("a card of 1 MiB", big, [f"Could not start {big}: not enough space to install {big}: it needs ",
                                          " bytes on drive E, which has ", " free (error -26)"],
                lambda: ["the refused package left its file on drive E"] if os.path.exists(left) else [])
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "each package installed on drives that hold more than a phone's, and the card's refusal said why")


if __name__ == "__main__":
    sys.exit(main())
