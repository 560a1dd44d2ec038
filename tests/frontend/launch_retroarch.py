#!/usr/bin/env python3
"""Content started through the application list in a real RetroArch under Xvfb: a synthetic
device (S60 on epoc94) whose ROM holds a kit program and an application registration naming
it, and a shortcut naming the registration's UID as the content. The frontend follows the
shortcut to the application list server, which starts the program (nothing else starts it on
this device); the server's log shows, at the end of the program's requests, one request it does
not know.

Usage: launch_retroarch.py --core CORE --elf PROGRAM.exe.elf --registration REG.rsc --player REG.rsc
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from firmware_retroarch import expect_in_order, run_retroarch
from readme_commands import outcome, start_xvfb, stop

DEVICE_CODE = "ulmaro-s60"
APP_UID = 0xE0000D01


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program the registration names")
    parser.add_argument("--registration", required=True, help="the registration naming the program")
    parser.add_argument("--player", required=True, help="a registration declaring audio/*")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    base = tempfile.mkdtemp(prefix="ulmaro-launch-ra-")
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        made = subprocess.run([sys.executable, os.path.join(root, "tests/guest/exe_run/make_device.py"),
                               "--data", data, "--code", DEVICE_CODE,
                               "--file", args.registration + "=private\\10003a3f\\apps\\launch_reg.rsc",
                               "--file", args.player + "=private\\10003a3f\\apps\\player_reg.rsc", args.elf],
                              capture_output=True, text=True)
        if made.returncode != 0:
            print(f"the device generator failed:\n{made.stdout}{made.stderr}")
            return 1
        with open(os.path.join(data, "devices.yml"), "w") as f:
            f.write(f"{DEVICE_CODE}:\n  platver: epoc94\n  manufacturer: Ulmaro\n  model: Synthetic S60\n")
        content = os.path.join(base, "start.ulmaro")
        with open(content, "w") as f:
            f.write(f"name: a registered kit program\nuid: 0x{APP_UID:08X}\n")

        expected = [
            "Devices installed: 1",
            # The program's last request, which the server logs as one it does not know: the
            # program, which nothing but the application list starts on this device, ran
            # through its requests.
            "Unimplemented applist opcode 0x2",
        ]
        code, log = run_retroarch(args.core, base, content, display, until=expected)
        if code is None:
            failures.append("RetroArch did not end within 120 s")
        failures += expect_in_order(log, expected)
        for refused in ("Could not start", "cannot be started", "no application is registered"):
            if refused in log:
                failures.append(f"the core reported: {refused}")
        if failures:
            failures.append("---- RetroArch's output ----\n" + log[-12000:])
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "the shortcut's application started through the application list")


if __name__ == "__main__":
    sys.exit(main())
