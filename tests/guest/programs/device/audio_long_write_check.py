#!/usr/bin/env python3
"""Runs a program that writes a pattern of samples to one stream (the long-write, part-write and
other-writer programs) under ulmaro-exe-run --audio-out and checks what was heard: the program's
output, and every sample it wrote (--written of them), in order, each exactly as written (the
stream plays at the mixer's own 44,100 Hz, so the mixer passes samples through). Silence (zero
frames) may come before, between and after the samples, never in place of one."""
import sys

import numpy as np

# The run and its WAV file, shared by the sound checks; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import fail, heard_frames, parse_run  # noqa: E402


def main():
    args = parse_run(__doc__, ("--written", "the samples the program writes, both channels counted"))
    frames = heard_frames(args.run, args.expected, timeout=80)
    heard = frames[np.any(frames != 0, axis=1)].reshape(-1)
    index = np.arange(int(args.written), dtype=np.int64)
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
