#!/usr/bin/env python3
"""Runs every document of Debian's icon themes through the vector cost model and librsvg, at the
sizes the corpus test uses, and summarises what the model admits and refuses beside what the
draws cost: the full run behind the corpus test's sample (minutes on four cores, more on a busy machine).

  scripts/icon_corpus_survey.py PROBE OUT.tsv [--jobs N] [--icons DIR]
  scripts/icon_corpus_survey.py --summary OUT.tsv

PROBE is build/tests/icon_corpus/icon_corpus_probe. OUT.tsv holds one line a view: path, width,
height, state (0 unread, 1 admitted, 2 refused), estimated nanoseconds and bytes, measured
nanoseconds (-1 when the draw was stopped past its cap).
"""
import argparse
import os
import subprocess
import sys
import tempfile

THEMES = ["Adwaita", "Papirus", "Papirus-Dark", "Papirus-Light", "ePapirus", "ePapirus-Dark", "breeze",
          "breeze-dark", "Tango"]


def documents(icons):
    found = []
    for theme in THEMES:
        for folder, _, files in os.walk(os.path.join(icons, theme)):
            for name in files:
                path = os.path.join(folder, name)
                if name.endswith(".svg") and os.path.isfile(path) and not os.path.islink(path):
                    found.append(path)
    return sorted(found)


def quantile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def summary(out):
    views = []
    with open(out) as f:
        for line in f:
            path, w, h, state, est, est_bytes, measured = line.rstrip("\n").split("\t")
            views.append((path, int(w), int(h), int(state), float(est), float(est_bytes), float(measured)))
    admitted = [v for v in views if v[3] == 1]
    refused = [v for v in views if v[3] != 1]
    ratios = [v[4] / v[6] for v in admitted if v[6] > 0]
    print(f"{len(set(v[0] for v in views))} documents, {len(views)} views")
    print(f"admitted {len(admitted)}; refused {len(refused)} views of {len(set(v[0] for v in refused))} documents "
          f"({sum(1 for v in refused if v[3] == 0)} unread)")
    quick = [v for v in refused if 0 <= v[6] < 50e6]
    print(f"refused views drawn under 50 ms: {len(quick)} of {len(set(v[0] for v in quick))} documents")
    for v in sorted(quick, key=lambda v: v[6])[:40]:
        print(f"  {v[0]} {v[1]}x{v[2]}: estimate {v[4] / 1e6:.1f} ms, drawn {v[6] / 1e6:.1f} ms")
    slow = [v for v in admitted if v[6] > 100e6]
    print(f"admitted views drawn past 100 ms: {len(slow)}")
    for v in slow[:20]:
        print(f"  {v[0]} {v[1]}x{v[2]}: estimate {v[4] / 1e6:.1f} ms, drawn {v[6] / 1e6:.1f} ms")
    over = [v for v in admitted if v[6] > v[4]]
    print(f"admitted views drawn past their estimate: {len(over)}")
    for v in sorted(over, key=lambda v: v[4] / v[6])[:20]:
        print(f"  {v[0]} {v[1]}x{v[2]}: estimate {v[4] / 1e6:.2f} ms, drawn {v[6] / 1e6:.2f} ms")
    print("estimate / measured over admitted views, quantiles:")
    for q in (0, 0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99, 1):
        print(f"  {q:4}: {quantile(ratios, q):.2f}")
    for w, h in sorted(set((v[1], v[2]) for v in views)):
        at = [v[4] / v[6] for v in admitted if v[1] == w and v[2] == h and v[6] > 0]
        print(f"  at {w}x{h}: median {quantile(at, 0.5):.2f}, 1% {quantile(at, 0.01):.2f}, "
              f"refused {sum(1 for v in refused if v[1] == w and v[2] == h)}")
    measured = [v[6] for v in refused if v[6] >= 0]
    print(f"refused views' draws: {len(measured)} finished, {len(refused) - len(measured)} stopped at the cap; "
          f"least {min(measured) / 1e6 if measured else float('nan'):.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("probe", nargs="?")
    parser.add_argument("out")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--icons", default="/usr/share/icons")
    parser.add_argument("--summary", action="store_true", help="summarise OUT.tsv without running anything")
    args = parser.parse_args()
    if args.summary:
        summary(args.out)
        return
    docs = documents(args.icons)
    if not docs:
        sys.exit(f"no icon themes under {args.icons}: scripts/install_deps.sh installs them")
    with tempfile.TemporaryDirectory() as scratch:
        runs = []
        for j in range(args.jobs):
            part = os.path.join(scratch, f"list{j}")
            with open(part, "w") as f:
                f.write("\n".join(docs[j::args.jobs]) + "\n")
            runs.append((subprocess.Popen([args.probe, "survey", part], stdout=open(part + ".tsv", "w")), part))
        for run, _ in runs:
            run.wait()
        with open(args.out, "w") as out:
            for _, part in runs:
                out.write(open(part + ".tsv").read())
    summary(args.out)


if __name__ == "__main__":
    main()
