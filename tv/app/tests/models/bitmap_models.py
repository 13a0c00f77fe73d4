#!/usr/bin/env python3
"""Reference checks of the still-picture helpers against Pillow and NumPy.

  pillow FILE.bmp RAW WIDTH HEIGHT BITS   Pillow reads FILE.bmp with the pixels
                                          of RAW (rows bottom-up, DIB stride)
  shrink SRC.bmp DST.bmp                  DST is the tenths-of-a-pixel area
                                          average of SRC, byte for byte
  stretch SRC.bmp DST.bmp                 DST is within 1 of Pillow's bilinear
                                          resize of SRC
  deinterlace SRC.bmp DST.bmp WEIGHT      DST is the sequential line blend of SRC

Exits 0 when the check holds, else 1 with the first difference.
"""
import struct
import sys

import numpy as np
from PIL import Image


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def read_bmp(path):
    """Rows as stored (bottom-up), each cut to width x bytes per pixel."""
    data = open(path, "rb").read()
    assert data[:2] == b"BM", path
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    rows = np.frombuffer(data, np.uint8, stride(width, bits) * height, offset)
    rows = rows.reshape(height, stride(width, bits))[:, : width * bits // 8]
    return rows.reshape(height, width, bits // 8)


def first_difference(want, got, tolerance=0):
    bad = np.argwhere(np.abs(want.astype(np.int32) - got.astype(np.int32)) > tolerance)
    if bad.size == 0:
        return None
    at = tuple(bad[0])
    return f"at {at}: model {want[at]} ours {got[at]}"


def check_pillow(path, raw, width, height, bits):
    image = Image.open(path)
    if image.size != (width, height):
        return f"Pillow size {image.size}"
    rows = np.fromfile(raw, np.uint8).reshape(height, stride(width, bits))
    bgr = rows[:, : width * bits // 8].reshape(height, width, bits // 8)[:, :, :3]
    want = bgr[::-1, :, ::-1]  # top-down RGB
    return first_difference(want, np.asarray(image.convert("RGB")))


def spans(source, length):
    """Per destination pixel: list of (source index, weight)."""
    out = []
    for i in range(length):
        start = i * source * 10 // length
        end = (i + 1) * source * 10 // length
        first, last = start // 10, end // 10
        if first == last:
            out.append([(first, 10 - start % 10)])
            continue
        taps = [(first, 10 - start % 10)]
        taps += [(j, 10) for j in range(first + 1, last)]
        taps.append((last, end % 10))
        out.append(taps)
    return out


def shrink(src, width, height):
    h, w, _ = src.shape
    padded = np.zeros((h + 1, w + 1, src.shape[2]), np.uint64)
    padded[:h, :w] = src
    out = np.zeros((height, width, src.shape[2]), np.uint8)
    col_spans = spans(w, width)
    for y, row_taps in enumerate(spans(h, height)):
        rows = np.array([r for r, _ in row_taps])
        rw = np.array([wt for _, wt in row_taps], np.uint64)
        acc = (padded[rows] * rw[:, None, None]).sum(axis=0)
        for x, col_taps in enumerate(col_spans):
            cols = np.array([c for c, _ in col_taps])
            cw = np.array([wt for _, wt in col_taps], np.uint64)
            total = rw.sum() * cw.sum()
            if total:
                out[y, x] = (acc[cols] * cw[:, None]).sum(axis=0) // total
    return out


def deinterlace(src, weight):
    dst = src.astype(np.int64)
    s = src.astype(np.int64)
    height, width, _ = src.shape
    for i in range(0, height - 2, 2):
        above, line, below = s[i], s[i + 1], s[i + 2]
        out = dst[i + 1]
        for x in range(width):
            a, l, b = above[x, :3], line[x, :3], below[x, :3]
            if not (np.all(np.abs(a - b) < 128) and np.any(np.abs(l - a) > 8)):
                continue
            for n in [x] + ([x - 1] if x >= 2 else []) + ([x + 1] if x + 1 < width else []):
                out[n, :3] = (above[n, :3] + below[n, :3] + weight * out[n, :3]) // (weight + 2)
    return dst.astype(np.uint8)


def main(argv):
    what = argv[1]
    if what == "pillow":
        problem = check_pillow(argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]))
    else:
        src, dst = read_bmp(argv[2]), read_bmp(argv[3])
        if what == "shrink":
            problem = first_difference(shrink(src, dst.shape[1], dst.shape[0]), dst)
        elif what == "stretch":
            image = Image.open(argv[2]).convert("RGB")
            wide = image.resize((dst.shape[1], dst.shape[0]), Image.BILINEAR)
            want = np.asarray(wide)[::-1, :, ::-1]  # bottom-up BGR
            problem = first_difference(want, dst[:, :, :3], tolerance=1)
        elif what == "deinterlace":
            problem = first_difference(deinterlace(src, int(argv[4])), dst)
        else:
            problem = f"unknown check {what}"
    if problem:
        print(what, problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
