#!/usr/bin/env python3
"""Loads the core into a real RetroArch under Xvfb, runs a few frames and checks its log.

Xvfb picks its own free display (-displayfd), so parallel runs never collide; every
temporary file lives in one folder that is removed at the end.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

CONFIG = """\
video_driver = "gl"
audio_driver = "null"
menu_driver = "null"
video_font_enable = "false"
input_driver = "x"
joypad_driver = "null"
video_vsync = "false"
video_threaded = "false"
config_save_on_exit = "false"
pause_nonactive = "false"
libretro_log_level = "0"
log_verbosity = "true"
system_directory = "{system}"
savefile_directory = "{saves}"
savestate_directory = "{saves}"
core_options_path = "{base}/options.cfg"
"""


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = r.readline().strip()
    if not display:
        proc.kill()
        raise RuntimeError("Xvfb did not report a display")
    return proc, ":" + display


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--expect", action="append", default=[], help="text that must appear in the log, in order")
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="ulmaro-smoke-")
    xvfb = None
    try:
        system = os.path.join(base, "system")
        saves = os.path.join(base, "saves")
        runtime = os.path.join(base, "runtime")
        for d in (system, saves, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        cfg = os.path.join(base, "retroarch.cfg")
        with open(cfg, "w") as f:
            f.write(CONFIG.format(system=system, saves=saves, base=base))
        content = os.path.join(base, "placeholder.sis")
        with open(content, "wb") as f:
            f.write(b"\0" * 16)

        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=base)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = ["dbus-run-session", "--", "retroarch", "-v", "--config", cfg, "-L", args.core,
               f"--max-frames={args.frames}", content]
        try:
            result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            print("RetroArch did not exit within 120 s")
            return 1
        log = result.stdout + result.stderr
        ok = True
        if result.returncode != 0:
            print(f"RetroArch exited with status {result.returncode}")
            ok = False
        pos = 0
        for text in args.expect:
            found = log.find(text, pos)
            if found < 0:
                print(f"missing from the log (after position {pos}): {text!r}")
                ok = False
            else:
                pos = found + len(text)
        if not ok:
            print("---- RetroArch log ----")
            print(log[-20000:])
        return 0 if ok else 1
    finally:
        if xvfb:
            xvfb.send_signal(signal.SIGTERM)
            try:
                xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                xvfb.kill()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
