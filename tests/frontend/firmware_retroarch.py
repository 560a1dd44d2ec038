#!/usr/bin/env python3
"""A first start in a real RetroArch under Xvfb: synthetic firmware (a ROM image with its RPKG
archive) in the data folder's "firmware/" is installed as a device by the first retro_init, and
the content, a shortcut naming a UID, is followed to a launch by that UID. A second start finds
the device installed and reads nothing from the firmware folder. A first start from a data
folder holding only firmware installs a package for drive C at once, as any later start does.
A firmware folder holding two phones' variant lists installs both devices and says so.

Usage: firmware_retroarch.py --core CORE --firmware SYNTHETIC_FIRMWARE_DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Xvfb on a display it picks itself, and ending it, as the README test does.
from readme_commands import outcome, start_xvfb, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_SIS = os.path.join(ROOT, "tests", "loader", "make_sis.py")


def peak_resident_mb(pid):
    """The largest peak resident memory (VmHWM) of the process and its descendants, in MiB."""
    peak, todo = 0, [pid]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) / 1024)
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                todo.extend(int(child) for child in f.read().split())
        except (OSError, ValueError):
            pass
    return peak


def run_retroarch(core, base, content, display, until, peaks=None, close_after=0.0, closing=None, stamps=None,
                  close_signal=signal.SIGTERM):
    """Runs RetroArch on the content until the last of `until`, texts expected in that order, is
    printed, then (`close_after` seconds later) asks it to quit; returns its exit code (None when
    it did not end within 120 s) and its output. A fixed number of frames would not do: the core's
    emulator runs on its own thread, so how far it gets in a number of frames depends on the
    machine's load. With a list `peaks`, the peak resident memory of RetroArch up to the last
    text, once it came, is appended to it; with a list `closing`, the seconds from asking it to
    quit to its end; with a dict `stamps`, the time (time.monotonic) each text of `until` came.
    `close_signal` is how it is asked to quit (SIGKILL ends it as a crash would)."""
    config = os.path.join(base, "retroarch.cfg")
    with open(config, "w") as f:
        f.write(f'system_directory = "{os.path.join(base, "system")}"\n'
                'video_driver = "gl"\naudio_driver = "null"\nmenu_driver = "null"\n'
                'video_font_enable = "false"\nconfig_save_on_exit = "false"\n'
                'libretro_log_level = "0"\nlog_verbosity = "true"\n')
    runtime = os.path.join(base, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=os.path.join(base, "home"))
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    cmd = ["dbus-run-session", "--", "retroarch", "-v", "-c", config, "-L", core, content]
    # Content paths (and so the log) may hold bytes that are not UTF-8.
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", start_new_session=True)
    lines = []
    asked_at = [None]

    def close():
        if peaks is not None:
            peaks.append(peak_resident_mb(proc.pid))
        asked_at[0] = time.monotonic()
        try:
            os.killpg(proc.pid, close_signal)
        except ProcessLookupError:
            pass

    def read():
        waiting = list(until)
        asked = False
        for line in proc.stdout:
            lines.append(line)
            while waiting and waiting[0] in line:
                if stamps is not None:
                    stamps[waiting[0]] = time.monotonic()
                waiting.pop(0)
            if not waiting and not asked:
                asked = True
                # Reading on meanwhile: a full pipe would hold RetroArch up.
                timer = threading.Timer(close_after, close)
                timer.start()

    reader = threading.Thread(target=read)
    reader.start()
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        reader.join()
        return None, "".join(lines)
    reader.join()
    if closing is not None and asked_at[0] is not None:
        closing.append(time.monotonic() - asked_at[0])
    return proc.returncode, "".join(lines)


def expect_in_order(log, texts):
    failures = []
    pos = 0
    for text in texts:
        found = log.find(text, pos)
        if found < 0:
            failures.append(f"missing from the output (after position {pos}): {text!r}")
        else:
            pos = found + len(text)
    return failures


def fresh_base(prefix):
    """A folder for RetroArch whose data folder holds only an empty firmware folder."""
    base = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(os.path.join(base, "home"))
    firmware = os.path.join(base, "system", "ulmaro", "firmware")
    os.makedirs(firmware)
    return base, firmware


def first_start_with_a_package(args, display):
    """The start that installs the device installs a package for drive C at once."""
    base, firmware = fresh_base("ulmaro-firmware-package-ra-")
    try:
        shutil.copy(os.path.join(args.firmware, "eka2.rom"), os.path.join(firmware, "SYM.ROM"))
        shutil.copy(os.path.join(args.firmware, "v2.rpkg"), os.path.join(firmware, "z.rpkg"))
        description = os.path.join(base, "first.json")
        with open(description, "w") as f:
            json.dump({"controller": {"uid": 0x20009501, "vendor": "Ulmaro", "names": ["First"], "install": {
                "files": [{"target": "c:\\data\\first.txt", "data": {"text": "on drive C"}}]}}}, f)
        package = os.path.join(base, "first.sisx")
        subprocess.run([sys.executable, MAKE_SIS, "build", description, package], check=True)
        expected = ["Device installed", "Devices installed: 1", f"Installing {package}", "Installed as 20009501"]
        code, log = run_retroarch(args.core, base, package, display, until=expected)
        failures = expect_in_order(log, expected)
        if code is None:
            failures.append("the first start with a package did not end within 120 s")
        placed = os.path.join(base, "system", "ulmaro", "drives", "c", "data", "first.txt")
        if not os.path.isfile(placed) or open(placed).read() != "on drive C":
            failures.append(f"the package's file is not at {placed}")
        if failures:
            failures.append("---- first start with a package ----\n" + log[-12000:])
        return failures
    finally:
        shutil.rmtree(base, ignore_errors=True)


def two_phones_variant_lists(args, display):
    """Two phones' variant lists in the firmware folder become two devices, and the user is told."""
    base, firmware = fresh_base("ulmaro-firmware-two-ra-")
    try:
        for name in ("two.vpl", "other.vpl", "core.fpsx", "rofs.fpsx", "rofs_other.fpsx"):
            shutil.copy(os.path.join(args.firmware, name), os.path.join(firmware, name))
        content = os.path.join(base, "start.ulmaro")
        with open(content, "w") as f:
            f.write("name: a guest program\nuid: 0x2000ABCD\n")
        expected = ["Installing device from " + os.path.join(firmware, "other.vpl"),
                    "Installing device from " + os.path.join(firmware, "two.vpl"),
                    f"Installed devices from other.vpl, two.vpl in {firmware}", "Devices installed: 2"]
        code, log = run_retroarch(args.core, base, content, display, until=expected)
        failures = expect_in_order(log, expected)
        if code is None:
            failures.append("the start with two variant lists did not end within 120 s")
        if failures:
            failures.append("---- start with two variant lists ----\n" + log[-12000:])
        return failures
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--firmware", required=True)
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="ulmaro-firmware-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        firmware = os.path.join(base, "system", "ulmaro", "firmware")
        os.makedirs(firmware)
        shutil.copy(os.path.join(args.firmware, "eka2.rom"), os.path.join(firmware, "SYM.ROM"))
        shutil.copy(os.path.join(args.firmware, "v2.rpkg"), os.path.join(firmware, "z.rpkg"))
        content = os.path.join(base, "start.ulmaro")
        with open(content, "w") as f:
            f.write("name: a guest program\nuid: 0x2000ABCD\n")

        expected = [
            "Installing device from " + os.path.join(firmware, "SYM.ROM"),
            "Device installed",
            "Devices installed: 1",
            # The shortcut is followed to the application list server, which has no such
            # application on this firmware.
            "no application is registered with UID 2000abcd",
        ]
        code, log = run_retroarch(args.core, base, content, display, until=expected)
        if code is None:
            failures.append("the first start did not end within 120 s")
        failures += expect_in_order(log, expected)
        if not os.path.exists(os.path.join(base, "system", "ulmaro", "devices.yml")):
            failures.append("no device registry was written")
        first_log = log

        code, log = run_retroarch(args.core, base, content, display, until=["Devices installed: 1"])
        if code is None:
            failures.append("the second start did not end within 120 s")
        failures += expect_in_order(log, ["Devices installed: 1"])
        if "Installing device from" in log:
            failures.append("the second start installed the firmware again")
        if failures:
            failures.append("---- first start ----\n" + first_log[-12000:])
            failures.append("---- second start ----\n" + log[-12000:])

        failures += first_start_with_a_package(args, display)
        failures += two_phones_variant_lists(args, display)
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "firmware installed at the first start and the shortcut followed")


if __name__ == "__main__":
    sys.exit(main())
