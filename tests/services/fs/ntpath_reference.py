#!/usr/bin/env python3
"""Reference for the file server's dot resolution, built on Python's ntpath.

Reads one path per line (UTF-8) from the file named first and writes, for each, a line
"CLIMBS<TAB>NORMALISED" to the file named second: NORMALISED is ntpath.normpath of the path,
and CLIMBS is 1 when a ".." of the path climbs above its drive's root. ntpath silently drops
such a "..", so the climb is read off ntpath too: below enough extra folders the path keeps
all of them only when it never climbs above its root.
"""
import argparse
import ntpath

EXTRA = ["zz%d" % i for i in range(64)]


def climbs(path):
    drive, rest = ntpath.splitdrive(path)
    deeper = drive + "\\" + "\\".join(EXTRA)
    return not (ntpath.normpath(deeper + "\\" + rest) + "\\").startswith(deeper + "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", help="the paths, one a line")
    parser.add_argument("out", help="where the CLIMBS<TAB>NORMALISED lines are written")
    args = parser.parse_args()
    with open(args.paths, encoding="utf-8") as src, open(args.out, "w", encoding="utf-8") as out:
        for line in src.read().splitlines():
            out.write("%d\t%s\n" % (climbs(line), ntpath.normpath(line)))


if __name__ == "__main__":
    main()
