#!/usr/bin/env python3
"""Runs a guest program on our runner and under qemu-arm and requires the same
standard output, standard error and exit status from both. A backend's
deviations file names what its documented departures from the architecture
change: "<program> <line label pattern> <field> <reason>". A field "all"
leaves the matching output lines out of the comparison; any other names a
"field=value" of the line (one exception flag of a VFP line, say) that is left
out while the rest of the line is compared."""
import argparse
import fnmatch
import os
import subprocess
import sys


def deviations_for(path, program):
    """(label pattern, field) pairs that apply to this program."""
    stem = os.path.basename(program).rsplit(".", 1)[0]
    found = []
    with open(path) as f:
        for line in f:
            fields = line.split(None, 3)
            if len(fields) >= 3 and not fields[0].startswith("#"):
                if stem == fields[0] or stem.rsplit("_", 1)[0] == fields[0]:
                    found.append((fields[1], fields[2]))
    return found


def masked(output, deviations):
    kept = []
    for line in output.split(b"\n"):
        words = line.decode(errors="replace").split(" ")
        fields = {field for pattern, field in deviations if fnmatch.fnmatchcase(words[0], pattern)}
        if "all" in fields:
            continue
        kept.append(" ".join(w for w in words if w.split("=", 1)[0] not in fields).encode())
    return b"\n".join(kept)


def run(command):
    try:
        return subprocess.run(command, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--cpu", required=True)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--runner-arg", action="append", default=[], help="extra option for the runner")
    parser.add_argument("--deviations")
    parser.add_argument("program")
    args = parser.parse_args()
    reference = run([args.qemu, "-cpu", "arm1136", args.program])
    ours = run([args.runner, "--cpu", args.cpu, *args.runner_arg, args.program])
    if reference is None or ours is None:
        print("timed out:", "qemu-arm" if reference is None else args.runner)
        return 1
    deviations = deviations_for(args.deviations, args.program) if args.deviations else []
    ok = True
    for name in ("stdout", "stderr"):
        want, got = getattr(reference, name), getattr(ours, name)
        if name == "stdout" and deviations:
            want, got = masked(want, deviations), masked(got, deviations)
        if want != got:
            print(f"{name} differs\n--- qemu-arm\n{want.decode(errors='replace')}--- {args.cpu}\n"
                  f"{got.decode(errors='replace')}")
            ok = False
    if reference.returncode != ours.returncode:
        print(f"exit status {ours.returncode}, qemu-arm {reference.returncode}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
