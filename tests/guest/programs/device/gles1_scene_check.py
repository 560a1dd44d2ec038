#!/usr/bin/env python3
"""Runs the gles1_scene program under ulmaro-exe-run --screenshot through check_output.py (its
output and exit status), runs its host twin on Mesa's own OpenGL ES 1.1, and compares the
window's rectangle of the screenshot with the twin's picture: every channel of every pixel
within --tolerance (in 1/255)."""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from check_screenshot import read_png  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--twin", required=True, help="the host twin, which writes its RGBA rows to a file")
    parser.add_argument("--png", required=True, help="the screenshot file the command writes")
    parser.add_argument("--window", nargs=4, type=int, required=True, metavar=("X", "Y", "WIDTH", "HEIGHT"),
                        help="the window's rectangle on the screen")
    parser.add_argument("--tolerance", type=int, default=4)
    parser.add_argument("check_output", nargs=argparse.REMAINDER,
                        help="check_output.py arguments: --expected FILE ... -- COMMAND")
    args = parser.parse_args()
    x0, y0, width, height = args.window
    with tempfile.TemporaryDirectory() as folder:
        raw = os.path.join(folder, "twin.rgba")
        # The twin is the reference, not our code: in a sanitized build it is instrumented too,
        # and Mesa's driver, unloaded before the leak check, leaves allocations that no
        # suppression can name.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        twin = subprocess.run([args.twin, raw], capture_output=True, text=True, env=env)
        if twin.returncode != 0:
            print(f"the twin failed ({twin.returncode}): {twin.stdout}{twin.stderr}")
            return 1
        with open(raw, "rb") as f:
            reference = f.read()
    if len(reference) != width * height * 4:
        print(f"the twin wrote {len(reference)} bytes, not {width} x {height} pixels")
        return 1
    if os.path.exists(args.png):
        os.remove(args.png)
    rest = args.check_output[1:] if args.check_output[:1] == ["--"] else args.check_output
    if subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "check_output.py")] + rest).returncode != 0:
        return 1
    shot_width, shot_height, channels, rows = read_png(args.png)
    if x0 + width > shot_width or y0 + height > shot_height:
        print(f"the window lies outside the {shot_width} x {shot_height} screenshot")
        return 1
    worst = (0, 0, 0)
    off = 0
    for y in range(height):
        row = rows[y0 + y]
        for x in range(width):
            got = row[(x0 + x) * channels:(x0 + x) * channels + 3]
            want = reference[(y * width + x) * 4:(y * width + x) * 4 + 3]
            diff = max(abs(a - b) for a, b in zip(got, want))
            if diff > args.tolerance:
                off += 1
            if diff > worst[0]:
                worst = (diff, x, y)
    if off:
        diff, x, y = worst
        got = rows[y0 + y][(x0 + x) * channels:(x0 + x) * channels + 3]
        want = reference[(y * width + x) * 4:(y * width + x) * 4 + 3]
        print(f"{off} pixels differ by more than {args.tolerance}; the worst, window pixel ({x}, {y}), is "
              f"{got.hex()} where Mesa's has {want.hex()}")
        return 1
    print(f"the window matches Mesa's picture within {args.tolerance} (worst {worst[0]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
