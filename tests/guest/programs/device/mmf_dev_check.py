#!/usr/bin/env python3
"""Runs the MMF dev server program under ulmaro-exe-run --audio-out and checks what was heard:
the program's output, and one second of a 440 Hz tone (the program's ten buffers, the last one
included) and nothing else."""
import sys

import numpy as np

# The run and its WAV file, shared by the sound checks; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import RATE, fail, heard_frames, parse_run  # noqa: E402


def main():
    args = parse_run(__doc__)
    frames = heard_frames(args.run, args.expected, timeout=50)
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
