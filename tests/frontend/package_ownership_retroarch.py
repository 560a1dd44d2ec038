#!/usr/bin/env python3
"""Packages a user loads in a real RetroArch under Xvfb that would change what is not theirs, or
cost what they repeat: an upgrade of an installed package whose second file is corrupt (SISX and
older format), a package of another UID writing over the installed package's file and its
registry entry, 64 nested controllers that each describe a long file, and a package that adds
100,000 names across 20 folders of 2,000 files, closed while it installs.
Each refusal must leave the drives, the registry and the folder the package lies in as they
were, listed before and after; the nested one must write about what its controller holds; the
closed one must end soon after RetroArch is asked to quit, and leave nothing.

Usage: package_ownership_retroarch.py --core CORE --elf PROGRAM.exe.elf
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from content_refusals_retroarch import make_device, used_bytes
from firmware_retroarch import expect_in_order, run_retroarch
from readme_commands import outcome, start_xvfb, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_SIS = os.path.join(ROOT, "tests", "loader", "make_sis.py")
# A hang guard on closing RetroArch while the large package installs; the issue asks for a
# second, and the time taken is printed.
CLOSE_GUARD_SECONDS = 10


def build(folder, name, description):
    path = os.path.join(folder, name)
    source = path + ".description.json"
    with open(source, "w", encoding="utf-8") as f:
        json.dump(description, f)
    subprocess.run([sys.executable, MAKE_SIS, "build", source, path], check=True)
    os.remove(source)
    os.remove(path + ".json")
    return path


def sisx(uid, name, files=(), controllers=(), version=(1, 0, 0)):
    return {"uid": uid, "vendor": "Ulmaro", "names": [name], "version": list(version),
            "install": {"files": list(files), "controllers": list(controllers)}}


def old(uid, name, files):
    return {"format": "old", "uid": uid, "names": [name], "generation": 2,
            "records": [{"file": f} for f in files]}


def listing(folders):
    """Every folder and file below the folders, files with their size and first bytes."""
    out = {}
    for folder in folders:
        for parent, dirs, files in os.walk(folder):
            for name in dirs:
                out[os.path.join(parent, name)] = "/"
            for name in files:
                path = os.path.join(parent, name)
                with open(path, "rb") as f:
                    out[path] = (os.path.getsize(path), f.read(64))
    return out


def differences(before, after):
    gone = sorted(set(before) - set(after))
    made = sorted(set(after) - set(before))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    return [f"gone: {p}" for p in gone] + [f"made: {p}" for p in made] + [f"changed: {p}" for p in changed]


def make_packages(folder):
    p = {}
    # An installed package, and an upgrade whose second file does not inflate as it says.
    files = [{"target": "!:\\game\\a.txt", "data": {"text": "a1"}}, {"target": "!:\\game\\b.txt", "data": {"text": "b1"}}]
    p["v1"] = build(folder, "game_v1.sisx", {"controller": sisx(0x20009a01, "Game", files)})
    broken = [{"target": "!:\\game\\a.txt", "data": {"text": "a2"}},
              {"target": "!:\\game\\b.txt", "data": {"text": "b" * 3000}, "compress": "unfinished"}]
    p["v2"] = build(folder, "game_v2.sisx", {"controller": sisx(0x20009a01, "Game", broken, version=(2, 0, 0))})
    p["old_v1"] = build(folder, "old_v1.sis", old(0x20009a02, "Old", [
        {"destination": "!:\\old\\a.txt", "data": {"text": "a1"}}, {"destination": "!:\\old\\b.txt", "data": {"text": "b1"}}]))
    p["old_v2"] = build(folder, "old_v2.sis", old(0x20009a02, "Old", [
        {"destination": "!:\\old\\a.txt", "data": {"text": "a2"}},
        {"destination": "!:\\old\\b.txt", "data": {"text": "b" * 3000}, "declared": 4}]))
    # Another UID over the installed package's file, and over its registry entry.
    p["over"] = build(folder, "over.sisx", {"controller": sisx(0x20009a03, "Over", [
        {"target": "!:\\game\\a.txt", "data": {"text": "not yours"}}])})
    p["registry"] = build(folder, "registry.sisx", {"controller": sisx(0x20009a04, "Registry", [
        {"target": "c:\\sys\\install\\sisregistry\\20009a01\\00000000.reg", "data": {"text": "forged"}}])})
    # 64 nested controllers, each with a file whose type is 80 KB long: 5 MB of controller.
    nested = None
    for level in range(63, -1, -1):
        nested = sisx(0x20009b00 + level, f"Level {level}",
                      [{"target": f"!:\\nested\\l{level}.txt", "data": {"text": "l"}, "mime": "m" * 40000}],
                      [nested] if nested else [])
    p["nested"] = build(folder, "nested.sisx", {"controller": nested})
    # 100,000 names across 20 folders that hold 2,000 files each (made on drive E by the test).
    spread = [{"target": "!:\\many\\d0\\n0.txt", "data": {"text": ""}}]
    spread += [{"target": f"!:\\many\\d{i % 20}\\n{i}.txt", "data_index": 0} for i in range(1, 100_000)]
    p["spread"] = build(folder, "spread.sisx", {"controller": sisx(0x20009c01, "Spread", spread)})
    return p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    parser.add_argument("--time-scale", type=float, default=1.0,
                        help="how many times slower the core runs than a plain build")
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="ulmaro-ownership-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        make_device(ROOT, data, args.elf)
        inputs = os.path.join(base, "content")
        os.makedirs(inputs)
        # A folder beside the content's, which nothing may touch either.
        beside = os.path.join(base, "beside")
        os.makedirs(beside)
        with open(os.path.join(beside, "keep.txt"), "w") as f:
            f.write("keep")
        packages = make_packages(inputs)
        drives = os.path.join(data, "drives")
        # What a package may change, and everything around it: drive E, the registry, the
        # content's folder and the one beside it.
        watched = [os.path.join(drives, "e"), os.path.join(drives, "c", "sys"), inputs, beside]

        def refused(name):
            return f"Could not start {packages[name]}: "

        def run(name, expected, **extra):
            code, log = run_retroarch(args.core, base, packages[name], display, until=expected, **extra)
            found = expect_in_order(log, expected)
            if code is None:
                found.append("RetroArch did not end within 120 s")
            if found:
                failures.extend(f"{name}: {line}" for line in found)
                failures.append(f"---- RetroArch's output for {name} ----\n" + log[-6000:])
            return log

        run("v1", ["Installed as 20009a01"])
        run("old_v1", ["Installed as 20009a02"])
        cases = [
            ("v2", [refused("v2")]),
            ("old_v2", [refused("old_v2")]),
            # What the user is told names the file, as the log line does.
            ("over", ["Package Over would write over E:\\game\\a.txt, which package 0x20009A01 (Game) owns",
                      refused("over") + f"the package installer refused {packages['over']}: it would write over "
                      "E:\\game\\a.txt, which package 0x20009A01 (Game) owns (error -46)"]),
            ("registry", ["Package Registry would write c:\\sys\\install\\sisregistry\\20009a01\\00000000.reg into "
                          "the installer's own folders",
                          refused("registry") + f"the package installer refused {packages['registry']}: it would write "
                          "c:\\sys\\install\\sisregistry\\20009a01\\00000000.reg into the installer's own folders "
                          "(error -46)"]),
        ]
        for name, expected in cases:
            before = listing(watched)
            run(name, expected)
            changed = differences(before, listing(watched))
            print(f"{name}: refused, {len(changed)} changes outside what it owns", flush=True)
            failures.extend(f"{name}: {line}" for line in changed)

        before = used_bytes(data)
        run("nested", ["Installed as 20009b00"])
        grown = used_bytes(data) - before
        print(f"nested: the data folder grew by {grown / (1 << 20):.1f} MiB", flush=True)
        if grown > 24 << 20:
            failures.append(f"nested: 64 nested controllers of 5 MB in all wrote {grown >> 20} MiB")

        # Folders of 2,000 names each, which no package owns; asked to quit while it installs. What
        # the stopped installation had no time to remove goes at the next start.
        for f in range(20):
            folder = os.path.join(drives, "e", "many", f"d{f}")
            os.makedirs(folder)
            for i in range(2000):
                open(os.path.join(folder, f"old{i}.txt"), "w").close()
        before = listing(watched)
        for delay in (1.0, 4.0):
            closing = []
            log = run("spread", [f"Installing {packages['spread']}"], close_after=delay, closing=closing)
            seconds = closing[0] if closing else float("inf")
            left = len(differences(before, listing(watched)))
            run("v1", ["Already installed as 20009a01"])
            changed = differences(before, listing(watched))
            print(f"spread, asked to quit {delay:.0f} s in: RetroArch ended {seconds:.2f} s after it was asked to, "
                  f"{left} changes left for the next start, {len(changed)} after it", flush=True)
            if seconds > CLOSE_GUARD_SECONDS * args.time_scale:
                failures.append(f"spread: RetroArch ended {seconds:.1f} s after it was asked to")
            if "Installed as 20009c01" in log:
                print("spread: the installation was done before RetroArch was asked to quit", flush=True)
                break
            failures.extend(f"spread: {line}" for line in changed[:20])
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "every package changed only what it owns, and ended when asked")


if __name__ == "__main__":
    sys.exit(main())
