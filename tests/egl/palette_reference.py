#!/usr/bin/env python3
"""Where matrix-palette skinning puts each vertex in the window, computed with numpy.

The scene is a JSON file: "size" [width, height]; "projection" an orthographic box [left,
right, bottom, top, near, far]; "palette" a list of matrices, each either 16 floats in GL's
column-major order or {"translate": [x, y, z], "rotate": [degrees, x, y, z]} (the model-view
matrix a translation then a rotation make, copied into the palette); "vertices" a list of
{"position": [x, y, z], "indices": [...], "weights": [...]}. A skinned vertex is the sum of its
weights times its palette matrices times the position; the projection then takes it to the
window. Prints one line "X Y" of window coordinates for each vertex.
"""

import argparse
import json
import math

import numpy as np


def ortho(left, right, bottom, top, near, far):
    m = np.identity(4)
    m[0, 0] = 2.0 / (right - left)
    m[1, 1] = 2.0 / (top - bottom)
    m[2, 2] = -2.0 / (far - near)
    m[0, 3] = -(right + left) / (right - left)
    m[1, 3] = -(top + bottom) / (top - bottom)
    m[2, 3] = -(far + near) / (far - near)
    return m


def rotation(degrees, x, y, z):
    axis = np.array([x, y, z], dtype=np.float64)
    axis /= np.linalg.norm(axis)
    angle = math.radians(degrees)
    # Rodrigues' formula: cos I + sin [a]x + (1 - cos) a a^T.
    cross = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    m = np.identity(4)
    m[:3, :3] = math.cos(angle) * np.identity(3) + math.sin(angle) * cross + (1 - math.cos(angle)) * np.outer(axis, axis)
    return m


def palette_matrix(entry):
    if isinstance(entry, dict):
        t = np.identity(4)
        t[:3, 3] = entry["translate"]
        return t @ rotation(*entry["rotate"])
    return np.array(entry, dtype=np.float64).reshape(4, 4).T


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scene", metavar="SCENE", help="the scene's JSON file")
    args = parser.parse_args()
    with open(args.scene) as f:
        scene = json.load(f)
    width, height = scene["size"]
    projection = ortho(*scene["projection"])
    palette = [palette_matrix(e) for e in scene["palette"]]
    for v in scene["vertices"]:
        position = np.append(np.array(v["position"], dtype=np.float64), 1.0)
        eye = sum(w * (palette[i] @ position) for i, w in zip(v["indices"], v["weights"]))
        clip = projection @ eye
        ndc = clip[:3] / clip[3]
        print(f"{(ndc[0] + 1) * width / 2:.6f} {(ndc[1] + 1) * height / 2:.6f}")


if __name__ == "__main__":
    main()
