#!/usr/bin/env python3
"""Draws the exporter's icon, a blue eye, and writes it as a 32x32 32-bit ICO file.

The shapes are signed-distance functions in pixel units; a pixel's alpha is the part
of it the shape covers, so edges blend into the transparent background.

    scripts/make_favicon.py [ICO_PATH] [--preview PNG_PATH]

ICO_PATH defaults to src/server/favicon.ico. --preview also writes an enlarged PNG
on a light background, for looking at the artwork.
"""

import argparse
import math
import pathlib
import struct
import zlib

SIZE = 32
BLUE = (0, 68, 217)  # red, green, blue

# The eye's outline is the lens between two circles of this radius.
LENS_HALF_WIDTH = 14.0
LENS_HALF_HEIGHT = 8.5
OUTLINE_WIDTH = 2.2
IRIS_RADIUS = 5.6
PUPIL_RADIUS = 2.2
CENTRE = SIZE / 2


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def lens(x, y):
    """Intersection of two circles whose chord is the eye's width."""
    a, h = LENS_HALF_WIDTH, LENS_HALF_HEIGHT
    r = (a * a + h * h) / (2 * h)
    offset = r - h
    upper_arc = circle(x, y, CENTRE, CENTRE + offset, r)
    lower_arc = circle(x, y, CENTRE, CENTRE - offset, r)
    return max(upper_arc, lower_arc)


def eye(x, y):
    outline = abs(lens(x, y)) - OUTLINE_WIDTH / 2
    iris = circle(x, y, CENTRE, CENTRE, IRIS_RADIUS)
    pupil = circle(x, y, CENTRE, CENTRE, PUPIL_RADIUS)
    iris_with_pupil_hole = max(iris, -pupil)
    return min(outline, iris_with_pupil_hole)


def alpha_at(col, row):
    """Alpha (0..255) of the pixel in column col, row row counted from the top."""
    distance = eye(col + 0.5, row + 0.5)
    coverage = min(1.0, max(0.0, 0.5 - distance))
    return round(coverage * 255)


def pixels():
    """Rows from the top, each a list of (r, g, b, a)."""
    rows = []
    for row in range(SIZE):
        line = []
        for col in range(SIZE):
            a = alpha_at(col, row)
            line.append(BLUE + (a,) if a else (0, 0, 0, 0))
        rows.append(line)
    return rows


def ico_bytes(rows):
    colour = bytearray()
    for line in reversed(rows):  # the bitmap runs from the bottom row up
        for r, g, b, a in line:
            colour += bytes((b, g, r, a))
    mask = bytes(SIZE * SIZE // 8)  # 1 bit per pixel, rows already 4-byte aligned
    bitmap_header = struct.pack(
        "<IiiHHIIiiII",
        40,  # header size
        SIZE,  # width
        SIZE * 2,  # height: picture plus mask
        1,  # planes
        32,  # bits per pixel
        0,  # no compression
        len(colour) + len(mask),
        0, 0,  # resolution
        0, 0,  # palette colours
    )
    image = bitmap_header + colour + mask
    header = struct.pack("<HHH", 0, 1, 1)  # reserved, icon, one image
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def png_preview(rows, scale=8, background=(245, 245, 245)):
    raw = bytearray()
    for line in rows:
        scanline = bytearray()
        for r, g, b, a in line:
            blended = [round((c * a + bg * (255 - a)) / 255) for c, bg in zip((r, g, b), background)]
            scanline += bytes(blended) * scale
        for _ in range(scale):
            raw += b"\x00" + scanline

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    side = SIZE * scale
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def main():
    default_ico = pathlib.Path(__file__).resolve().parent.parent / "src" / "server" / "favicon.ico"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ico", nargs="?", type=pathlib.Path, default=default_ico)
    parser.add_argument("--preview", type=pathlib.Path, help="also write an enlarged PNG")
    args = parser.parse_args()

    rows = pixels()
    data = ico_bytes(rows)
    assert len(data) == 4286, len(data)
    args.ico.write_bytes(data)
    if args.preview:
        args.preview.write_bytes(png_preview(rows))


if __name__ == "__main__":
    main()
