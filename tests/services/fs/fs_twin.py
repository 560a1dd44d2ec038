#!/usr/bin/env python3
"""The twin of the file server's file requests: runs a script of file operations with Python's
own file objects on a folder and prints one answer per line.

Usage: fs_twin.py FOLDER SCRIPT OUT

Script lines (N and M name open files; POS -1 is the file's current position):
  create N NAME | replace N NAME | open N NAME    -> "0", or -11 (exists) / -1 (missing)
  write N POS HEX                                 -> "0"
  read N POS LEN                                  -> "0 HEX"
  seek N ORIGIN OFFSET (1 start, 2 current, 3 end) -> "0 POSITION"
  size N                                          -> "0 SIZE"
  setsize N SIZE                                  -> "0", or -40 from 1 GB on
  rename N NAME                                   -> "0"
  dup N M                                         -> "0": M shares N's file and position
  close N                                         -> "0": shared handles stay where they are
"""
import argparse
import os

GIGABYTE = 0x40000000


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the folder the script works in")
    parser.add_argument("script", help="the script of file operations")
    parser.add_argument("out", help="where the answers are written, one a line")
    args = parser.parse_args()
    folder, script, out_name = args.folder, args.script, args.out
    files = {}
    names = {}
    answers = []
    with open(script, encoding="utf-8") as src:
        lines = src.read().splitlines()
    for line in lines:
        op, *args = line.split()
        if op in ("create", "replace", "open"):
            n, name = args
            path = os.path.join(folder, name)
            if op == "create" and os.path.exists(path):
                answers.append("-11")
                continue
            if op == "open" and not os.path.exists(path):
                answers.append("-1")
                continue
            files[n] = open(path, "r+b" if op == "open" else "w+b")
            names[id(files[n])] = path
            answers.append("0")
        elif op == "write":
            f = files[args[0]]
            if int(args[1]) >= 0:
                f.seek(int(args[1]))
            f.write(bytes.fromhex(args[2] if len(args) > 2 else ""))
            answers.append("0")
        elif op == "read":
            f = files[args[0]]
            if int(args[1]) >= 0:
                f.seek(int(args[1]))
            answers.append("0 " + f.read(int(args[2])).hex())
        elif op == "seek":
            f = files[args[0]]
            f.seek(int(args[2]), int(args[1]) - 1)
            answers.append("0 %d" % f.tell())
        elif op == "size":
            files[args[0]].flush()
            answers.append("0 %d" % os.fstat(files[args[0]].fileno()).st_size)
        elif op == "setsize":
            size = int(args[1])
            if size >= GIGABYTE:
                answers.append("-40")
                continue
            f = files[args[0]]
            f.flush()
            position = f.tell()
            f.truncate(size)
            f.seek(min(position, size))
            answers.append("0")
        elif op == "rename":
            f = files[args[0]]
            f.flush()
            target = os.path.join(folder, args[1])
            os.rename(names[id(f)], target)
            names[id(f)] = target
            answers.append("0")
        elif op == "dup":
            files[args[1]] = files[args[0]]
            answers.append("0")
        elif op == "close":
            f = files.pop(args[0])
            if any(other is f for other in files.values()):
                f.flush()
            else:
                f.close()
            answers.append("0")
        else:
            raise SystemExit("unknown operation " + op)
    for f in files.values():
        f.close()
    with open(out_name, "w", encoding="utf-8") as out:
        out.write("\n".join(answers) + "\n")


if __name__ == "__main__":
    main()
