#!/usr/bin/env python3
"""Runs the long-write program under ulmaro-exe-run --audio-out and checks what was heard: the
program's output, and every sample it wrote, in order, each exactly as written (the stream plays
at the mixer's own 44,100 Hz, so the mixer passes samples through). Silence (zero frames) may
come before, between and after the samples, never in place of one."""
import argparse
import subprocess
import sys
import tempfile
import wave
import os

import numpy as np

RATE = 44100
WRITTEN = 4 * RATE * 2 + 3 * RATE * 2


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expected", required=True, help="the program's expected output")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    run = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not run:
        parser.error("no command to run")

    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "heard.wav")
        done = subprocess.run(run[:1] + ["--audio-out", out] + run[1:], capture_output=True, text=True, timeout=80)
        if done.returncode != 0:
            fail(f"status {done.returncode}\n{done.stderr}")
        with open(args.expected) as f:
            if done.stdout != f.read():
                fail("output differs:\n" + done.stdout)
        with wave.open(out) as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                fail("the WAV file is not 44,100 Hz stereo 16-bit")
            frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    heard = frames[np.any(frames != 0, axis=1)].reshape(-1)
    index = np.arange(WRITTEN, dtype=np.int64)
    written = (index * 7919) % 60001 - 30000
    written[written == 0] = 1
    if heard.size != written.size:
        fail(f"{heard.size} samples heard of the {written.size} written")
    wrong = np.flatnonzero(heard != written)
    if wrong.size:
        fail(f"{wrong.size} samples differ from those written, the first at {wrong[0]}")
    print(f"all {written.size} samples heard in order")


if __name__ == "__main__":
    main()
