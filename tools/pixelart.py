#!/usr/bin/env python3
"""Turns a pixel-art text file into a 16-colour .ico (with transparency mask) or .bmp.

The art file: '#' lines are comments; 'key C N' gives the character C the colour N of the
standard 16-colour palette (0 black ... 15 white), 'key C transparent' makes C see-through
(icons only); every other non-empty line is one row of pixels, top row first, one character
per pixel. Usage: pixelart.py ico|bmp ART OUT
"""
import struct
import sys

# The standard 16-colour palette as (red, green, blue), in palette order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT = -1


def read_art(path):
    keys, rows = {}, []
    with open(path, encoding="ascii") as art:
        for number, line in enumerate(art, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            words = line.split()
            if words[0] == "key" and len(words) == 3 and len(words[1]) == 1:
                keys[words[1]] = TRANSPARENT if words[2] == "transparent" else int(words[2])
                continue
            unknown = sorted(set(line) - set(keys))
            if unknown:
                sys.exit(f"{path}:{number}: no key for {unknown}")
            rows.append([keys[c] for c in line])
    if not rows or any(len(row) != len(rows[0]) for row in rows):
        sys.exit(f"{path}: rows missing or of different widths")
    return rows


def bitmap_rows(rows, width_bits, pixel_bits):
    """Packs rows bottom-up, each padded to a multiple of 4 bytes, as a DIB stores them."""
    stride = (len(rows[0]) * width_bits + 31) // 32 * 4
    out = b""
    for row in reversed(rows):
        bits = 0
        for value in row:
            bits = (bits << width_bits) | pixel_bits(value)
        total = len(row) * width_bits
        out += (bits << (stride * 8 - total)).to_bytes(stride, "big")
    return out


def dib(rows, with_mask):
    width, height = len(rows[0]), len(rows)
    # An icon's header counts the colour rows and the mask rows together.
    header = struct.pack("<IiiHHIIiiII", 40, width, height * (2 if with_mask else 1), 1, 4, 0,
                         0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colours = bitmap_rows(rows, 4, lambda v: 0 if v == TRANSPARENT else v)
    body = header + palette + colours
    if with_mask:
        body += bitmap_rows(rows, 1, lambda v: 1 if v == TRANSPARENT else 0)
    return body


def main():
    kind, art, out = sys.argv[1:4]
    rows = read_art(art)
    width, height = len(rows[0]), len(rows)
    if kind == "ico":
        image = dib(rows, True)
        data = struct.pack("<HHH", 0, 1, 1)
        data += struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(image), 22)
        data += image
    elif kind == "bmp":
        if any(TRANSPARENT in row for row in rows):
            sys.exit(f"{art}: a bitmap has no transparent pixels")
        image = dib(rows, False)
        data = struct.pack("<2sIHHI", b"BM", 14 + len(image), 0, 0, 14 + 40 + 64) + image
    else:
        sys.exit("usage: pixelart.py ico|bmp ART OUT")
    with open(out, "wb") as target:
        target.write(data)


if __name__ == "__main__":
    main()
