#!/usr/bin/env python3
"""Draws the application icon (a blue rounded square holding a white window with a "V") and writes
32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns beside this script. Pure Python."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y, size):
    # Coordinates in 0..1 with the pixel's centre; 4x4 supersampling smooths the edges.
    samples = []
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            samples.append(colour_at(u, v))
    return tuple(round(sum(s[i] for s in samples) / len(samples)) for i in range(4))


def inside_rounded(u, v, inset, radius):
    dx = max(inset + radius - u, 0, u - (1 - inset - radius))
    dy = max(inset + radius - v, 0, v - (1 - inset - radius))
    return dx * dx + dy * dy <= radius * radius


def near_segment(u, v, a, b, width):
    ax, ay = a
    bx, by = b
    t = max(0, min(1, ((u - ax) * (bx - ax) + (v - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    px, py = ax + t * (bx - ax), ay + t * (by - ay)
    return math.hypot(u - px, v - py) <= width


def colour_at(u, v):
    if not inside_rounded(u, v, 0.03, 0.2):
        return (0, 0, 0, 0)
    # Background: a vertical blue gradient.
    background = (int(40 + 30 * v), int(110 + 40 * v), int(230 - 20 * v), 255)
    if inside_rounded(u, v, 0.18, 0.06):
        if v < 0.32:  # the window's title bar
            return (210, 225, 250, 255)
        if near_segment(u, v, (0.33, 0.42), (0.5, 0.72), 0.055) or near_segment(u, v, (0.67, 0.42), (0.5, 0.72), 0.055):
            return (40, 110, 230, 255)
        return (255, 255, 255, 255)
    return background


def png(size):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            row.extend(pixel(x, y, size))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # Directory of PNG-compressed images (Windows Vista and later read these).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    small, medium, large = png(32), png(128), png(256)
    write("32x32.png", small)
    write("128x128.png", medium)
    write("128x128@2x.png", large)
    write("icon.ico", ico([(32, small), (128, medium), (256, large)]))
    write("icon.icns", icns([(b"ic07", medium), (b"ic08", large)]))
