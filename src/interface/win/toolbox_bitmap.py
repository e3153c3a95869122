#!/usr/bin/env python3
"""Writes the control's toolbox picture: a 16x15 24-bit bitmap (a key on a
grey-framed tile), the size a container's toolbox shows.

  toolbox_bitmap.py OUT.bmp
"""
import struct
import sys

WIDTH, HEIGHT = 16, 15
FRAME = (0x80, 0x80, 0x80)
TILE = (0xF0, 0xF0, 0xF0)
KEY = (0x20, 0x60, 0xC0)


def colour(x, y):
    if x in (0, WIDTH - 1) or y in (0, HEIGHT - 1):
        return FRAME
    ring = (x - 5) ** 2 + (y - 5) ** 2
    if 4 <= ring <= 9:  # the key's bow
        return KEY
    if y == 5 and 8 <= x <= 12 or x in (11, 12) and 6 <= y <= 7:  # blade and bit
        return KEY
    return TILE


def main(out):
    row_size = (WIDTH * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in reversed(range(HEIGHT)):  # rows bottom-up
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = colour(x, y)
            row += bytes((b, g, r))
        pixels += row + b"\0" * (row_size - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(out, "wb") as f:
        f.write(head + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1])
