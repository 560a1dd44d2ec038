#!/usr/bin/python3
"""The 44,100 Hz stereo mix that a frontend should hear, computed with numpy.

Reads a manifest of cases written by the mixer test and writes, for each case, the expected
interleaved signed 16-bit output beside its own output file (same name plus ".ref").

A stream's output frame q (counted over the blocks in which it plays) sits at source position
q * rate / 44100; its value is the straight line between the two source frames around that
position (np.interp), silence past the end of the data, times master / 100 times the stream
volume, truncated toward zero. Streams add up and the sum saturates to 16 bits.

Manifest lines:
  case NAME BLOCKS FRAMES_PER_BLOCK MASTER OUTPUT_FILE
  stream RATE CHANNELS VOLUME SOURCE_FILE PAUSED_BLOCKS   (comma list, or -)
"""
import argparse
import sys

import numpy as np

OUTPUT_RATE = 44100


def stream_output(rate, channels, volume, master, source, blocks, frames, paused):
    data = np.fromfile(source, dtype="<i2").astype(np.float64).reshape(-1, channels)
    length = data.shape[0]
    out = np.zeros((blocks * frames, 2))
    played = 0
    for block in range(blocks):
        if block in paused:
            continue
        q = np.arange(played, played + frames, dtype=np.float64)
        played += frames
        position = q * rate / OUTPUT_RATE
        xs = np.arange(length + 1, dtype=np.float64)
        left = np.interp(position, xs, np.append(data[:, 0], 0.0), right=0.0)
        right = np.interp(position, xs, np.append(data[:, 1], 0.0), right=0.0) if channels > 1 else left
        gain = master / 100.0 * volume
        rows = slice(block * frames, (block + 1) * frames)
        out[rows, 0] = np.trunc(left * gain)
        out[rows, 1] = np.trunc(right * gain)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest", help="the cases, as the mixer test writes them")
    args = parser.parse_args()
    cases = []
    with open(args.manifest) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "case":
                cases.append({"blocks": int(words[2]), "frames": int(words[3]), "master": float(words[4]),
                              "output": words[5], "streams": []})
            elif words[0] == "stream":
                paused = set() if words[5] == "-" else {int(b) for b in words[5].split(",")}
                cases[-1]["streams"].append((int(words[1]), int(words[2]), float(words[3]), words[4], paused))
    for case in cases:
        total = np.zeros((case["blocks"] * case["frames"], 2))
        for rate, channels, volume, source, paused in case["streams"]:
            total += stream_output(rate, channels, volume, case["master"], source, case["blocks"], case["frames"],
                                   paused)
        np.clip(total, -32768, 32767).astype("<i2").tofile(case["output"] + ".ref")
    return 0


if __name__ == "__main__":
    sys.exit(main())
