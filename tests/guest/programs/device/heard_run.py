"""What the sound check scripts share: a run of ulmaro-exe-run with --audio-out into a temporary
WAV file, its output compared with the expected text, and the frames the frontend's mixer wrote
(44,100 Hz stereo 16-bit)."""
import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def parse_run(description, *extra):
    """The script's arguments: --expected, the (name, help) options given, and -- COMMAND..."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--expected", required=True, help="the program's expected output")
    for name, text in extra:
        parser.add_argument(name, required=True, help=text)
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    args.run = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not args.run:
        parser.error("no command to run")
    return args


def heard_frames(run, expected, timeout):
    """Runs the command with --audio-out; fails unless it ends with status 0 and prints what the
    expected file holds. The frames heard, an array of (left, right) rows."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "heard.wav")
        done = subprocess.run(run[:1] + ["--audio-out", out] + run[1:], capture_output=True, text=True,
                              timeout=timeout)
        if done.returncode != 0:
            fail(f"status {done.returncode}\n{done.stderr}")
        with open(expected) as f:
            if done.stdout != f.read():
                fail("output differs:\n" + done.stdout)
        with wave.open(out) as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                fail("the WAV file is not 44,100 Hz stereo 16-bit")
            return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
