#!/usr/bin/env python3
"""Runs a guest program on our runner and under qemu-arm and requires the same
standard output, standard error and exit status from both. A backend's
deviations file names output lines that its documented departures from the
architecture change ("<program> <line label> <reason>"); those lines are left
out of the comparison for that program, every other line must agree."""
import argparse
import os
import subprocess
import sys


def deviation_labels(path, program):
    """The labels of output lines excluded for this program."""
    stem = os.path.basename(program).rsplit(".", 1)[0]
    labels = set()
    with open(path) as f:
        for line in f:
            fields = line.split(None, 2)
            if len(fields) >= 2 and not fields[0].startswith("#"):
                if stem == fields[0] or stem.rsplit("_", 1)[0] == fields[0]:
                    labels.add(fields[1])
    return labels


def without(output, labels):
    lines = output.split(b"\n")
    return b"\n".join(l for l in lines if l.split(b" ", 1)[0].decode(errors="replace") not in labels)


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
    labels = deviation_labels(args.deviations, args.program) if args.deviations else set()
    ok = True
    for name in ("stdout", "stderr"):
        want, got = getattr(reference, name), getattr(ours, name)
        if name == "stdout" and labels:
            want, got = without(want, labels), without(got, labels)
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
