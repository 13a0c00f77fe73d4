#!/usr/bin/env python3
"""Reference model of the YUY2 interlace-to-progressive line conversion.

usage: yuy2_progressive.py WIDTH HEIGHT IN.raw OUT.raw
IN.raw holds frames of WIDTH x HEIGHT packed YUY2 pixels, OUT.raw what the
converter made of them. Exits 1 with the first difference when they differ.
"""
import sys

import numpy as np


def convert(frame):
    out = frame.copy()
    height = frame.shape[0]
    src = frame.astype(np.int32)
    for k in range(1, height - 1, 2):
        above, own, below = src[k - 1], src[k], src[k + 1]
        moving = np.abs(own[0::4] - above[0::4]) > 24
        for luma in (0, 2):
            blended = (2 * above[luma::4] + own[luma::4] + below[luma::4]) >> 2
            out[k, luma::4] = np.where(moving, blended, own[luma::4]).astype(np.uint8)
    return out


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    line = width * 2
    frames_in = np.fromfile(sys.argv[3], dtype=np.uint8).reshape(-1, height, line)
    frames_out = np.fromfile(sys.argv[4], dtype=np.uint8).reshape(-1, height, line)
    if frames_in.shape != frames_out.shape:
        print("frame counts differ", frames_in.shape, frames_out.shape)
        return 1
    for n, (src, got) in enumerate(zip(frames_in, frames_out)):
        want = convert(src)
        bad = np.argwhere(want != got)
        if bad.size:
            y, x = bad[0]
            print(f"frame {n}: line {y} byte {x}: model {want[y, x]} converter {got[y, x]}")
            return 1
    print(f"{frames_in.shape[0]} frames equal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
