#!/usr/bin/env python3
"""Packages a user loads in a real RetroArch under Xvfb that ask more of the installer than a
drive or the registry holds: each must be refused with its message, or install, within a bound of
memory, time and disk. Each is made here with the package generator, cheaply: a package whose
file claims to inflate to 4 GiB, one that shows a text of 256 MiB at installation, one of 64
nested packages whose innermost has a name of 24 MiB, one whose every level extracts eight copies
of the next (eight levels: millions of installations unbounded), one of 100,000 files in one
folder, and one of 1.9 GiB closed while it installs, which must end without leaving its file.
A package that fans out past the bound is refused whole.

Usage: package_refusals_retroarch.py --core CORE --elf PROGRAM.exe.elf
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from content_refusals_retroarch import MAX_DATA_GROWTH, MAX_RSS_MB, make_device, used_bytes
from firmware_retroarch import expect_in_order, run_retroarch
from readme_commands import outcome, start_xvfb, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_SIS = os.path.join(ROOT, "tests", "loader", "make_sis.py")
# What the issue asks of a folder of 100,000 files.
MANY_FILES_SECONDS = 60


def build(folder, name, controller):
    """The package of the controller, and the generator's tree of it."""
    description = os.path.join(folder, name + ".description.json")
    out = os.path.join(folder, name)
    with open(description, "w", encoding="utf-8") as f:
        json.dump({"controller": controller}, f)
    subprocess.run([sys.executable, MAKE_SIS, "build", description, out], check=True)
    os.remove(description)
    with open(out + ".json") as f:
        tree = json.load(f)
    os.remove(out + ".json")
    return out, tree


def controller(uid, name, files=(), controllers=()):
    return {"uid": uid, "vendor": "Ulmaro", "names": [name],
            "install": {"files": list(files), "controllers": list(controllers)}}


def make_packages(folder):
    packages = {}
    # A file that claims to inflate to 4 GiB.
    path, tree = build(folder, "huge.sisx", controller(0x20009001, "Huge", [
        {"target": "!:\\data\\huge.bin", "data": {"text": "small"}}]))
    with open(path, "r+b") as f:
        f.seek(tree["data"][0][0]["offset"] - 8)
        f.write((4 << 30).to_bytes(8, "little"))
    packages["huge"] = path
    # A text of 256 MiB shown at installation.
    packages["text"], _ = build(folder, "text.sisx", controller(0x20009002, "Licence", [
        {"target": "", "data": {"zeros": 256 << 20}, "operation": 4},
        {"target": "!:\\data\\after.txt", "data": {"text": "after"}}]))
    # 64 nested packages, the innermost named with 12 Mi characters (24 MiB).
    nested = controller(0x20009100 + 63, "n" * (12 << 20), [{"target": "!:\\data\\in.txt", "data": {"text": "i"}}])
    for level in range(62, -1, -1):
        nested = controller(0x20009100 + level, f"Level {level}", controllers=[nested])
    packages["nested"], _ = build(folder, "nested.sisx", nested)
    # Eight levels, each extracting eight copies of the next from one data entry.
    level_path, _ = build(folder, "level8.sisx", controller(0x20009208, "Level 8", [
        {"target": "!:\\data\\leaf.txt", "data": {"text": "leaf"}}]))
    for level in range(7, 0, -1):
        with open(level_path, "rb") as f:
            inner = f.read().hex()
        copies = [{"target": f"!:\\data\\l{level}_0.sisx", "data": {"hex": inner}}]
        copies += [{"target": f"!:\\data\\l{level}_{i}.sisx", "data_index": 0} for i in range(1, 8)]
        level_path, _ = build(folder, f"level{level}.sisx", controller(0x20009200 + level, f"Level {level}", copies))
    packages["fanout"] = level_path
    # 100,000 files into one folder, all one (empty) data entry.
    files = [{"target": "!:\\data\\many\\f0.txt", "data": {"text": ""}}]
    files += [{"target": f"!:\\data\\many\\f{i}.txt", "data_index": 0} for i in range(1, 100_000)]
    packages["many"], _ = build(folder, "many.sisx", controller(0x20009301, "Many", files))
    # 1.9 GiB of zeros: installing it takes seconds.
    packages["long"], _ = build(folder, "long.sisx", controller(0x20009401, "Long", [
        {"target": "!:\\data\\long.bin", "data": {"zeros": 1900 << 20}}]))
    return packages


def files_of(folder):
    """The paths of the files below the folder."""
    return sorted(os.path.join(parent, name) for parent, _, names in os.walk(folder) for name in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="how many times slower the core runs than a plain build (a sanitized one runs "
                        "several times slower, and the bound is on the work an install does, not on the build)")
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="ulmaro-packages-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        make_device(ROOT, data, args.elf)
        inputs = os.path.join(base, "content")
        os.makedirs(inputs)
        packages = make_packages(inputs)
        drive_e = os.path.join(data, "drives", "e")

        def start(name):
            return f"Could not start {packages[name]}: "

        cases = [
            ("huge", [start("huge") + f"not enough space to install {packages['huge']}"]),
            ("text", ["is longer than 32768 bytes; it is shown up to there", "Installed as 20009002"]),
            ("nested", [start("nested") + f"{packages['nested']} describes its packages at more length than the "
                        "package registry holds"]),
            # The 65th package is refused, and with it the whole installation.
            ("fanout", ["An installation installs at most 64 packages, not installing",
                        start("fanout") + f"{packages['fanout']} would install more than the 64 packages"]),
            ("many", ["Installed as 20009301"]),
            # Closed as soon as it starts installing.
            ("long", [f"Installing {packages['long']}"]),
        ]
        for name, expected in cases:
            before = used_bytes(data)
            on_e = files_of(drive_e)
            began = time.monotonic()
            code, log = run_retroarch(args.core, base, packages[name], display, until=expected)
            seconds = time.monotonic() - began
            found = expect_in_order(log, expected)
            if code is None:
                found.append("RetroArch did not end within 120 s")
            peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
            if peak_mb > MAX_RSS_MB:
                found.append(f"resident memory reached {peak_mb:.0f} MiB, more than {MAX_RSS_MB} MiB")
            growth = used_bytes(data) - before
            # The 100,000 files are empty, but their registry entry and controller file are not.
            allowed = MAX_DATA_GROWTH + (32 << 20 if name == "many" else 0)
            if growth > allowed:
                found.append(f"the data folder grew by {growth >> 20} MiB")
            if name == "many":
                folder = os.path.join(drive_e, "data", "many")
                count = len(os.listdir(folder)) if os.path.isdir(folder) else 0
                if count != 100_000:
                    found.append(f"{count} of the 100000 files were installed")
                allowed_seconds = MANY_FILES_SECONDS * args.time_scale
                if seconds > allowed_seconds:
                    found.append(f"installing took {seconds:.0f} s, more than {allowed_seconds:.0f} s")
                shutil.rmtree(folder, ignore_errors=True)
            if name == "long" and files_of(drive_e) != on_e:
                found.append("the file being installed when RetroArch closed stayed on drive E")
            if name == "fanout" and files_of(drive_e) != on_e:
                found.append("the refused installation left files on drive E")
            print(f"{name}: {seconds:.1f} s, data folder {growth / (1 << 20):+.1f} MiB, "
                  f"peak resident memory of the runs so far {peak_mb:.0f} MiB", flush=True)
            if found:
                failures += [f"{name}: {line}" for line in found]
                failures.append(f"---- RetroArch's output for {name} ----\n" + log[-8000:])
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "every package was refused with its message, or installed, within its bounds")


if __name__ == "__main__":
    sys.exit(main())
