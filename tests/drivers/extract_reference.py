#!/usr/bin/env python3
"""Channel extraction of a framebuffer copy, with numpy: the source rectangle's RGBA pixels
resampled to the destination size by nearest neighbour at pixel centres, keeping red and alpha
(two channels) or alpha alone.
"""

import argparse

import numpy as np


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name, text in (("sw", "source width"), ("sh", "source height"), ("dw", "destination width"),
                       ("dh", "destination height"), ("channels", "2 (red and alpha) or 1 (alpha)")):
        parser.add_argument(name, metavar=name.upper(), type=int, help=text)
    parser.add_argument("input", metavar="IN", help="the source's RGBA bytes")
    parser.add_argument("output", metavar="OUT", help="the file to write the channels to")
    args = parser.parse_args()
    sw, sh, dw, dh, channels = args.sw, args.sh, args.dw, args.dh, args.channels
    rgba = np.fromfile(args.input, dtype=np.uint8).reshape(sh, sw, 4)
    xs = ((2 * np.arange(dw) + 1) * sw) // (2 * dw)
    ys = ((2 * np.arange(dh) + 1) * sh) // (2 * dh)
    picked = rgba[ys][:, xs]
    out = picked[..., [0, 3]] if channels == 2 else picked[..., [3]]
    out.astype(np.uint8).tofile(args.output)


if __name__ == "__main__":
    main()
