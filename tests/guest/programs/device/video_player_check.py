#!/usr/bin/env python3
"""Runs the video player program under ulmaro-exe-run with the clip placed at C:\\clip.3gp,
--audio-out and --screenshot, and checks it: the program's output, a 1 kHz tone of about the
clip's length in the WAV file, and the window's pixels in the screenshot close to the ffmpeg
tool's RGBA decode of the clip's last picture."""
import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

# The PNG reader of the screenshot check; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from check_screenshot import read_png  # noqa: E402

RATE = 44100
WIDTH, HEIGHT = 176, 144


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expected", required=True, help="the program's expected output")
    parser.add_argument("--clip", required=True, help="the 3GP clip placed at C:\\clip.3gp")
    parser.add_argument("--ffmpeg", required=True, help="the ffmpeg tool")
    parser.add_argument("run", nargs=argparse.REMAINDER, help="-- ulmaro-exe-run [OPTIONS] PROGRAM.elf")
    args = parser.parse_args()
    run = args.run[1:] if args.run[:1] == ["--"] else args.run
    if not run:
        parser.error("no command to run")

    with tempfile.TemporaryDirectory() as folder:
        heard = os.path.join(folder, "heard.wav")
        shot = os.path.join(folder, "shot.png")
        done = subprocess.run(run[:1] + ["--file", args.clip + "=C:\\clip.3gp", "--audio-out", heard,
                                         "--screenshot", shot] + run[1:], capture_output=True, text=True, timeout=80)
        if done.returncode != 0:
            fail(f"status {done.returncode}\n{done.stdout}\n{done.stderr}")
        with open(args.expected) as f:
            if done.stdout != f.read():
                fail("output differs:\n" + done.stdout)
        with wave.open(heard) as w:
            if w.getframerate() != RATE or w.getnchannels() != 2 or w.getsampwidth() != 2:
                fail("the WAV file is not 44,100 Hz stereo 16-bit")
            frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
        width, height, channels, rows = read_png(shot)

    left = frames[:, 0].astype(np.float64)
    loud = np.flatnonzero(np.abs(left) > 200)
    if loud.size == 0:
        fail("nothing was heard")
    sounding = (loud[-1] - loud[0]) / RATE
    if abs(sounding - 2.0) > 0.25:
        fail(f"the track sounds for {sounding:.2f} s, not about 2 s")
    tone = left[loud[0]:loud[-1]]
    spectrum = np.abs(np.fft.rfft(tone)) ** 2
    peak = np.argmax(spectrum) * RATE / tone.size
    if abs(peak - 1000) > 5:
        fail(f"the track's strongest frequency is {peak:.1f} Hz, not 1 kHz")

    pictures = np.frombuffer(subprocess.run(
        [args.ffmpeg, "-hide_banner", "-loglevel", "error", "-i", args.clip, "-map", "0:v:0", "-sws_flags",
         "bilinear", "-f", "rawvideo", "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout,
        dtype=np.uint8).reshape(-1, HEIGHT, WIDTH, 4)
    if width < WIDTH or height < HEIGHT:
        fail(f"the screenshot is {width} x {height}")
    shown = np.array([np.frombuffer(rows[y][:WIDTH * channels], dtype=np.uint8).reshape(WIDTH, channels)[:, :3]
                      for y in range(HEIGHT)], dtype=np.float64)
    errors = [np.abs(shown - picture[:, :, :3]).mean() for picture in pictures]
    best = int(np.argmin(errors))
    if best != len(pictures) - 1 or errors[best] > 2.0:
        fail(f"the window shows picture {best} of {len(pictures)} (mean error {errors[best]:.2f}), not the last")
    return 0


if __name__ == "__main__":
    sys.exit(main())
