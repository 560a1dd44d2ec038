#!/usr/bin/env python3
"""Frames per second in a real RetroArch 1.14 under Xvfb, on its GL video driver with null audio
and menu and the project's appended settings: the built core on a synthetic device whose program
animates the screen every 16 ms (at internal resolution 1x and 3x), beside a trivial
hardware-rendered core that clears the frame and hands it over (bench_trivial_gl_core). Each core runs twice, for a short and a long
number of frames, so that start-up cancels out: frame calls per second are the extra frames over
the extra time, guest-visible frames per second the extra new frames (from the core's closing
log line) over the same time, and the CPU time per frame the extra CPU time of RetroArch and
everything it ran (user and system, all threads) over the extra frames.

  bench/frontend/retroarch_fps.py --build build

Given several --build folders (the first one the reference), the cores of each run in turn in
every one of --rounds rounds, so that the machine's load falls on all alike, and the medians of
CPU time per frame are given with each build's ratio to the first:

  bench/frontend/retroarch_fps.py --build ../base/build --build build --rounds 5 --scales 1
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "frontend"))
import readme_commands  # noqa: E402  (the Xvfb and RetroArch helpers of the RetroArch tests)

NEW_FRAMES = re.compile(r"(\d+) of (\d+) frame calls showed a new frame")


def make_device(base, build):
    data = os.path.join(base, "system", "ulmaro")
    elfs = os.path.join(base, "elfs")
    os.makedirs(elfs)
    elf = os.path.join(build, "guest", "e32", "device_frontend_animate.exe.elf")
    images = [os.path.join(elfs, name) for name in ("linshell.exe.elf", "qikctl.dll.elf")]
    for image in images:
        shutil.copy(elf, image)
    subprocess.run([sys.executable, os.path.join(ROOT, "tests/guest/exe_run/make_device.py"), "--data", data,
                    "--code", "ulmaro-uiq"] + images, check=True, capture_output=True)
    with open(os.path.join(data, "devices.yml"), "w") as f:
        f.write("ulmaro-uiq:\n  platver: epoc91\n  manufacturer: Ulmaro\n  model: Synthetic UIQ\n")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(base, core, frames, scale):
    """One RetroArch run: its wall time, its CPU time, and the core's new and total frame calls
    (or None)."""
    run_base = tempfile.mkdtemp(dir=base)
    home, runtime = os.path.join(run_base, "home"), os.path.join(run_base, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    cfg = os.path.join(run_base, "system.cfg")
    with open(cfg, "w") as f:
        f.write(f'system_directory = "{os.path.join(base, "system")}"\n')
        f.write('video_driver = "gl"\naudio_driver = "null"\nmenu_driver = "null"\n')
    options = os.path.join(home, ".config", "retroarch", "config", "Ulmaro")
    os.makedirs(options)
    with open(os.path.join(options, "Ulmaro.opt"), "w") as f:
        f.write(f'ulmaro_internal_resolution = "{scale}x"\n')
    content = os.path.join(base, "content.sis")
    xvfb, display = readme_commands.start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=home)
        cmd = ["dbus-run-session", "--", "retroarch", "-L", core, content,
               f"--appendconfig={cfg}|{os.path.join(ROOT, 'scripts', 'retroarch-append.cfg')}",
               f"--max-frames={frames}", "-v"]
        start = time.monotonic()
        cpu_start = children_cpu()
        out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=600).stdout
        cpu = children_cpu() - cpu_start
        wall = time.monotonic() - start
    finally:
        readme_commands.stop(xvfb)
    found = NEW_FRAMES.search(out)
    return wall, cpu, (int(found.group(1)), int(found.group(2))) if found else None


def measure(base, name, core, scale, args):
    """One core's frame calls per second, CPU milliseconds per frame and printed line."""
    short_wall, short_cpu, short_frames = run(base, core, args.short, scale)
    long_wall, long_cpu, long_frames = run(base, core, args.long, scale)
    seconds = long_wall - short_wall
    calls = (args.long - args.short) / seconds
    cpu_ms = 1000.0 * (long_cpu - short_cpu) / (args.long - args.short)
    line = f"{name:24} {calls:7.1f} frame calls/s, {cpu_ms:6.2f} ms CPU per frame"
    if short_frames and long_frames:
        visible = (long_frames[0] - short_frames[0]) / seconds
        line += f", {visible:6.1f} guest-visible frames/s"
    else:
        line += ", every frame new" if "trivial" in name else ", no frame count logged"
    return calls, cpu_ms, line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append")
    parser.add_argument("--short", type=int, default=300)
    parser.add_argument("--long", type=int, default=1500)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--scales", default="1,3", help="internal resolutions of the core, comma-separated")
    parser.add_argument("--no-trivial", action="store_true", help="leave out the trivial core")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in (args.build or [os.path.join(ROOT, "build")])]
    base = tempfile.mkdtemp(prefix="ulmaro-fps-")
    try:
        # The device is made from the first build's program.
        make_device(base, builds[0])
        with open(os.path.join(base, "content.sis"), "wb") as f:
            f.write(b"\0" * 16)
        cores = []
        if not args.no_trivial:
            cores.append(("trivial GL core", os.path.join(builds[0], "bench", "bench_trivial_gl_core.so"), 1))
        for scale in (int(x) for x in args.scales.split(",")):
            for b in builds:
                label = f"ulmaro {scale}x" + (f" [{os.path.basename(os.path.dirname(b))}]" if len(builds) > 1 else "")
                cores.append((label, os.path.join(b, "core", "ulmaro_libretro.so"), scale))
        cpu = {name: [] for name, _, _ in cores}
        for r in range(args.rounds):
            for name, core, scale in cores:
                _, cpu_ms, line = measure(base, name, core, scale, args)
                cpu[name].append(cpu_ms)
                print((f"round {r + 1}: " if args.rounds > 1 else "") + line, flush=True)
        if args.rounds > 1 or len(builds) > 1:
            reference = {}
            for name, _, scale in cores:
                median = statistics.median(cpu[name])
                line = f"{name:24} median {median:6.2f} ms CPU per frame"
                if "trivial" not in name:
                    reference.setdefault(scale, median)
                    line += f", {median / reference[scale]:5.2f}x the first build"
                print(line, flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
