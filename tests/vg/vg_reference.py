#!/usr/bin/env python3
"""Reference values for the OpenVG tests, computed independently of the emulator's code.

kernel N...   the normalised Gaussian weights of each odd diameter N, one line per diameter
matrix OPS    the 3x3 matrix (row by row) after applying OPS, a JSON list of [name, args...]
              to the identity: translate, scale, shear, rotate (degrees), mult (9 floats,
              column-major), load (9 floats, column-major)
blur KX KY W H CELL   a W x H checkerboard of CELL-sized cells (white where the cell
              parity is even, else black), blurred horizontally with the weights of KX and
              then vertically with those of KY (1: no pass), edges clamped, each pass rounded
              to 8 bits; the grey levels row by row from y = 0
blend MODE S D   the OpenVG 1.1 blend of source S over destination D (non-premultiplied
              RGBA floats, comma separated), as a non-premultiplied RGBA result
measure       the length of the circle of radius 5 about (1, 2), the length of the cubic
              (0, 0), (10, 20), (30, -10), (40, 5), then the point and unit tangent at
              distance 7 along the circle (counter-clockwise from (6, 2)) and at distance 30
              along the cubic, each from a polyline of 200000 samples of the exact curve
warp Q        the homography taking the unit square's corners (0, 0), (1, 0), (0, 1), (1, 1) to
              the quadrilateral Q (eight comma-separated numbers), solved as a linear system,
              normalised to a last element of 1, by columns; then its inverse the same way
"""

import argparse
import json
import math
import sys


def kernel_weights(n):
    """The weight search: sigma grows by a step until the outer tap is small enough, then
    backs off by a tenth of the step, down to a step of 0.02."""
    import numpy as np
    eps = float(np.float32(0.02) / np.float32(n))
    sigma, step = 1.0, 1.0
    mean = n // 2
    np.seterr(all="ignore")
    while True:
        x = np.arange(n, dtype=np.float64)
        g = np.sqrt(np.exp(-0.5 * (((x - mean) / sigma) ** 2 + (mean / sigma) ** 2)) / (2 * math.pi * sigma * sigma))
        w = g.astype(np.float32)
        total = np.float32(np.sum(w.astype(np.float64)))
        w = (w / total).astype(np.float32)
        if float(w[0]) > eps:
            if step > 0.02:
                sigma = (sigma - step) + step * 0.1
                step *= 0.1
                continue
            return w
        sigma += step


def transform(name, args):
    import numpy as np
    if name == "translate":
        return np.array([[1, 0, args[0]], [0, 1, args[1]], [0, 0, 1]], dtype=np.float64)
    if name == "scale":
        return np.diag([args[0], args[1], 1.0])
    if name == "shear":
        return np.array([[1, args[0], 0], [args[1], 1, 0], [0, 0, 1]], dtype=np.float64)
    if name == "rotate":
        a = math.radians(args[0])
        return np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    if name in ("mult", "load"):
        return np.array(args, dtype=np.float64).reshape(3, 3).T
    raise ValueError(name)


def matrix(ops):
    import numpy as np
    m = np.identity(3)
    for op in ops:
        name, args = op[0], op[1:]
        t = transform(name, args)
        if name == "load":
            m = t
        elif name == "mult":
            m = m @ t
        else:
            # Translate, scale, shear and rotate keep the third row.
            row = m[2].copy()
            m = m @ t
            m[2] = row
    return m


def blend(mode, s, d):
    sr, sg, sb, sa = s
    dr, dg, db, da = d
    src = [sr * sa, sg * sa, sb * sa]
    dst = [dr * da, dg * da, db * da]
    if mode == "src":
        out, a = src, sa
    elif mode == "src_over":
        out = [cs + cd * (1 - sa) for cs, cd in zip(src, dst)]
        a = sa + da * (1 - sa)
    elif mode == "src_in":
        out = [cs * da for cs in src]
        a = sa * da
    else:
        raise ValueError(mode)
    return [c / a if a > 0 else 0.0 for c in out] + [a]


def blur(kx, ky, width, height, cell):
    import numpy as np
    image = np.array([[255.0 if ((x // cell) + (y // cell)) % 2 == 0 else 0.0 for x in range(width)]
                      for y in range(height)])

    def one_pass(data, n, axis):
        if n <= 1:
            return data
        w = kernel_weights(n).astype(np.float64)
        r = n // 2
        out = np.zeros_like(data)
        size = data.shape[axis]
        for i, weight in enumerate(w):
            idx = np.clip(np.arange(size) + i - r, 0, size - 1)
            out += weight * np.take(data, idx, axis=axis)
        return np.round(out)

    return one_pass(one_pass(image, kx, 1), ky, 0)


def polyline_measure(points, distance):
    """Length of the polyline, and the point and unit tangent at the distance along it."""
    import numpy as np
    steps = np.diff(points, axis=0)
    lengths = np.hypot(steps[:, 0], steps[:, 1])
    cumulative = np.concatenate([[0.0], np.cumsum(lengths)])
    i = int(np.searchsorted(cumulative, distance)) - 1
    i = max(0, min(i, len(lengths) - 1))
    t = (distance - cumulative[i]) / lengths[i]
    point = points[i] + steps[i] * t
    tangent = steps[i] / lengths[i]
    return cumulative[-1], point, tangent


def measure():
    import numpy as np
    t = np.linspace(0.0, 1.0, 200001)
    angle = t * 2 * math.pi
    circle = np.stack([1 + 5 * np.cos(angle), 2 + 5 * np.sin(angle)], axis=1)
    p = np.array([[0.0, 0.0], [10.0, 20.0], [30.0, -10.0], [40.0, 5.0]])
    b = ((1 - t) ** 3)[:, None] * p[0] + (3 * (1 - t) ** 2 * t)[:, None] * p[1] + \
        (3 * (1 - t) * t ** 2)[:, None] * p[2] + (t ** 3)[:, None] * p[3]
    circle_length, circle_point, circle_tangent = polyline_measure(circle, 7.0)
    cubic_length, cubic_point, cubic_tangent = polyline_measure(b, 30.0)
    return [[circle_length], [cubic_length], list(circle_point) + list(circle_tangent),
            list(cubic_point) + list(cubic_tangent)]


def warp(quad):
    """The square-to-quad homography by the direct linear solve of its eight unknowns."""
    import numpy as np
    square = [(0, 0), (1, 0), (0, 1), (1, 1)]
    rows, rhs = [], []
    for (u, v), (x, y) in zip(square, zip(quad[0::2], quad[1::2])):
        rows.append([u, v, 1, 0, 0, 0, -u * x, -v * x])
        rhs.append(x)
        rows.append([0, 0, 0, u, v, 1, -u * y, -v * y])
        rhs.append(y)
    a, b, c, d, e, f, g, h = np.linalg.solve(np.array(rows, dtype=np.float64), np.array(rhs, dtype=np.float64))
    forward = np.array([[a, b, c], [d, e, f], [g, h, 1.0]])
    inverse = np.linalg.inv(forward)
    inverse /= inverse[2, 2]
    return [forward.T.flatten(), inverse.T.flatten()]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    k = sub.add_parser("kernel")
    k.add_argument("diameters", type=int, nargs="+")
    m = sub.add_parser("matrix")
    m.add_argument("ops")
    u = sub.add_parser("blur")
    for name in ("kx", "ky", "width", "height", "cell"):
        u.add_argument(name, type=int)
    b = sub.add_parser("blend")
    b.add_argument("mode")
    b.add_argument("source")
    b.add_argument("destination")
    sub.add_parser("measure")
    w = sub.add_parser("warp")
    w.add_argument("quad")
    args = parser.parse_args()
    if args.command == "kernel":
        for n in args.diameters:
            print(" ".join(repr(float(v)) for v in kernel_weights(n)))
    elif args.command == "matrix":
        print(" ".join(repr(float(v)) for v in matrix(json.loads(args.ops)).flatten()))
    elif args.command == "measure":
        for line in measure():
            print(" ".join(repr(float(v)) for v in line))
    elif args.command == "warp":
        for line in warp([float(v) for v in args.quad.split(",")]):
            print(" ".join(repr(float(v)) for v in line))
    elif args.command == "blur":
        for row in blur(args.kx, args.ky, args.width, args.height, args.cell):
            print(" ".join(repr(float(v)) for v in row))
    else:
        s = [float(v) for v in args.source.split(",")]
        d = [float(v) for v in args.destination.split(",")]
        print(" ".join(repr(v) for v in blend(args.mode, s, d)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
