#!/usr/bin/env python3
"""Runs a guest program on our runner and under qemu-arm and requires the same
standard output, standard error and exit status from both."""
import argparse
import subprocess
import sys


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
    parser.add_argument("program")
    args = parser.parse_args()
    reference = run([args.qemu, "-cpu", "arm1136", args.program])
    ours = run([args.runner, "--cpu", args.cpu, args.program])
    if reference is None or ours is None:
        print("timed out:", "qemu-arm" if reference is None else args.runner)
        return 1
    ok = True
    for name in ("stdout", "stderr"):
        want, got = getattr(reference, name), getattr(ours, name)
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
