#!/usr/bin/env python3
"""Draws the installer's icon: a blue rounded tile with a white arrow pointing down into a
tray, in four 32-bit images of 16, 24, 32 and 48 pixels, and writes them as one .ico file.

usage: make_icon.py OUT.ico
"""
import struct
import sys

SIZES = (16, 24, 32, 48)


def coverage(inside, x, y, samples=4):
    """The share of pixel (x, y) that `inside` covers, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def image(size):
    s = float(size)
    radius = s * 0.2

    def tile(x, y):
        cx = min(max(x, radius), s - radius)
        cy = min(max(y, radius), s - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2

    def arrow(x, y):
        u, v = x / s, y / s
        shaft = 0.42 <= u <= 0.58 and 0.16 <= v <= 0.50
        head = 0.48 <= v <= 0.70 and abs(u - 0.5) <= (0.70 - v) * 1.1
        tray = 0.76 <= v <= 0.84 and 0.22 <= u <= 0.78
        return shaft or head or tray

    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(size):
            a = coverage(tile, x, y)
            w = coverage(arrow, x, y)
            shade = y / s
            blue = (40 + 30 * shade, 110 + 40 * shade, 200 + 30 * shade)  # r, g, b
            r, g, b = (c * (1 - w) + 255 * w for c in blue)
            row += bytes((int(b), int(g), int(r), int(255 * a)))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + mask_row * size, 0, 0, 0, 0)
    return header + pixels + bytes(mask_row * size)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
