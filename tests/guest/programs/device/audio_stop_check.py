#!/usr/bin/env python3
"""Runs the stop and destroy program (audio_stop_ends.c) under ulmaro-exe-run --audio-out and
checks what was heard: the program's output, then, silence left out, the start of the long write
(odd samples, in order from its first), the whole new write (even samples, in order) and the start
of the second long write. A stopped write that plays again after the start breaks the first part
or puts odd samples where the new write's belong."""
import sys

import numpy as np

# The run and its WAV file, shared by the sound checks; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import fail, heard_frames, parse_run  # noqa: E402

SHORT_SAMPLES = 44100


def pattern(count):
    index = np.arange(count, dtype=np.int64)
    values = (index * 7919) % 60001 - 30000
    values[values == 0] = 1
    return values


def prefix_run(heard, start, expected, what):
    """The end of the run of odd samples from `start`, which must begin `expected`."""
    end = start
    while end < heard.size and heard[end] & 1:
        end += 1
    run = heard[start:end]
    if run.size == 0:
        fail(f"nothing of the {what} was heard")
    if run.size > expected.size or not np.array_equal(run, expected[:run.size]):
        wrong = np.flatnonzero(run[:expected.size] != expected[:min(run.size, expected.size)])
        fail(f"the {what} was not heard from its start in order: {run.size} samples, the first wrong at "
             f"{wrong[0] if wrong.size else expected.size}")
    return end


def main():
    args = parse_run(__doc__)
    frames = heard_frames(args.run, args.expected, timeout=80)
    heard = frames[np.any(frames != 0, axis=1)].reshape(-1).astype(np.int64)
    long_samples = pattern(10 << 20) | 1
    short = pattern(SHORT_SAMPLES) & ~1
    short[short == 0] = 2
    at = prefix_run(heard, 0, long_samples, "stopped write")
    fresh = heard[at:at + SHORT_SAMPLES]
    if fresh.size != SHORT_SAMPLES or not np.array_equal(fresh, short):
        odd = np.flatnonzero(fresh & 1)
        fail(f"the new write was not heard alone and whole after the stop: {fresh.size} samples, "
             f"{odd.size} of them odd")
    at = prefix_run(heard, at + SHORT_SAMPLES, long_samples, "destroyed stream's write")
    if at != heard.size:
        fail(f"{heard.size - at} samples heard after the destroy")
    print(f"the stopped write gave way to the new one ({SHORT_SAMPLES} samples heard alone)")


if __name__ == "__main__":
    main()
