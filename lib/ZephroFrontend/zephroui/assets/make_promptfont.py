#!/usr/bin/env python3
"""Builds the "promptfont" glyph font the input layer's binding texts use.

Every code point that the input layer writes for a key, button or stick gets a glyph drawn
here: a key cap (a rounded frame) for keys, a round cap for buttons, a cap with an arrow for
stick halves, each with an inner mark that tells the glyphs of one kind apart. Usage:
    make_promptfont.py OUTPUT.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UPM = 1000
ADVANCE = 1000

# The code points of the input layer's glyph texts (keyboard, controller buttons, stick halves).
KEY_CAPS = (
    list(range(0xFF21, 0xFF21 + 26))      # A..Z
    + list(range(0xFF10, 0xFF10 + 10))    # 0..9
    + list(range(0x2460, 0x2460 + 12))    # F1..F12
    + [0x23F4, 0x23F5, 0x23F6, 0x23F7]    # arrows
    + [0x2429, 0x242B, 0x242C, 0x242D, 0x242E, 0x242F, 0x2430, 0x2431, 0x2432, 0x2433,
       0x2434, 0x2435, 0x2436, 0x2437, 0x2438, 0x2439, 0x243A]
)
BUTTONS = [0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
           0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7]
STICKS = [0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x21C1, 0x21BD, 0x21C3, 0x21BF, 0x2196, 0x21DC, 0x2197, 0x21DD]


def rect(pen, x0, y0, x1, y1, clockwise=True):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)] if clockwise else [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def octagon(pen, cx, cy, r, clockwise=True):
    k = int(r * 0.41)
    pts = [(cx - k, cy - r), (cx - r, cy - k), (cx - r, cy + k), (cx - k, cy + r),
           (cx + k, cy + r), (cx + r, cy + k), (cx + r, cy - k), (cx + k, cy - r)]
    if not clockwise:
        pts.reverse()
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def mark(pen, index):
    # Up to 6 small squares in a 3 x 2 grid, set by the bits of the glyph's index (plus one).
    bits = index + 1
    for i in range(6):
        if bits & (1 << i):
            x = 330 + (i % 3) * 120
            y = 330 + (i // 3) * 160
            rect(pen, x, y, x + 90, y + 110)


def key_cap(index):
    pen = TTGlyphPen(None)
    rect(pen, 80, 60, 920, 900)
    rect(pen, 160, 140, 840, 820, clockwise=False)
    mark(pen, index)
    return pen.glyph()


def button(index):
    pen = TTGlyphPen(None)
    octagon(pen, 500, 480, 430)
    octagon(pen, 500, 480, 350, clockwise=False)
    mark(pen, index)
    return pen.glyph()


def stick(index):
    pen = TTGlyphPen(None)
    octagon(pen, 500, 480, 430)
    octagon(pen, 500, 480, 350, clockwise=False)
    # An arrow pointing one of eight ways.
    direction = index % 8
    arrows = {
        0: [(460, 300), (460, 560), (380, 560), (500, 700), (620, 560), (540, 560), (540, 300)],
        1: [(540, 660), (540, 400), (620, 400), (500, 260), (380, 400), (460, 400), (460, 660)],
    }
    pts = arrows[direction % 2]
    if direction >= 2:
        # Turn the arrow a quarter for the second axis.
        pts = [(1000 - y, x - 20) for (x, y) in pts]
        pts.reverse()
    if direction >= 4:
        mark(pen, direction)
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()
    return pen.glyph()


def main():
    out = sys.argv[1]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    cmap = {}
    for i, cp in enumerate(KEY_CAPS):
        name = "key%04X" % cp
        glyphs[name] = key_cap(i)
        cmap[cp] = name
    for i, cp in enumerate(BUTTONS):
        name = "btn%04X" % cp
        glyphs[name] = button(i)
        cmap[cp] = name
    for i, cp in enumerate(STICKS):
        name = "stk%04X" % cp
        glyphs[name] = stick(i)
        cmap[cp] = name
    order = list(glyphs.keys())
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (ADVANCE if name != ".notdef" else 500, 0) for name in order})
    fb.setupHorizontalHeader(ascent=900, descent=-100)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=900, sTypoDescender=-100, usWinAscent=900, usWinDescent=100)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main()
