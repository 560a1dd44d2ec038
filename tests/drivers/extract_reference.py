#!/usr/bin/env python3
"""Channel extraction of a framebuffer copy, with numpy: the source rectangle's RGBA pixels
resampled to the destination size by nearest neighbour at pixel centres, keeping red and alpha
(two channels) or alpha alone.

usage: extract_reference.py SW SH DW DH CHANNELS IN OUT
"""

import sys

import numpy as np


def main():
    sw, sh, dw, dh, channels = (int(a) for a in sys.argv[1:6])
    rgba = np.fromfile(sys.argv[6], dtype=np.uint8).reshape(sh, sw, 4)
    xs = ((2 * np.arange(dw) + 1) * sw) // (2 * dw)
    ys = ((2 * np.arange(dh) + 1) * sh) // (2 * dh)
    picked = rgba[ys][:, xs]
    out = picked[..., [0, 3]] if channels == 2 else picked[..., [3]]
    out.astype(np.uint8).tofile(sys.argv[7])


if __name__ == "__main__":
    main()
