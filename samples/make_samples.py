#!/usr/bin/env python3
"""Writes the demo's sample images: plain, unoptimised encodings of synthetic pictures.

The PNG files use filter 0 on every row and zlib level 1, as a simple exporter would; the JPEG
files come from cjpeg (libjpeg-turbo-progs) at quality 92 without Huffman optimisation.
Run it from this folder; the images are committed, so it is only needed to remake them.
"""
import math
import random
import struct
import subprocess
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(name, width, height, colour_type, rows, palette=None, trns=None, text=None):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if text:
        out += png_chunk(b"tEXt", b"Comment\x00" + text.encode())
    if palette:
        out += png_chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns:
        out += png_chunk(b"tRNS", bytes(trns))
    out += png_chunk(b"IDAT", zlib.compress(raw, 1))
    out += png_chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(out)


def gradient(width, height):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            row += [x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 255 // (width + height - 2)]
        rows.append(row)
    return rows


def sprite(width, height):
    rows = []
    cx, cy, radius = width / 2, height / 2, min(width, height) * 0.4
    for y in range(height):
        row = []
        for x in range(width):
            d = math.hypot(x - cx, y - cy)
            alpha = 255 if d < radius - 1 else (0 if d > radius + 1 else int(255 * (radius + 1 - d) / 2))
            row += [200, 40 + (y * 150) // height, 60, alpha]
        rows.append(row)
    return rows


def icon(width, height):
    palette = [(255, 255, 255), (30, 30, 30), (220, 60, 60), (60, 160, 60), (50, 90, 200), (240, 200, 40)]
    rows = []
    for y in range(height):
        rows.append([((x // 8) + (y // 8)) % len(palette) if (x * y) % 7 else 1 for x in range(width)])
    return rows, palette


def photo_ppm(name, width, height):
    rnd = random.Random(7)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            base = 128 + 90 * math.sin(x / 23.0) * math.cos(y / 17.0)
            noise = rnd.randint(-12, 12)
            pixels += bytes([max(0, min(255, int(base + noise))),
                             max(0, min(255, int(base * 0.8 + y / 4 + noise))),
                             max(0, min(255, int(255 - base + noise)))])
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)


def main():
    write_png("gradient.png", 160, 120, 2, gradient(160, 120), text="demo gradient")
    write_png("sprite.png", 96, 96, 6, sprite(96, 96))
    rows, palette = icon(64, 64)
    write_png("icon.png", 64, 64, 3, rows, palette=palette)
    photo_ppm("/tmp/dravo-photo.ppm", 200, 150)
    subprocess.run(["cjpeg", "-quality", "92", "-outfile", "photo.jpg", "/tmp/dravo-photo.ppm"], check=True)
    subprocess.run(["cjpeg", "-quality", "85", "-progressive", "-outfile", "photo-progressive.jpg",
                    "/tmp/dravo-photo.ppm"], check=True)


if __name__ == "__main__":
    main()
