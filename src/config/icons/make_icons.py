#!/usr/bin/python3
"""Draws the application icon (a rounded tile with a sound-wave glyph) as PNG files.

Run from this folder; the PNGs are checked in, so the build needs no Python.
"""
import struct
import zlib

TILE = (15, 118, 110)      # deep teal
GLYPH = (255, 255, 255)
BARS = [0.30, 0.55, 0.85, 0.55, 0.30]  # bar heights as a share of the tile
SAMPLES = 4                             # per axis, for smooth edges


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_bar(x, y):
    width, gap = 0.09, 0.05
    left = 0.5 - (len(BARS) * width + (len(BARS) - 1) * gap) / 2
    for i, height in enumerate(BARS):
        x0 = left + i * (width + gap)
        if x0 <= x <= x0 + width and abs(y - 0.5) <= height / 2:
            return True
    return False


def pixel(px, py, size):
    tile = glyph = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if inside_rounded_square(x, y, 0.22):
                tile += 1
                glyph += inside_bar(x, y)
    n = SAMPLES * SAMPLES
    if tile == 0:
        return (0, 0, 0, 0)
    mix = glyph / tile
    rgb = tuple(round(t * (1 - mix) + g * mix) for t, g in zip(TILE, GLYPH))
    return rgb + (round(255 * tile / n),)


def png(size):
    rows = b"".join(
        b"\0" + bytes(v for px in range(size) for v in pixel(px, py, size)) for py in range(size)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
    with open(name, "wb") as f:
        f.write(png(size))
