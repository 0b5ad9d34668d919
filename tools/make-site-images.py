#!/usr/bin/env python3
"""Draws the pictures of the default site folder and writes them as GIF89a files.

The console frame and fragments name pictures under site/Manage/images/, the public posting
page under site/images/.  We draw our own with a few anti-aliased primitives and encode them
with a small LZW encoder, so building the tree needs nothing but the standard library.

    python3 tools/make-site-images.py [--site DIR] [--preview DIR]

--preview decodes every file just written (with the decoder below) and stores a PNG copy of
it in DIR, so the pictures can be looked at without any image tool.
"""

import argparse
import math
import os
import struct
import zlib

# --------------------------------------------------------------------------------------------
# GIF encoding and decoding


def lzw_encode(indices, min_size):
    """Variable-length LZW as GIF uses it: clear code first, a fresh table when it is full."""
    clear = 1 << min_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nacc = 0
    size = min_size + 1
    next_code = eoi + 1
    table = {}

    def emit(code):
        nonlocal acc, nacc
        acc |= code << nacc
        nacc += size
        while nacc >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8

    emit(clear)
    it = iter(indices)
    w = next(it)
    for k in it:
        key = (w << 8) | k
        code = table.get(key)
        if code is not None:
            w = code
            continue
        emit(w)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            # The decoder adds its entries one code later, so it widens one code later too:
            # widen as soon as the entry just added no longer fits.
            if next_code - 1 == (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table.clear()
            size = min_size + 1
            next_code = eoi + 1
        w = k
    emit(w)
    emit(eoi)
    if nacc:
        out.append(acc & 0xFF)
    return bytes(out)


def lzw_decode(data, min_size, count):
    clear = 1 << min_size
    eoi = clear + 1
    size = min_size + 1
    table = [bytes([i]) for i in range(clear)] + [b"", b""]
    out = bytearray()
    prev = None
    acc = 0
    nacc = 0
    pos = 0
    while len(out) < count:
        while nacc < size:
            if pos >= len(data):
                raise ValueError("LZW data ends early")
            acc |= data[pos] << nacc
            pos += 1
            nacc += 8
        code = acc & ((1 << size) - 1)
        acc >>= size
        nacc -= size
        if code == clear:
            size = min_size + 1
            table = table[: eoi + 1]
            prev = None
            continue
        if code == eoi:
            break
        if prev is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            if len(table) < 4096:
                table.append(table[prev] + entry[:1])
        elif code == len(table):
            entry = table[prev] + table[prev][:1]
            table.append(entry)
        else:
            raise ValueError("bad LZW code")
        if len(table) == (1 << size) and size < 12:
            size += 1
        out += entry
        prev = code
    if len(out) < count:
        raise ValueError("too few pixels")
    return bytes(out[:count])


def encode_gif(width, height, pixels, matte=(255, 255, 255)):
    """pixels: row-major list of (r, g, b) tuples, or None for a transparent pixel."""
    colours = sorted({p for p in pixels if p is not None})
    transparent = any(p is None for p in pixels)
    palette = ([matte] if transparent else []) + colours
    if len(palette) > 256:
        raise ValueError("more than 256 colours")
    bits = max(1, (len(palette) - 1).bit_length())
    index = {c: i + (1 if transparent else 0) for i, c in enumerate(colours)}
    data = bytes(0 if p is None else index[p] for p in pixels)

    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for c in palette + [(0, 0, 0)] * ((1 << bits) - len(palette)):
        out += bytes(c)
    if transparent:
        out += b"\x21\xf9\x04\x01\x00\x00\x00\x00"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    min_size = max(2, bits)
    out.append(min_size)
    lzw = lzw_encode(data, min_size)
    for i in range(0, len(lzw), 255):
        chunk = lzw[i : i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    return bytes(out)


def decode_gif(blob):
    """Reads back a single-image GIF: (width, height, rows of (r, g, b, a))."""
    if blob[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError("not a GIF")
    width, height, flags, _bg, _aspect = struct.unpack("<HHBBB", blob[6:13])
    pos = 13
    palette = []
    if flags & 0x80:
        n = 1 << ((flags & 7) + 1)
        palette = [tuple(blob[pos + 3 * i : pos + 3 * i + 3]) for i in range(n)]
        pos += 3 * n
    transparent = None
    while True:
        tag = blob[pos]
        pos += 1
        if tag == 0x21:
            label = blob[pos]
            pos += 1
            block = bytearray()
            while blob[pos]:
                block += blob[pos + 1 : pos + 1 + blob[pos]]
                pos += 1 + blob[pos]
            pos += 1
            if label == 0xF9 and block[0] & 1:
                transparent = block[3]
        elif tag == 0x2C:
            _x, _y, w, h, iflags = struct.unpack("<HHHHB", blob[pos : pos + 9])
            pos += 9
            if iflags & 0x80:
                n = 1 << ((iflags & 7) + 1)
                palette = [tuple(blob[pos + 3 * i : pos + 3 * i + 3]) for i in range(n)]
                pos += 3 * n
            min_size = blob[pos]
            pos += 1
            data = bytearray()
            while blob[pos]:
                data += blob[pos + 1 : pos + 1 + blob[pos]]
                pos += 1 + blob[pos]
            idx = lzw_decode(bytes(data), min_size, w * h)
            rows = []
            for y in range(h):
                row = []
                for i in idx[y * w : (y + 1) * w]:
                    row.append((0, 0, 0, 0) if i == transparent else palette[i] + (255,))
                rows.append(row)
            return w, h, rows
        else:
            raise ValueError("unexpected block")


def encode_png(width, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, len(rows), 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


# --------------------------------------------------------------------------------------------
# Drawing

WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


class Canvas:
    def __init__(self, w, h, fill=None, matte=WHITE):
        self.w = w
        self.h = h
        self.matte = matte
        self.px = [fill] * (w * h)

    def get(self, x, y):
        return self.px[y * self.w + x]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def rect(self, x, y, w, h, c):
        for yy in range(max(0, y), min(self.h, y + h)):
            for xx in range(max(0, x), min(self.w, x + w)):
                self.px[yy * self.w + xx] = c

    def vgrad(self, x, y, w, h, top, bottom, steps=None):
        for i in range(h):
            t = i / (h - 1) if h > 1 else 0
            if steps:
                t = round(t * (steps - 1)) / (steps - 1)
            self.rect(x, y + i, w, 1, mix(top, bottom, t))

    def shape(self, inside, box, c, ss=4, clip=None):
        """Fills the points where inside(x, y) holds, blending the edge by its coverage."""
        x0, y0, x1, y1 = box
        if clip:
            x0, y0 = max(x0, clip[0]), max(y0, clip[1])
            x1, y1 = min(x1, clip[2]), min(y1, clip[3])
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(x1) + 1), min(self.h, int(y1) + 1)
        offs = [(i + 0.5) / ss for i in range(ss)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = sum(1 for oy in offs for ox in offs if inside(x + ox, y + oy))
                if not hits:
                    continue
                a = round(hits / (ss * ss) * 4) / 4
                if a == 0:
                    continue
                old = self.px[y * self.w + x]
                if old is None:
                    if a < 0.5:
                        continue
                    old = self.matte
                self.px[y * self.w + x] = c if a == 1 else mix(old, c, a)

    def disc(self, cx, cy, r, c, **kw):
        self.shape(
            lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, (cx - r, cy - r, cx + r, cy + r), c, **kw
        )

    def ring(self, cx, cy, r, inner, c, **kw):
        def inside(x, y):
            d = (x - cx) ** 2 + (y - cy) ** 2
            return inner * inner <= d <= r * r

        self.shape(inside, (cx - r, cy - r, cx + r, cy + r), c, **kw)

    def poly(self, pts, c, **kw):
        def inside(x, y):
            hit = False
            n = len(pts)
            for i in range(n):
                ax, ay = pts[i]
                bx, by = pts[(i + 1) % n]
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit

        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), c, **kw)

    def seg(self, ax, ay, bx, by, width, c, **kw):
        """A stroke with round ends."""
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy or 1e-9
        r = width / 2

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            px, py = ax + t * dx - x, ay + t * dy - y
            return px * px + py * py <= r * r

        box = (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r)
        self.shape(inside, box, c, **kw)

    def polyline(self, pts, width, c, **kw):
        for a, b in zip(pts, pts[1:]):
            self.seg(a[0], a[1], b[0], b[1], width, c, **kw)

    def rrect(self, x, y, w, h, r, c, **kw):
        """Rounded rectangle covering [x, x+w) x [y, y+h); r may be a tuple (tl, tr, br, bl)."""
        tl, tr, br, bl = r if isinstance(r, tuple) else (r, r, r, r)

        def inside(px, py):
            if not (x <= px <= x + w and y <= py <= y + h):
                return False
            # each corner: radius, centre of its arc, and which side of the centre is outside
            for rr, cx, cy, sx, sy in (
                (tl, x + tl, y + tl, -1, -1),
                (tr, x + w - tr, y + tr, 1, -1),
                (br, x + w - br, y + h - br, 1, 1),
                (bl, x + bl, y + h - bl, -1, 1),
            ):
                if rr and (px - cx) * sx > 0 and (py - cy) * sy > 0:
                    return (px - cx) ** 2 + (py - cy) ** 2 <= rr * rr
            return True

        self.shape(inside, (x, y, x + w, y + h), c, **kw)

    def frame(self, x, y, w, h, r, c, inner, **kw):
        """A rounded box: outline colour c, fill inner, 1 pixel rim."""
        self.rrect(x, y, w, h, r, c, **kw)
        rr = tuple(max(0, v - 1) for v in r) if isinstance(r, tuple) else max(0, r - 1)
        self.rrect(x + 1, y + 1, w - 2, h - 2, rr, inner, **kw)

    def text(self, x, y, s, c, scale=1):
        for ch in s:
            glyph = FONT.get(ch.upper(), FONT["?"])
            for gy, line in enumerate(glyph):
                for gx, bit in enumerate(line):
                    if bit == "#":
                        self.rect(x + gx * scale, y + gy * scale, scale, scale, c)
            x += 6 * scale

    def save(self, path):
        blob = encode_gif(self.w, self.h, self.px, self.matte)
        with open(path, "wb") as f:
            f.write(blob)
        return blob


def text_width(s, scale=1):
    return len(s) * 6 * scale - scale


# A 5 x 7 pixel font for the few Latin labels in the pictures.
_GLYPHS = """
A .###. #...# #...# ##### #...# #...# #...#
B ####. #...# #...# ####. #...# #...# ####.
C .###. #...# #.... #.... #.... #...# .###.
D ####. #...# #...# #...# #...# #...# ####.
E ##### #.... #.... ####. #.... #.... #####
F ##### #.... #.... ####. #.... #.... #....
G .###. #...# #.... #.### #...# #...# .####
H #...# #...# #...# ##### #...# #...# #...#
I .###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
J ..### ...#. ...#. ...#. ...#. #..#. .##..
K #...# #..#. #.#.. ##... #.#.. #..#. #...#
L #.... #.... #.... #.... #.... #.... #####
M #...# ##.## #.#.# #.#.# #...# #...# #...#
N #...# #...# ##..# #.#.# #..## #...# #...#
O .###. #...# #...# #...# #...# #...# .###.
P ####. #...# #...# ####. #.... #.... #....
Q .###. #...# #...# #...# #.#.# #..#. .##.#
R ####. #...# #...# ####. #.#.. #..#. #...#
S .#### #.... #.... .###. ....# ....# ####.
T ##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
U #...# #...# #...# #...# #...# #...# .###.
V #...# #...# #...# #...# #...# .#.#. ..#..
W #...# #...# #...# #.#.# #.#.# #.#.# .#.#.
X #...# #...# .#.#. ..#.. .#.#. #...# #...#
Y #...# #...# .#.#. ..#.. ..#.. ..#.. ..#..
Z ##### ....# ...#. ..#.. .#... #.... #####
0 .###. #...# #..## #.#.# ##..# #...# .###.
1 ..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.
2 .###. #...# ....# ...#. ..#.. .#... #####
3 ####. ....# ....# .###. ....# ....# ####.
4 ...#. ..##. .#.#. #..#. ##### ...#. ...#.
5 ##### #.... ####. ....# ....# #...# .###.
6 ..##. .#... #.... ####. #...# #...# .###.
7 ##### ....# ...#. ..#.. .#... .#... .#...
8 .###. #...# #...# .###. #...# #...# .###.
9 .###. #...# #...# .#### ....# ...#. .##..
? .###. #...# ....# ...#. ..#.. ..... ..#..
! ..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..
- ..... ..... ..... .###. ..... ..... .....
+ ..... ..#.. ..#.. ##### ..#.. ..#.. .....
. ..... ..... ..... ..... ..... ..... ..#..
"""
FONT = {line[0]: line[2:].split() for line in _GLYPHS.strip().splitlines()}
FONT[" "] = ["....."] * 7


# --------------------------------------------------------------------------------------------
# Palette of the console (red and grey) and of the public page (orange)

RED = (190, 24, 30)
RED_D = (140, 12, 18)
RED_L = (236, 120, 120)
PINK = (255, 214, 214)
INK = (51, 51, 51)
GREY_D = (78, 78, 82)
GREY = (138, 138, 142)
GREY_L = (204, 204, 208)
GREY_XL = (238, 238, 240)
GOLD = (246, 186, 32)
GOLD_D = (176, 120, 8)
GREEN = (44, 150, 64)
GREEN_D = (26, 110, 44)
ORANGE = (240, 138, 19)
ORANGE_D = (210, 104, 0)
ORANGE_BAR = (254, 175, 70)  # the search bar's own colour
LINE = (222, 120, 10)  # bottom rule of the title strip; style.css uses the same #DE780A
CREAM = (255, 247, 234)
CREAM_D = (255, 232, 196)
BLUE = (40, 104, 180)
BLUE_D = (24, 70, 132)

BAND = (62, 62, 66)  # the dark band at the foot of the console's top bar


# --------------------------------------------------------------------------------------------
# Console pictures (site/Manage/images/)


def icon_edit():
    c = Canvas(16, 16)
    c.rect(1, 1, 10, 14, GREY)
    c.rect(2, 2, 8, 12, WHITE)
    for y in (4, 6, 8, 10):
        c.rect(3, y, 5, 1, GREY_L)
    c.seg(13.6, 2.4, 6.6, 9.4, 3.4, GOLD_D)
    c.seg(13.6, 2.4, 6.6, 9.4, 1.8, GOLD)
    c.poly([(5.0, 9.0), (7.0, 11.0), (3.5, 12.5)], GREY_D)
    c.seg(13.8, 2.2, 12.6, 3.4, 2.6, RED)
    return c


def icon_del():
    c = Canvas(16, 16)
    c.rect(6, 1, 4, 1, RED_D)
    c.rect(5, 2, 1, 1, RED_D)
    c.rect(10, 2, 1, 1, RED_D)
    c.rrect(2, 3, 12, 2, 1, RED_D)
    c.poly([(3.5, 5.5), (12.5, 5.5), (11.5, 15), (4.5, 15)], RED_D)
    c.poly([(4.6, 5.5), (11.4, 5.5), (10.6, 14), (5.4, 14)], (222, 64, 60))
    for x in (6.5, 8.5, 10.0):
        c.seg(x, 7, x - (0.3 if x > 9 else 0), 12.5, 0.9, (250, 170, 166))
    return c


def star_points(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        r = r_out if i % 2 == 0 else r_in
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def icon_recommend():
    c = Canvas(16, 16)
    c.poly(star_points(8, 8.6, 7.6, 3.2), GOLD_D)
    c.poly(star_points(8, 8.6, 6.0, 2.5), GOLD)
    c.disc(6.6, 6.8, 1.0, (255, 230, 150))
    return c


def icon_unrecommend():
    c = Canvas(16, 16)
    c.poly(star_points(8, 8.6, 7.6, 3.2), GREY)
    c.poly(star_points(8, 8.6, 6.0, 2.5), GREY_L)
    c.seg(2.5, 13.5, 13.5, 2.5, 2.4, RED)
    return c


def icon_cleared():
    c = Canvas(16, 16)
    c.disc(8, 8, 7.4, GREEN_D)
    c.disc(8, 8, 6.4, GREEN)
    c.polyline([(4.4, 8.2), (7.0, 10.8), (11.8, 5.4)], 2.0, WHITE)
    return c


def flag(c, cloth, edge):
    c.rect(2, 1, 2, 15, GREY_D)
    c.poly([(4, 2), (14.5, 2), (12, 5.5), (14.5, 9), (4, 9)], edge)
    c.poly([(4, 3), (12.6, 3), (10.8, 5.5), (12.6, 8), (4, 8)], cloth)


def icon_delete_complained():
    c = Canvas(16, 16)
    flag(c, (222, 50, 46), RED_D)
    c.rrect(8, 8, 8, 8, 2, RED_D)
    c.seg(10, 10, 14, 14, 1.5, WHITE)
    c.seg(14, 10, 10, 14, 1.5, WHITE)
    return c


def icon_complaint():
    c = Canvas(16, 16)
    flag(c, ORANGE, ORANGE_D)
    return c


def icon_count():
    c = Canvas(16, 16)
    c.rrect(2, 0, 12, 16, 2, GREY_D)
    c.rrect(3, 1, 10, 14, 1, (110, 110, 116))
    c.rect(4, 2, 8, 3, (170, 224, 150))
    c.rect(9, 3, 2, 1, GREEN_D)
    c.rect(6, 3, 2, 1, GREEN_D)
    for row in range(3):
        for col in range(3):
            colour = RED if (row, col) == (2, 2) else WHITE
            c.rect(4 + col * 3, 7 + row * 2 + row // 2, 2, 1, colour)
    return c


def icon_mail():
    c = Canvas(16, 16)
    c.rect(1, 3, 14, 11, BLUE_D)
    c.rect(2, 4, 12, 9, (236, 244, 252))
    c.polyline([(2, 4.5), (8, 9.2), (14, 4.5)], 1.2, BLUE)
    c.seg(2.5, 12.5, 6.2, 8.4, 0.9, (150, 180, 214))
    c.seg(13.5, 12.5, 9.8, 8.4, 0.9, (150, 180, 214))
    return c


def switch_bar(pointing_left):
    """The menu-column switch: a light tab standing on the top bar's dark band."""
    c = Canvas(205, 21, matte=BAND)
    c.rrect(0, 0, 205, 21, (4, 4, 0, 0), GREY)
    c.rrect(1, 1, 203, 20, (3, 3, 0, 0), WHITE)
    for y in range(2, 21):
        t = (y - 2) / 18
        colour = mix((248, 248, 248), (214, 214, 218), round(t * 9) / 9)
        for x in range(1, 204):
            if c.get(x, y) == WHITE:
                c.put(x, y, colour)
    label = "MENU"
    tw = text_width(label)
    x0 = (205 - tw) // 2
    c.text(x0, 7, label, GREY_D)
    # grip lines either side of the label
    for gx0, gx1 in ((40, x0 - 12), (x0 + tw + 12, 165)):
        for y in (8, 12):
            c.rect(gx0, y, gx1 - gx0, 1, (180, 180, 186))
            c.rect(gx0, y + 1, gx1 - gx0, 1, WHITE)
    # a double chevron at both ends: left while the column is shown (click hides it)
    for cx in (20, 185):
        for off in (-3, 3):
            x = cx + off
            if pointing_left:
                pts = [(x + 2.5, 6.5), (x - 1.5, 10.5), (x + 2.5, 14.5)]
            else:
                pts = [(x - 2.5, 6.5), (x + 1.5, 10.5), (x - 2.5, 14.5)]
            c.polyline(pts, 1.8, RED)
    return c


def menu_arrow(up):
    c = Canvas(21, 22, matte=(236, 236, 238))
    c.disc(10.5, 11, 6.5, RED)
    if up:
        pts = [(7.4, 12.6), (10.5, 9.4), (13.6, 12.6)]
    else:
        pts = [(7.4, 9.6), (10.5, 12.8), (13.6, 9.6)]
    c.polyline(pts, 1.7, WHITE)
    return c


def menu_title_bg():
    c = Canvas(4, 22)
    c.vgrad(0, 0, 4, 21, (254, 254, 254), (228, 228, 232), steps=11)
    c.rect(0, 21, 4, 1, (206, 206, 210))
    return c


def menu_dot():
    c = Canvas(5, 5)
    c.rrect(0, 0, 5, 5, 1.2, RED)
    return c


def top_bg():
    c = Canvas(8, 84)
    c.vgrad(0, 0, 8, 63, (204, 34, 40), (150, 14, 20), steps=16)
    c.rect(0, 0, 8, 1, (222, 70, 74))
    c.rect(0, 63, 8, 1, (104, 8, 12))
    c.vgrad(0, 64, 8, 20, (74, 74, 78), BAND, steps=6)
    return c


def console_logo():
    """Logo cell of the top bar: drawn over the red gradient, so the edges blend with red."""
    c = Canvas(220, 50, matte=(176, 22, 28))
    tiles = [(6, 9, WHITE), (22, 9, PINK), (6, 25, PINK), (22, 25, WHITE)]
    for x, y, colour in tiles:
        c.rrect(x, y, 14, 14, 3, colour)
    c.text(46, 10, "KESTRO", WHITE, scale=3)
    c.text(47, 35, "SITE ADMINISTRATION", PINK)
    return c


def welcome_picture():
    w, h = 500, 300
    c = Canvas(w, h, fill=(250, 250, 250))
    c.rect(0, 0, w, 1, GREY_L)
    c.rect(0, h - 1, w, 1, GREY_L)
    c.rect(0, 0, 1, h, GREY_L)
    c.rect(w - 1, 0, 1, h, GREY_L)
    # header band with a few large soft circles
    c.vgrad(1, 1, w - 2, 78, (204, 34, 40), (158, 16, 22), steps=12)
    band = (1, 1, w - 2, 78)
    c.disc(452, 10, 70, (214, 64, 68), clip=band)
    c.disc(372, 86, 46, (180, 28, 34), clip=band)
    c.disc(470, 86, 30, (224, 92, 96), clip=band)
    c.text(30, 16, "WELCOME", WHITE, scale=4)
    c.text(32, 56, "SITE ADMINISTRATION CONSOLE", PINK)
    c.rect(1, 79, w - 2, 3, (120, 10, 16))

    # a monitor with a bar chart and a trend line
    c.rrect(38, 104, 220, 140, 8, GREY_D)
    c.rect(48, 114, 200, 116, (242, 244, 247))
    for gy in range(134, 226, 18):
        c.rect(58, gy, 180, 1, (222, 224, 228))
    bars = [46, 70, 58, 88, 64, 96, 80]
    for i, bh in enumerate(bars):
        x = 66 + i * 24
        c.rect(x, 224 - bh, 14, bh, RED if i % 2 else (208, 208, 212))
    pts = [(73 + i * 24, 210 - bars[i] * 0.9) for i in range(len(bars))]
    c.polyline(pts, 2.2, GREY_D)
    for x, y in pts:
        c.disc(x, y, 3.0, WHITE)
        c.disc(x, y, 2.0, GREY_D)
    c.poly([(128, 244), (168, 244), (176, 264), (120, 264)], GREY)
    c.rrect(98, 262, 100, 8, 3, GREY_D)

    # three cards standing for the console's lists
    cards = [(RED, 104), (GREY_D, 160), (GOLD_D, 216)]
    for colour, y in cards:
        c.rrect(288, y + 2, 180, 44, 6, (228, 228, 232))
        c.frame(286, y, 180, 44, 6, GREY_L, WHITE)
        c.disc(310, y + 22, 11, colour)
        c.rect(330, y + 13, 110, 6, (204, 204, 208))
        c.rect(330, y + 26, 76, 5, (228, 228, 232))
    # small marks on the card icons: a check, a bar, a star
    c.polyline([(304.5, 126), (308.5, 130), (316, 121.5)], 2.2, WHITE)
    c.rect(304, 181, 12, 2, WHITE)
    c.rect(304, 185, 12, 2, WHITE)
    c.poly(star_points(310, 238.5, 6.5, 2.7), WHITE)
    c.rect(0, h - 4, w, 3, RED)
    return c


def welcome_tile():
    c = Canvas(12, 12, fill=WHITE)
    c.put(0, 0, (232, 232, 236))
    c.put(6, 6, (242, 242, 245))
    return c


# --------------------------------------------------------------------------------------------
# Public page pictures (site/images/)


def strip_left():
    """m_7: the dark end of the title strip with a small bullet icon."""
    c = Canvas(41, 29)
    c.rrect(0, 0, 41, 29, (5, 0, 0, 0), LINE)
    c.rrect(1, 1, 40, 27, (4, 0, 0, 0), ORANGE)
    for y in range(1, 28):
        colour = mix((248, 156, 42), ORANGE_D, round((y - 1) / 26 * 8) / 8)
        for x in range(1, 41):
            if c.get(x, y) == ORANGE:
                c.put(x, y, colour)
    c.rect(0, 28, 41, 1, LINE)
    c.ring(21, 14.5, 8, 6.2, WHITE)
    c.poly([(18.6, 10.5), (25.2, 14.5), (18.6, 18.5)], WHITE)
    return c


def strip_light_row(c, x0, x1):
    for y in range(1, 28):
        colour = mix(CREAM, CREAM_D, round((y - 1) / 26 * 6) / 6)
        for x in range(x0, x1):
            c.put(x, y, colour)


def strip_slant():
    """m_4: the slanted step from the dark end to the light title."""
    c = Canvas(9, 29)
    strip_light_row(c, 0, 9)
    c.rect(0, 0, 9, 1, LINE)
    c.rect(0, 28, 9, 1, LINE)
    c.poly([(0, 0), (7.5, 0), (2.5, 29), (0, 29)], ORANGE_D)
    c.poly([(0, 1), (6.4, 1), (1.8, 28), (0, 28)], (242, 136, 24))
    return c


def strip_middle():
    """m_6: background tile under the title text."""
    c = Canvas(4, 29)
    strip_light_row(c, 0, 4)
    c.rect(0, 0, 4, 1, LINE)
    c.rect(0, 28, 4, 1, LINE)
    return c


def strip_right():
    """m_5: the rounded light end of the title strip."""
    c = Canvas(9, 29)
    c.rrect(0, 0, 9, 29, (0, 6, 0, 0), LINE)
    c.rrect(0, 1, 8, 27, (0, 5, 0, 0), CREAM)
    for y in range(1, 28):
        colour = mix(CREAM, CREAM_D, round((y - 1) / 26 * 6) / 6)
        for x in range(0, 8):
            if c.get(x, y) == CREAM:
                c.put(x, y, colour)
    c.rect(0, 28, 9, 1, LINE)
    return c


def site_logo():
    c = Canvas(230, 60)
    # a map pin
    c.disc(24, 22, 15, ORANGE_D)
    c.poly([(11.5, 29), (36.5, 29), (24, 54)], ORANGE_D)
    c.disc(24, 22, 13, ORANGE)
    c.poly([(13.6, 29), (34.4, 29), (24, 50.5)], ORANGE)
    c.disc(24, 22, 6, WHITE)
    c.text(50, 9, "LINTAVO", ORANGE_D, scale=4)
    c.text(52, 43, "CITY CLASSIFIEDS", (120, 120, 124))
    return c


def coin():
    c = Canvas(16, 16)
    c.disc(8, 8, 7.5, GOLD_D)
    c.disc(8, 8, 6.3, GOLD)
    c.ring(8, 8, 4.6, 3.6, (214, 150, 20))
    c.disc(6.2, 5.8, 1.2, (255, 236, 170))
    return c


def post_button():
    w, h = 105, 36
    c = Canvas(w, h)
    c.rrect(0, 0, w, h, 6, (196, 70, 0))
    c.rrect(1, 1, w - 2, h - 2, 5, ORANGE)
    for y in range(1, h - 1):
        colour = mix((255, 150, 40), (232, 96, 8), round((y - 1) / (h - 3) * 10) / 10)
        for x in range(1, w - 1):
            if c.get(x, y) == ORANGE:
                c.put(x, y, colour)
    c.rect(6, 2, w - 12, 1, (255, 190, 120))
    # a pencil in a white circle
    c.disc(22, 18, 11, WHITE)
    c.seg(27.5, 12.5, 18.5, 21.5, 3.6, ORANGE_D)
    c.poly([(16.2, 20.0), (20.0, 23.8), (14.6, 25.4)], GREY_D)
    c.text(42, 11, "POST", WHITE, scale=2)
    return c


def small_button(w, h, label, mark):
    c = Canvas(w, h)
    c.rrect(0, 0, w, h, 3, ORANGE_D)
    c.rrect(1, 1, w - 2, h - 2, 2, CREAM)
    c.disc(9.5, h / 2, 5.5, ORANGE)
    c.text(7, (h - 7) // 2, mark, WHITE)
    c.text(19, (h - 7) // 2, label, ORANGE_D)
    return c


def search_cap(left):
    """Top corner of the search bar; the outside of the corner is the page's white."""
    c = Canvas(8, 30, fill=WHITE)
    r = (7, 0, 0, 0) if left else (0, 7, 0, 0)
    c.rrect(0, 0, 8, 30, r, ORANGE_BAR)
    return c


def badge():
    c = Canvas(40, 48)
    shield = [(3, 6), (20, 1), (37, 6), (37, 24), (33, 33), (20, 46), (7, 33), (3, 24)]
    c.poly(shield, BLUE_D)
    inner = [(6, 8.2), (20, 4.2), (34, 8.2), (34, 23.5), (30.6, 31.4), (20, 42), (9.4, 31.4), (6, 23.5)]
    c.poly(inner, BLUE)
    c.polyline([(12.5, 22), (18, 27.5), (28, 15.5)], 3.4, WHITE)
    return c


# --------------------------------------------------------------------------------------------

CONSOLE = {
    "edit.gif": icon_edit,
    "del.gif": icon_del,
    "icon1.gif": icon_recommend,
    "icon3.gif": icon_cleared,
    "icon4.gif": icon_delete_complained,
    "icon5.gif": icon_complaint,
    "icon6.gif": icon_unrecommend,
    "count.gif": icon_count,
    "mail.gif": icon_mail,
    "control_switch_up.gif": lambda: switch_bar(True),
    "control_switch_down.gif": lambda: switch_bar(False),
    "menu_title_down.gif": lambda: menu_arrow(False),
    "menu_title_up.gif": lambda: menu_arrow(True),
    "menu_title_bg.gif": menu_title_bg,
    "menu_dot.gif": menu_dot,
    "top_bg.gif": top_bg,
    "logo.gif": console_logo,
    "main.gif": welcome_picture,
    "bg.gif": welcome_tile,
}

PUBLIC = {
    "m_4.gif": strip_slant,
    "m_5.gif": strip_right,
    "m_6.gif": strip_middle,
    "m_7.gif": strip_left,
    "logo.gif": site_logo,
    "coin.gif": coin,
    "post_but.gif": post_button,
    "whatpost_but.gif": lambda: small_button(63, 17, "GUIDE", "I"),
    "help_but.gif": lambda: small_button(63, 18, "HELP", "?"),
    "search_left.gif": lambda: search_cap(True),
    "search_right.gif": lambda: search_cap(False),
    "biaoshi.gif": badge,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--site", default=os.path.join(here, "..", "site"))
    parser.add_argument("--preview", help="folder for PNG copies of the pictures")
    args = parser.parse_args()

    for folder, pictures in (("Manage/images", CONSOLE), ("images", PUBLIC)):
        out_dir = os.path.join(args.site, folder)
        os.makedirs(out_dir, exist_ok=True)
        for name, draw in pictures.items():
            canvas = draw()
            blob = canvas.save(os.path.join(out_dir, name))
            w, h, rows = decode_gif(blob)
            back = [None if px[3] == 0 else px[:3] for row in rows for px in row]
            if (w, h) != (canvas.w, canvas.h) or back != canvas.px:
                raise SystemExit(f"{folder}/{name}: does not decode to what was drawn")
            print(f"{folder}/{name}: {w}x{h}, {len(blob)} bytes")
            if args.preview:
                os.makedirs(args.preview, exist_ok=True)
                png = folder.replace("/", "_") + "_" + name[:-4] + ".png"
                with open(os.path.join(args.preview, png), "wb") as f:
                    f.write(encode_png(w, rows))


if __name__ == "__main__":
    main()
