#!/usr/bin/env python3
"""Runs a command with a folder of many empty files and a sparse file made for it in a temporary
folder, their paths put in place of @TREE@ and @SPARSE@ in its arguments, and removes both
afterwards; exits with the command's status. The files are spread over folders of 1,000 each, as
an application's data lies; the sparse file holds nothing on the host.

Usage: with_placed_tree.py --files N [--sparse-gib G] -- COMMAND...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--sparse-gib", type=int, default=0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    base = tempfile.mkdtemp(prefix="ulmaro-placed-tree-")
    try:
        tree = os.path.join(base, "tree")
        for i in range(args.files):
            folder = os.path.join(tree, f"d{i // 1000}")
            if i % 1000 == 0:
                os.makedirs(folder)
            open(os.path.join(folder, f"f{i % 1000}"), "wb").close()
        sparse = os.path.join(base, "sparse.bin")
        with open(sparse, "wb") as f:
            f.truncate(args.sparse_gib << 30)
        command = [arg.replace("@TREE@", tree).replace("@SPARSE@", sparse) for arg in command]
        return subprocess.run(command).returncode
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
