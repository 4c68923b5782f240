#!/usr/bin/python3
"""Writes animated PNGs made from gnome-icon-theme's spinner sprite sheets into FOLDER.

    sprite_sheet_apngs.py FOLDER

Each sheet (process-working at 16, 22, 32 and 48 pixels) is a grid of square cells, one frame
per cell, read left to right, top to bottom (the sheet's empty rest cell left out). Every size
is written twice: with the sheet's own palette and transparency, and in RGBA; the 48-pixel one
also four times over (a longer file). Every frame covers the whole canvas, rows unfiltered, in
one zlib stream at zlib's default level: what a plain writer makes, which leaves an optimiser
the room animations found in the wild leave it. Pillow only reads the sheets (its own APNG
writer folds frames that differ only in alpha, which all of a spinner's do). A sheet that is
not installed is named on standard error and skipped.
"""
import os
import struct
import sys
import zlib

from PIL import Image

SHEET_FOLDER = "/usr/share/icons/gnome"
SIDES = (16, 22, 32, 48)
# Frame delay as a fraction of a second: the spinner's pace in GNOME, 30 frames a second.
DELAY_NUM, DELAY_DEN = 1, 30
# The longer file plays the cells this many times over.
LONG_REPEAT = 4
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_TYPE_PALETTE, COLOUR_TYPE_RGBA = 3, 6


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def unfiltered(frame, row_bytes):
    raw = frame.tobytes()
    return b"".join(b"\0" + raw[y * row_bytes:(y + 1) * row_bytes] for y in range(frame.height))


def apng(frames, colour_type, plte=b"", trns=b""):
    side = frames[0].width
    row_bytes = side * (4 if colour_type == COLOUR_TYPE_RGBA else 1)
    out = [PNG_SIGNATURE, chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, colour_type, 0, 0, 0)),
           chunk(b"acTL", struct.pack(">II", len(frames), 0))]
    if plte:
        out.append(chunk(b"PLTE", plte))
    if trns:
        out.append(chunk(b"tRNS", trns))
    sequence = 0
    for index, frame in enumerate(frames):
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, side, side, 0, 0,
                                              DELAY_NUM, DELAY_DEN, 0, 0)))
        sequence += 1
        data = zlib.compress(unfiltered(frame, row_bytes))
        if index == 0:
            out.append(chunk(b"IDAT", data))
        else:
            out.append(chunk(b"fdAT", struct.pack(">I", sequence) + data))
            sequence += 1
    out.append(chunk(b"IEND", b""))
    return b"".join(out)


def cells(sheet, side):
    columns, rows = sheet.width // side, sheet.height // side
    every = [sheet.crop((c * side, r * side, (c + 1) * side, (r + 1) * side))
             for r in range(rows) for c in range(columns)]
    return [cell for cell in every if cell.convert("RGBA").getbbox()]


def main():
    if len(sys.argv) != 2:
        print("usage: sprite_sheet_apngs.py FOLDER", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for side in SIDES:
        path = f"{SHEET_FOLDER}/{side}x{side}/animations/process-working.png"
        if not os.path.isfile(path):
            print(f"sprite_sheet_apngs: {path} is missing (Debian package gnome-icon-theme)", file=sys.stderr)
            continue
        with Image.open(path) as sheet:
            sheet.load()
            rgba = cells(sheet.convert("RGBA") if sheet.mode != "RGBA" else sheet, side)
            files = {f"process-working-{side}-rgba.png": apng(rgba, COLOUR_TYPE_RGBA)}
            if sheet.mode == "P":
                palette = sheet.palette.tobytes()
                transparency = sheet.info.get("transparency", b"")
                if isinstance(transparency, int):
                    transparency = b"\xff" * transparency + b"\0"
                indexed = cells(sheet, side)
                files[f"process-working-{side}-palette.png"] = apng(indexed, COLOUR_TYPE_PALETTE,
                                                                    palette, transparency)
            if side == SIDES[-1]:
                files[f"process-working-{side}-rgba-long.png"] = apng(rgba * LONG_REPEAT, COLOUR_TYPE_RGBA)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
