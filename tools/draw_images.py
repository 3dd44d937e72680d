#!/usr/bin/env python3
"""Draws the two images of the station's pages, using only the Python standard library.

  Kestrion-Icon.png  567 x 524 RGBA: a dark slate-grey barcode whose middle bars give way
                     to a black heart crossed by a pulse line (written to admin/ and public/,
                     byte for byte the same).
  done.gif           498 x 498, 21 frames of 100 ms, looping forever: a ring of black bars
                     turning around the word "Loading", "Please Wait" and a mouse pointer below.

Run from anywhere:  python3 tools/draw_images.py [repository root]
The output is deterministic, so running it again leaves the committed files unchanged.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Shared geometry helpers


def point_segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    cx, cy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(cx * cx + cy * cy)


def inside_polygon(px, py, points):
    """Even-odd rule."""
    inside = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > py) != (y2 > py):
            if px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
    return inside


def subsample_offsets(n):
    return [(i + 0.5) / n for i in range(n)]


# ---------------------------------------------------------------------------
# PNG (8-bit RGBA)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png_rgba(width, height, rows):
    """rows: list of bytes objects, each width * 4 long."""
    raw = bytearray()
    previous = bytes(width * 4)
    for row in rows:
        # Filter type 2 (Up) compresses the long vertical bars well.
        raw.append(2)
        raw.extend(bytes((row[i] - previous[i]) & 0xFF for i in range(len(row))))
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# The icon

ICON_W, ICON_H = 567, 524
SLATE = (47, 79, 79)        # dark slate grey
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

BAR_TOP, BAR_BOTTOM = 62, 462
HEART_CX, HEART_CY, HEART_SCALE = 283.5, 258.0, 104.0
PULSE_HALF_WIDTH = 7.0
# The pulse: flat, a small bump, the sharp spike and its dip, then flat again.
PULSE = [(140, 262), (200, 262), (214, 246), (228, 262), (250, 262), (266, 190),
         (290, 336), (310, 232), (322, 262), (427, 262)]


def icon_bar_columns():
    """Bars as [x0, x1) pixel intervals, leaving the middle free for the heart."""
    widths = [14, 6, 6, 18, 8, 5, 12, 6]
    gaps = [7, 5, 9, 5, 7, 9, 6]
    left = []
    x = 22
    for i, w in enumerate(widths):
        left.append((x, x + w))
        x += w + (gaps[i] if i < len(gaps) else 0)
    # Mirror the left half so the drawing is symmetric about the heart.
    right = [(ICON_W - b, ICON_W - a) for a, b in reversed(left)]
    return left + right


def in_heart(x, y):
    hx = (x - HEART_CX) / HEART_SCALE
    hy = -(y - HEART_CY) / HEART_SCALE + 0.1
    q = hx * hx + hy * hy - 1.0
    return q * q * q - hx * hx * hy * hy * hy <= 0.0


def near_pulse(x, y):
    if x < PULSE[0][0] - PULSE_HALF_WIDTH or x > PULSE[-1][0] + PULSE_HALF_WIDTH:
        return False
    if y < 180 or y > 346:
        return False
    for (ax, ay), (bx, by) in zip(PULSE, PULSE[1:]):
        if point_segment_distance(x, y, ax, ay, bx, by) <= PULSE_HALF_WIDTH:
            return True
    return False


def icon_colour_at(x, y, bar_columns):
    """Colour of one sample, or None where the icon is transparent."""
    if near_pulse(x, y):
        # White across the heart, slate grey where the line runs out to the bars.
        return WHITE if in_heart(x, y) else SLATE
    if in_heart(x, y):
        return BLACK
    if BAR_TOP <= y < BAR_BOTTOM:
        for a, b in bar_columns:
            if a <= x < b:
                return SLATE
    return None


def draw_icon():
    columns = icon_bar_columns()
    offsets = subsample_offsets(4)
    samples = len(offsets) ** 2
    rows = []
    for py in range(ICON_H):
        row = bytearray()
        for px in range(ICON_W):
            # Plain pixels far from any edge of the heart or pulse need one sample only.
            detailed = 125 <= px <= 442 and 135 <= py <= 385
            if not detailed:
                colour = icon_colour_at(px + 0.5, py + 0.5, columns)
                row.extend((0, 0, 0, 0) if colour is None else (*colour, 255))
                continue
            r = g = b = a = 0
            for oy in offsets:
                for ox in offsets:
                    colour = icon_colour_at(px + ox, py + oy, columns)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a == 0:
                row.extend((0, 0, 0, 0))
            else:
                row.extend((round(r / a), round(g / a), round(b / a), round(255 * a / samples)))
        rows.append(bytes(row))
    return encode_png_rgba(ICON_W, ICON_H, rows)


# ---------------------------------------------------------------------------
# GIF (LZW by hand)


def lzw_encode(indices, min_code_size):
    """GIF-flavoured LZW: variable code width up to 12 bits, no early change."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    state = {"bits": 0, "count": 0, "size": min_code_size + 1, "next": end + 1}
    table = {}

    def emit(code):
        state["bits"] |= code << state["count"]
        state["count"] += state["size"]
        while state["count"] >= 8:
            out.append(state["bits"] & 0xFF)
            state["bits"] >>= 8
            state["count"] -= 8
        if code == clear:
            table.clear()
            state["size"] = min_code_size + 1
            state["next"] = end + 1
        elif state["next"] >= (1 << state["size"]) and state["size"] < 12:
            state["size"] += 1

    emit(clear)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix << 8) | k
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix)
        if state["next"] < 4096:
            table[key] = state["next"]
            state["next"] += 1
        else:
            emit(clear)
        prefix = k
    emit(prefix)
    emit(end)
    if state["count"] > 0:
        out.append(state["bits"] & 0xFF)
    return bytes(out)


def gif_sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out.extend(chunk)
    out.append(0)
    return bytes(out)


def encode_gif(width, height, palette, frames, delay_cs):
    """palette: list of (r, g, b), a power of two long; frames: lists of palette indices."""
    depth = max(1, (len(palette) - 1).bit_length())
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((depth - 1) << 4) | (depth - 1), 0, 0)
    for colour in palette:
        out += bytes(colour)
    # Loop forever.
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    min_code_size = max(2, depth)
    for frame in frames:
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(min_code_size)
        out += gif_sub_blocks(lzw_encode(frame, min_code_size))
    out += b"\x3b"
    return bytes(out)


# ---------------------------------------------------------------------------
# The loading animation

GIF_SIZE = 498
GIF_FRAMES = 21
RING_CX, RING_CY = 249.0, 200.0
RING_INNER, RING_OUTER, BAR_HALF_WIDTH = 108.0, 160.0, 11.0
RING_BARS = 12
GREY_LEVELS = 16

# 5 x 7 glyphs, one string per row, "#" is ink; rows past the seventh hang below the line.
FONT = {
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "d": ["....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "g": [".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}

# A classic arrow pointer, in units of its own 12 x 19 grid, tip at (0, 0).
POINTER = [(0, 0), (0, 16), (4, 12.5), (7, 19), (9.5, 18), (6.6, 11.6), (11.5, 11.6)]
POINTER_SCALE = 3.0
POINTER_TOP = 428.0


def text_ink(text, scale, centre_x, top):
    """Set of (x, y) pixels covered by the text, centred on centre_x."""
    width = len(text) * 6 * scale - scale
    left = round(centre_x - width / 2)
    ink = set()
    for index, char in enumerate(text):
        glyph = FONT[char]
        for gy, line in enumerate(glyph):
            for gx, cell in enumerate(line):
                if cell != "#":
                    continue
                x0 = left + (index * 6 + gx) * scale
                y0 = top + gy * scale
                for y in range(y0, y0 + scale):
                    for x in range(x0, x0 + scale):
                        ink.add((x, y))
    return ink


def loading_layers():
    """Per pixel: coverage of the still parts, and (bar index, coverage) of the turning ring."""
    still = [0.0] * (GIF_SIZE * GIF_SIZE)
    ring = [None] * (GIF_SIZE * GIF_SIZE)
    for x, y in text_ink("Loading", 4, RING_CX, round(RING_CY) - 14):
        still[y * GIF_SIZE + x] = 1.0
    for x, y in text_ink("Please Wait", 4, RING_CX, 382):
        still[y * GIF_SIZE + x] = 1.0

    pointer = [(RING_CX - 15 + px * POINTER_SCALE, POINTER_TOP + py * POINTER_SCALE) for px, py in POINTER]
    offsets = subsample_offsets(3)
    for y in range(int(POINTER_TOP) - 1, int(POINTER_TOP + 20 * POINTER_SCALE) + 2):
        for x in range(int(RING_CX) - 17, int(RING_CX) + 22):
            hits = sum(inside_polygon(x + ox, y + oy, pointer) for oy in offsets for ox in offsets)
            still[y * GIF_SIZE + x] = max(still[y * GIF_SIZE + x], hits / 9)

    bars = []
    for k in range(RING_BARS):
        angle = 2 * math.pi * k / RING_BARS
        dx, dy = math.sin(angle), -math.cos(angle)
        bars.append((RING_CX + dx * RING_INNER, RING_CY + dy * RING_INNER,
                     RING_CX + dx * RING_OUTER, RING_CY + dy * RING_OUTER))
    reach = RING_OUTER + BAR_HALF_WIDTH + 1
    for y in range(int(RING_CY - reach), int(RING_CY + reach) + 1):
        for x in range(int(RING_CX - reach), int(RING_CX + reach) + 1):
            r = math.hypot(x + 0.5 - RING_CX, y + 0.5 - RING_CY)
            if r < RING_INNER - BAR_HALF_WIDTH - 1 or r > reach:
                continue
            # The nearest bar by angle is the only one that can cover this pixel.
            angle = math.atan2(x + 0.5 - RING_CX, -(y + 0.5 - RING_CY)) % (2 * math.pi)
            k = round(angle / (2 * math.pi) * RING_BARS) % RING_BARS
            hits = sum(point_segment_distance(x + ox, y + oy, *bars[k]) <= BAR_HALF_WIDTH
                       for oy in offsets for ox in offsets)
            if hits:
                ring[y * GIF_SIZE + x] = (k, hits / 9)
    return still, ring


def draw_loading_gif():
    still, ring = loading_layers()
    palette = [(v, v, v) for v in (round(i * 255 / (GREY_LEVELS - 1)) for i in range(GREY_LEVELS))]
    frames = []
    for frame in range(GIF_FRAMES):
        # The darkest bar goes once round the ring over the 21 frames; the others fade behind it.
        head = 2 * math.pi * frame / GIF_FRAMES
        darkness = []
        for k in range(RING_BARS):
            behind = (head - 2 * math.pi * k / RING_BARS) % (2 * math.pi)
            darkness.append(1.0 - 0.82 * behind / (2 * math.pi))
        pixels = bytearray(GIF_SIZE * GIF_SIZE)
        for i in range(GIF_SIZE * GIF_SIZE):
            ink = still[i]
            bar = ring[i]
            if bar is not None:
                ink = max(ink, bar[1] * darkness[bar[0]])
            pixels[i] = round((1.0 - ink) * (GREY_LEVELS - 1))
        frames.append(pixels)
    return encode_gif(GIF_SIZE, GIF_SIZE, palette, frames, 10)


# ---------------------------------------------------------------------------


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    icon = draw_icon()
    for folder in ("admin", "public"):
        write(os.path.join(root, folder, "Kestrion-Icon.png"), icon)
    write(os.path.join(root, "public", "done.gif"), draw_loading_gif())


if __name__ == "__main__":
    main()
