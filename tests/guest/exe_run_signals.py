#!/usr/bin/env python3
"""ulmaro-exe-run ending when asked and keeping its temporary folders in TMPDIR: a run stuck in a
host call that never returns (the stall test server) is sent SIGTERM, or SIGINT, and must end
with 128 plus the signal's number, say so on standard error, and leave nothing behind; a normal
run keeps its folder in TMPDIR while it runs and removes it when it ends."""
import argparse
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time

# Generous for a loaded machine or a sanitized build: the bound only stops a run that never ends.
DEADLINE = 60
STUCK_LINE = b"StallServer: function 1 does not return"


def runner_folders(tmp: str) -> list:
    return sorted(name for name in os.listdir(tmp) if name.startswith("ulmaro-exe-run."))


def read_until(process: subprocess.Popen, text: bytes, deadline: float) -> bytes:
    """Standard error until a line holds the text; what was read."""
    seen = b""
    selector = selectors.DefaultSelector()
    selector.register(process.stderr, selectors.EVENT_READ)
    while text not in seen and time.monotonic() < deadline:
        if selector.select(timeout=0.5):
            chunk = os.read(process.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    selector.close()
    return seen


def stuck_run(runner: str, program: str, signal_number: int) -> bool:
    name = signal.Signals(signal_number).name
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        process = subprocess.Popen([runner, "--test-server", "stall", program], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + DEADLINE
        seen = read_until(process, STUCK_LINE, deadline)
        if STUCK_LINE not in seen:
            process.kill()
            process.wait()
            print(f"{name}: the run never reached the stalling call; stderr:\n{seen.decode(errors='replace')}")
            return False
        ok = True
        folders = runner_folders(tmp)
        if len(folders) != 1:
            print(f"{name}: TMPDIR holds {folders} while the run is stuck, expected one ulmaro-exe-run folder")
            ok = False
        process.send_signal(signal_number)
        try:
            stdout, stderr = process.communicate(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            print(f"{name}: the stuck run did not end after the signal")
            return False
        stderr = seen + stderr
        if process.returncode != 128 + signal_number:
            print(f"{name}: exit status {process.returncode}, expected {128 + signal_number}")
            ok = False
        if f"ulmaro-exe-run: stopped by {name}".encode() not in stderr:
            print(f"{name}: standard error does not say the signal stopped the run:\n"
                  + stderr.decode(errors="replace"))
            ok = False
        if b"returned" in stdout:
            print(f"{name}: the stalling call returned")
            ok = False
        if runner_folders(tmp):
            print(f"{name}: {runner_folders(tmp)} left in TMPDIR after the run")
            ok = False
        return ok


def normal_run(runner: str, program: str, expected: str) -> bool:
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        process = subprocess.Popen([runner, program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen_during = False
        deadline = time.monotonic() + DEADLINE
        while process.poll() is None and time.monotonic() < deadline:
            seen_during = seen_during or bool(runner_folders(tmp))
            time.sleep(0.01)
        if process.poll() is None:
            process.kill()
        stdout, stderr = process.communicate()
        ok = True
        with open(expected, "rb") as f:
            if stdout != f.read() or process.returncode != 0:
                print(f"the normal run printed {stdout!r} with status {process.returncode}; stderr:\n"
                      + stderr.decode(errors="replace"))
                ok = False
        if not seen_during:
            print("no ulmaro-exe-run folder appeared in TMPDIR during the normal run")
            ok = False
        if runner_folders(tmp):
            print(f"{runner_folders(tmp)} left in TMPDIR after the normal run")
            ok = False
        return ok


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--stall-program", required=True)
    parser.add_argument("--program", required=True, help="a program that ends normally")
    parser.add_argument("--expected", required=True, help="what that program prints")
    args = parser.parse_args()
    ok = normal_run(args.runner, args.program, args.expected)
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        ok = stuck_run(args.runner, args.stall_program, signal_number) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
