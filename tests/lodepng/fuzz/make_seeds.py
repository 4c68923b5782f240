#!/usr/bin/env python3
"""Writes small PNG files of every colour type into the folder given as the argument, each
prefixed with the fuzzer's settings byte, as the starting corpus of the decoder fuzzer."""
import os
import random
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def passes(w, h, interlace):
    if not interlace:
        return [(w, h)]
    table = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    out = []
    for x0, y0, dx, dy in table:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        if pw and ph:
            out.append((pw, ph))
    return out


def png(rng, w, h, depth, ctype, interlace):
    bpp = CHANNELS[ctype] * depth
    raw = b""
    for pw, ph in passes(w, h, interlace):
        for _ in range(ph):
            raw += bytes([rng.randrange(5)]) + bytes(rng.randrange(256) for _ in range((pw * bpp + 7) // 8))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    if ctype == 3:
        out += chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * (1 << depth))))
        out += chunk(b"tRNS", bytes(rng.randrange(256) for _ in range(1 << (depth - 1))))
    if ctype == 0:
        out += chunk(b"tRNS", struct.pack(">H", rng.randrange(1 << depth)))
    if ctype == 2:
        out += chunk(b"tRNS", struct.pack(">HHH", 1, 2, 3))
    out += chunk(b"tEXt", b"k\x00v")
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)
    n = 0
    for ctype, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlace in (0, 1):
                w, h = rng.randrange(1, 20), rng.randrange(1, 20)
                settings = rng.randrange(256)
                with open(os.path.join(folder, "seed%03d.png" % n), "wb") as f:
                    f.write(bytes([settings]) + png(rng, w, h, depth, ctype, interlace))
                n += 1


main()
