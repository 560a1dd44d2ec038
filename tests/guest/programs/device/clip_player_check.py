#!/usr/bin/env python3
"""Runs the clip player program under ulmaro-exe-run --audio-in SPEECH --audio-out FILE and checks
what was heard against the ffmpeg tool's decodes: the program's output, then the built-in clip
twice without a gap, and later the start of the speech the program recorded and played back.
Each piece is found where its loudness envelope (RMS over 10 ms) correlates best with the
output's, and must correlate well there, in that order."""
import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
WINDOW = 441


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def envelope(samples):
    count = samples.size // WINDOW
    blocks = samples[:count * WINDOW].reshape(count, WINDOW)
    return np.sqrt(np.mean(blocks ** 2, axis=1))


def best_match(reference, heard, first):
    """The lag (in windows, from `first` on) where the reference envelope correlates best."""
    best = (-1.0, -1)
    for lag in range(first, heard.size - reference.size + 1):
        part = heard[lag:lag + reference.size]
        if part.std() == 0:
            continue
        corr = float(np.corrcoef(reference, part)[0, 1])
        best = max(best, (corr, lag))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expected", required=True, help="the program's expected output")
    parser.add_argument("--clip", required=True, help="the AMR clip built into the program")
    parser.add_argument("--speech", required=True, help="the WAV file the microphone hears")
    parser.add_argument("--ffmpeg", required=True, help="the ffmpeg tool")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    run = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not run:
        parser.error("no command to run")

    def decode(path, seconds=None):
        limit = ["-t", str(seconds)] if seconds else []
        return np.frombuffer(subprocess.run(
            [args.ffmpeg, "-hide_banner", "-loglevel", "error", "-i", path] + limit +
            ["-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"], capture_output=True, check=True).stdout,
            dtype="<i2").astype(np.float64)

    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "heard.wav")
        done = subprocess.run(run[:1] + ["--audio-in", args.speech, "--audio-out", out] + run[1:],
                              capture_output=True, text=True, timeout=80)
        if done.returncode != 0:
            fail(f"status {done.returncode}\n{done.stderr}")
        with open(args.expected) as f:
            if done.stdout != f.read():
                fail("output differs:\n" + done.stdout)
        with wave.open(out) as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                fail("the WAV file is not 44,100 Hz stereo 16-bit")
            frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    heard = envelope(frames[:, 0].astype(np.float64))

    clip = decode(args.clip)
    twice = envelope(np.concatenate([clip, clip]))
    corr, at = best_match(twice, heard, 0)
    if corr < 0.9:
        fail(f"the clip twice is not heard: best correlation {corr:.3f}")
    # The recording lasted about 1.5 s: its first second must follow the clip.
    speech = envelope(decode(args.speech, 1.0))
    speech_corr, speech_at = best_match(speech, heard, at + twice.size)
    if speech_corr < 0.8:
        fail(f"the recorded speech is not heard after the clip: best correlation {speech_corr:.3f}")
    print(f"clip at {at * 10} ms ({corr:.3f}), speech at {speech_at * 10} ms ({speech_corr:.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
