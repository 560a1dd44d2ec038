#!/usr/bin/env python3
"""Runs the synthesised sounds program under ulmaro-exe-run --audio-out and checks what was
heard: the program's output, a 440 Hz key sound for 500 ms, then the DTMF digits 1, 2 and 3 in
that order, each 250 ms long with 50 ms of silence after it, told apart by a Goertzel filter
over the eight DTMF frequencies."""
import sys

import numpy as np

# The run and its WAV file, shared by the sound checks; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import RATE, fail, heard_frames, parse_run  # noqa: E402

LOWS = [697, 770, 852, 941]
HIGHS = [1209, 1336, 1477, 1633]
DIGITS = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477)}


def goertzel(samples, hz):
    w = 2.0 * np.cos(2.0 * np.pi * hz / RATE)
    a = b = 0.0
    for x in samples:
        a, b = x + w * a - b, a
    return (a * a + b * b - w * a * b) / len(samples)


def loud_run(left, start, threshold=200, quiet=400):
    """The end of the sounding stretch from `start`: where `quiet` frames in a row stay low."""
    low = np.abs(left[start:]) < threshold
    run = 0
    for i, is_low in enumerate(low):
        run = run + 1 if is_low else 0
        if run == quiet:
            return start + i - quiet + 1
    return left.size


def main():
    args = parse_run(__doc__)
    frames = heard_frames(args.run, args.expected, timeout=50)
    left = frames[:, 0].astype(np.float64)

    loud = np.flatnonzero(np.abs(left) > 200)
    if loud.size == 0:
        fail("nothing was heard")
    start = loud[0]
    end = loud_run(left, start)
    if abs((end - start) - RATE // 2) > 60:
        fail(f"the key sound lasts {end - start} frames, not 22,050")
    spectrum = np.abs(np.fft.rfft(left[start:start + RATE // 2])) ** 2
    peak = np.argmax(spectrum) * RATE / (RATE // 2)
    if abs(peak - 440) > 3:
        fail(f"the key sound is {peak} Hz, not 440 Hz")

    after = np.flatnonzero(np.abs(left[end:]) > 200)
    if after.size == 0:
        fail("no DTMF digits were heard")
    at = end + after[0]
    digit_frames = RATE // 4
    for digit in "123":
        sound_end = loud_run(left, at, threshold=100, quiet=200)
        # The 4 ms ramps put the threshold crossings a little inside the 250 ms.
        if abs((sound_end - at) - digit_frames) > 400:
            fail(f"digit {digit} lasts {sound_end - at} frames, not {digit_frames}")
        window = left[at + 500:at + digit_frames - 500]
        powers = {hz: goertzel(window, hz) for hz in LOWS + HIGHS}
        low = max(LOWS, key=lambda hz: powers[hz])
        high = max(HIGHS, key=lambda hz: powers[hz])
        if (low, high) != DIGITS[digit]:
            fail(f"digit {digit} sounds {low} + {high} Hz")
        strongest_other = max(p for hz, p in powers.items() if hz not in DIGITS[digit])
        if min(powers[low], powers[high]) < 20 * strongest_other:
            fail(f"digit {digit} is not a clean pair: {powers}")
        gap = left[at + digit_frames + 300:at + digit_frames + RATE // 20 - 300]
        if np.abs(gap).max() > 50:
            fail(f"the silence after digit {digit} is not silent")
        nxt = np.flatnonzero(np.abs(left[sound_end:]) > 200)
        at = sound_end + (nxt[0] if nxt.size else 0)
        if digit != "3" and abs((at - (sound_end)) - RATE // 20) > 600:
            fail(f"the gap after digit {digit} lasts {at - sound_end} frames")


if __name__ == "__main__":
    main()
