#!/usr/bin/env python3
"""Runs the MMF dev server program under ulmaro-exe-run --audio-out and checks what was heard:
the program's output, and one second of a 440 Hz tone (the program's ten buffers, the last one
included) and nothing else."""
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
        done = subprocess.run(run[:1] + ["--audio-out", out] + run[1:], capture_output=True, text=True, timeout=50)
        if done.returncode != 0:
            fail(f"status {done.returncode}\n{done.stderr}")
        with open(args.expected) as f:
            if done.stdout != f.read():
                fail("output differs:\n" + done.stdout)
        with wave.open(out) as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                fail("the WAV file is not 44,100 Hz stereo 16-bit")
            frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    left = frames[:, 0].astype(np.float64)
    if not np.array_equal(frames[:, 0], frames[:, 1]):
        fail("a mono stream sounds the same on both sides")

    loud = np.flatnonzero(np.abs(left) > 200)
    if loud.size == 0:
        fail("nothing was heard")
    # Tenths of a millisecond at most between loud samples of a 440 Hz tone; the mixer pulls on
    # a wall clock, so an underrun on a loaded machine may put silence in between, which is
    # taken out before the length is measured.
    gaps = np.diff(loud)
    heard = int(loud.size + np.sum(np.where(gaps <= 40, gaps - 1, 0)))
    if abs(heard - RATE) > RATE // 50:
        fail(f"{heard} frames of tone were heard, not one second ({RATE})")
    tone = left[loud[0]:loud[-1] + 1]
    spectrum = np.abs(np.fft.rfft(tone)) ** 2
    peak = np.argmax(spectrum) * RATE / tone.size
    near = int(round(440 * tone.size / RATE))
    width = max(3, tone.size // RATE * 6)
    band = spectrum[near - width:near + width + 1].sum() / spectrum.sum()
    if abs(peak - 440) > 3 or band < 0.9:
        fail(f"not a clean 440 Hz tone: peak {peak:.1f} Hz, {band:.3f} of the energy near it")
    print(f"{heard} frames of a {peak:.1f} Hz tone, {band:.3f} of the energy near it")


if __name__ == "__main__":
    main()
