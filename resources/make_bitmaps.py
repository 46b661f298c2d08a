#!/usr/bin/env python3
"""Writes the button's two 16 x 16, 24-bit images: state_on.bmp (green lamp) and
state_off.bmp (red lamp). They differ only in the lamp.

Usage: make_bitmaps.py OUTPUT_DIR
"""
import struct
import sys

# Colours as (red, green, blue).
FIELD = (20, 24, 36)        # dark background of the logo rows
RULE = (0, 0, 0)            # row 11
STRIP = (208, 207, 192)     # rows 12 to 15
SPEAKER = (232, 232, 236)
WAVES = (255, 176, 32)

# Rows 0 to 10: a speaker sending out two sound waves.
LOGO = [
    "................",
    ".......S...W....",
    "......SS....W...",
    "..SSSSSS.W...W..",
    "..SSSSSS..W..W..",
    "..SSSSSS..W..W..",
    "..SSSSSS..W..W..",
    "..SSSSSS.W...W..",
    "......SS....W...",
    ".......S...W....",
    "................",
]
INK = {".": FIELD, "S": SPEAKER, "W": WAVES}

# The lamp fills columns 2 to 13 of rows 13 to 15.
LAMPS = {
    "state_on.bmp": {"edge": (79, 120, 0), "top": (80, 255, 159),
                     "bottom": (0, 255, 0), "right": (80, 207, 159)},
    "state_off.bmp": {"edge": (127, 0, 0), "top": (255, 0, 0),
                      "bottom": (207, 0, 0), "right": (207, 0, 0)},
}


def lamp_pixel(lamp, row, column):
    if row == 13 or column == 2:
        return lamp["edge"]
    if column == 13:
        return lamp["right"]
    return lamp["top"] if row == 14 else lamp["bottom"]


def pixel(lamp, row, column):
    if row <= 10:
        return INK[LOGO[row][column]]
    if row == 11:
        return RULE
    if row >= 13 and 2 <= column <= 13:
        return lamp_pixel(lamp, row, column)
    return STRIP


def bmp_bytes(lamp):
    size = 16
    stride = size * 3  # already a multiple of four
    pixels = bytearray()
    for row in reversed(range(size)):  # a BMP stores its rows bottom-up
        for column in range(size):
            red, green, blue = pixel(lamp, row, column)
            pixels += bytes((blue, green, red))
    assert len(pixels) == stride * size
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, lamp in LAMPS.items():
        with open(f"{sys.argv[1]}/{name}", "wb") as out:
            out.write(bmp_bytes(lamp))


if __name__ == "__main__":
    main()
