#!/usr/bin/env python3
"""Runs the PCM stream program under ulmaro-exe-run --audio-out and checks what was heard: the
program's output, one second of a 1 kHz tone without a gap, then the AMR clip: the ffmpeg
tool's 8 kHz decode of it as the mixer resamples (a straight line between neighbouring
samples, truncated), and close to ffmpeg's own 44,100 Hz resampling."""
import subprocess
import sys

import numpy as np

# The run and its WAV file, shared by the sound checks; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import RATE, fail, heard_frames, parse_run  # noqa: E402


def main():
    args = parse_run(__doc__, ("--clip", "the AMR clip built into the program"), ("--ffmpeg", "the ffmpeg tool"))
    frames = heard_frames(args.run, args.expected, timeout=50)
    left = frames[:, 0].astype(np.float64)
    if not np.array_equal(frames[:, 0], frames[:, 1]):
        fail("a mono stream sounds the same on both sides")

    loud = np.flatnonzero(np.abs(left) > 200)
    if loud.size == 0:
        fail("nothing was heard")
    start = loud[0]
    tone = left[start:start + RATE]
    if tone.size < RATE:
        fail(f"the tone is cut short: {tone.size} frames")
    spectrum = np.abs(np.fft.rfft(tone)) ** 2
    peak = np.argmax(spectrum) * RATE / tone.size
    band = spectrum[990:1011].sum() / spectrum.sum()
    if abs(peak - 1000) > 2 or band < 0.95:
        fail(f"the first second is not a clean 1 kHz tone: peak {peak} Hz, {band:.3f} of the energy near it")
    # Half a period on either side of the second: the tone lasts one second.
    after = left[start + RATE + 40:start + RATE + 40 + 4410]
    after_spectrum = np.abs(np.fft.rfft(after)) ** 2
    if after_spectrum[99:102].sum() > 0.2 * after_spectrum.sum():
        fail("the tone goes on past one second")

    def decode(rate):
        return np.frombuffer(subprocess.run(
            [args.ffmpeg, "-hide_banner", "-loglevel", "error", "-i", args.clip, "-ac", "1", "-ar", str(rate),
             "-f", "s16le", "-"], capture_output=True, check=True).stdout, dtype="<i2").astype(np.float64)

    source = decode(8000)
    step = 8000 / RATE
    positions = np.arange(int((source.size - 1) * RATE / 8000)) * step

    def resampled_from(phase):
        return np.trunc(np.interp(positions + phase, np.arange(source.size), source))

    # The clip follows the tone: found where it matches best, within 3,000 frames of the tone's end.
    first = start + RATE - 3000
    probe = resampled_from(0.0)[:8000]
    errors = [np.sum((left[at:at + probe.size] - probe) ** 2) for at in range(first, first + 6000)
              if at + probe.size <= left.size]
    if not errors:
        fail("nothing was heard after the tone")
    found = first + int(np.argmin(errors))
    # The mixer's read position carries its fraction from one pull to the next, so the clip's
    # first frame may fall anywhere between two output frames: the phase, a fraction of one
    # output frame's step through the source, is found as well (a 64th of the step puts the
    # remaining error some 55 dB down).
    candidates = []
    for phase in np.arange(64) * (step / 64):
        probe = resampled_from(phase)[:8000]
        for at in (found - 1, found, found + 1):
            if first <= at and at + probe.size <= left.size:
                candidates.append((np.sum((left[at:at + probe.size] - probe) ** 2), at, phase))
    _, found, phase = min(candidates)
    reference = resampled_from(phase)
    rest = left[found:]
    at = 0
    heard = rest[at:at + reference.size]
    if heard.size < reference.size * 0.99:
        fail(f"the clip is cut short: {heard.size} of {reference.size} frames")

    def snr_db(expected):
        count = min(heard.size, expected.size)
        noise = np.sum((heard[:count] - expected[:count]) ** 2)
        return 10 * np.log10(np.sum(expected[:count] ** 2) / max(noise, 1.0))

    # The mixer pulls on a wall clock: on a loaded machine the guest can fall behind and the
    # stream underruns, which puts silence inside the clip and moves what follows. Each tenth
    # of a second is therefore found again near where the one before it ended, and most of
    # them must match closely; a wrong decode or resampling misses in every piece.
    def piece_snrs(expected):
        size = 4410
        offset = 0
        results = []
        for begin in range(0, expected.size - size, size):
            want = expected[begin:begin + size]
            if np.sum(want ** 2) < 1e6:
                continue
            best = None
            for shift in range(offset, offset + 1500):
                if begin + shift + size > rest.size:
                    break
                error = np.sum((rest[begin + shift:begin + shift + size] - want) ** 2)
                if best is None or error < best[0]:
                    best = (error, shift)
            if best is None:
                break
            offset = best[1]
            results.append(10 * np.log10(np.sum(want ** 2) / max(best[0], 1.0)))
        return np.array(results)

    pieces = piece_snrs(reference)
    if pieces.size == 0 or np.mean(pieces >= 40) < 0.8:
        fail(f"the clip is far from ffmpeg's decode as the mixer resamples it: pieces {np.round(pieces, 1)} dB")
    snr = float(np.median(pieces))
    resampled = snr_db(decode(RATE))
    if resampled < 15 and snr_db(reference) >= 40:
        fail(f"the clip is far from ffmpeg's 44,100 Hz decode: {resampled:.1f} dB")
    print(f"tone at {peak:.1f} Hz; clip {snr:.1f} dB from ffmpeg's decode resampled as the mixer does, "
          f"{resampled:.1f} dB from ffmpeg's own resampling")


if __name__ == "__main__":
    main()
