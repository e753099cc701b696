#!/usr/bin/env python3
"""Builds the "promptfont" glyph font the input layer's binding texts use.

Every code point that the input layer writes for a key, button or stick gets a picture of what
it stands for: a key cap with the key's name on it, a round button with its name (a D-pad
button is a cross with its arm filled), a stick with an arrow that points the way the stick is
pushed, a trigger with the way it moves. The names are drawn with the outlines of a label font
(DejaVu Sans Bold), shrunk to fit the cap. Usage:
    make_promptfont.py OUTPUT.ttf LABEL_FONT.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

UPM = 1000
ADVANCE = 1000

# Keyboard keys: the input layer's code point and the name on the cap.
KEYS = (
    [(0xFF21 + i, chr(ord("A") + i)) for i in range(26)]
    + [(0xFF10 + i, str(i)) for i in range(10)]
    + [(0x2460 + i, "F%d" % (i + 1)) for i in range(12)]
    + [(0x23F4, "\u2190"), (0x23F5, "\u2192"), (0x23F6, "\u2191"), (0x23F7, "\u2193")]
    + [(0x2429, "\u21e7"), (0x242B, "Tab"), (0x242C, "Caps"), (0x242D, "Bksp"), (0x242E, "Enter"), (0x242F, "Esc"),
       (0x2430, "PrtSc"), (0x2431, "ScrLk"), (0x2432, "Pause"), (0x2433, "NumLk"), (0x2434, "Ins"), (0x2435, "Home"),
       (0x2436, "PgUp"), (0x2437, "Del"), (0x2438, "End"), (0x2439, "PgDn"), (0x243A, "Space")]
)
# Controller buttons: round caps with a name; the D-pad's four are crosses (the way to fill).
BUTTONS = [(0x21A7, "A"), (0x21A6, "B"), (0x21A4, "X"), (0x21A5, "Y"), (0x21FA, "Back"), (0x21F9, "Home"),
           (0x21FB, "Start"), (0x21BA, "LS"), (0x21BB, "RS"), (0x2198, "LB"), (0x2199, "RB"), (0x21E5, "M"),
           (0x2276, "P1"), (0x2277, "P2"), (0x2278, "P3"), (0x2279, "P4"), (0x21E7, "Pad")]
DPAD = [(0x219F, "up"), (0x21A1, "down"), (0x219E, "left"), (0x21A0, "right")]
# Stick halves (SDL's axes: positive x is right, positive y is down) and trigger halves.
STICKS = [(0x21C0, "L", "right"), (0x21BC, "L", "left"), (0x21C2, "L", "down"), (0x21BE, "L", "up"),
          (0x21C1, "R", "right"), (0x21BD, "R", "left"), (0x21C3, "R", "down"), (0x21BF, "R", "up")]
TRIGGERS = [(0x2196, "LT", "down"), (0x21DC, "LT", "up"), (0x2197, "RT", "down"), (0x21DD, "RT", "up")]


class Labels:
    """Draws text with the outlines of a TrueType font, fitted into a box."""

    def plain(self, ch, cap):
        # One character as plain text, its capitals `cap` units tall on the baseline; returns
        # the glyph and its advance.
        name = self.cmap[ord(ch)]
        scale = cap / self.cap_height
        pen = TTGlyphPen(None)
        self.glyphs[name].draw(TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
        return pen.glyph(), int(round(self.hmtx[name][0] * scale))

    def __init__(self, path):
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.hmtx = self.font["hmtx"]
        self.upm = self.font["head"].unitsPerEm
        self.cap_height = getattr(self.font["OS/2"], "sCapHeight", 0) or int(self.upm * 0.73)

    def draw(self, pen, text, cx, cy, max_width, max_height):
        names = [self.cmap[ord(c)] for c in text]
        width = sum(self.hmtx[n][0] for n in names)
        scale = min(max_width / width, max_height / self.cap_height)
        x = cx - width * scale / 2
        y = cy - self.cap_height * scale / 2
        for n in names:
            self.glyphs[n].draw(TransformPen(pen, (scale, 0, 0, scale, x, y)))
            x += self.hmtx[n][0] * scale


def polygon(pen, pts, fill=True):
    # TrueType fills by the non-zero rule: an outline that fills runs clockwise (y up), a hole in
    # it counter-clockwise.
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]))
    if (area < 0) != fill:
        pts = list(reversed(pts))
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def rounded_rect(pen, x0, y0, x1, y1, r, clockwise=True):
    # Corners as quadratic curves; clockwise (y up) fills, counter-clockwise makes a hole.
    if clockwise:
        ring = [(x0, y0 + r), (x0, y1 - r), "c", (x0, y1), (x0 + r, y1), (x1 - r, y1), "c", (x1, y1), (x1, y1 - r),
                (x1, y0 + r), "c", (x1, y0), (x1 - r, y0), (x0 + r, y0), "c", (x0, y0), (x0, y0 + r)]
    else:
        ring = [(x0, y0 + r), "c", (x0, y0), (x0 + r, y0), (x1 - r, y0), "c", (x1, y0), (x1, y0 + r), (x1, y1 - r),
                "c", (x1, y1), (x1 - r, y1), (x0 + r, y1), "c", (x0, y1), (x0, y1 - r), (x0, y0 + r)]
    pen.moveTo(ring[0])
    i = 1
    while i < len(ring):
        if ring[i] == "c":
            pen.qCurveTo(ring[i + 1], ring[i + 2])
            i += 3
        else:
            pen.lineTo(ring[i])
            i += 1
    pen.closePath()


def circle(pen, cx, cy, r, clockwise=True):
    # Eight quadratic arcs.
    k = 0.4142 * r
    on = [(cx, cy + r), (cx + r * 0.7071, cy + r * 0.7071), (cx + r, cy), (cx + r * 0.7071, cy - r * 0.7071),
          (cx, cy - r), (cx - r * 0.7071, cy - r * 0.7071), (cx - r, cy), (cx - r * 0.7071, cy + r * 0.7071)]
    off = [(cx + k, cy + r), (cx + r, cy + k), (cx + r, cy - k), (cx + k, cy - r),
           (cx - k, cy - r), (cx - r, cy - k), (cx - r, cy + k), (cx - k, cy + r)]
    if clockwise:
        pen.moveTo(on[0])
        for i in range(8):
            pen.qCurveTo(off[i], on[(i + 1) % 8])
    else:
        pen.moveTo(on[0])
        for i in range(8, 0, -1):
            pen.qCurveTo(off[i - 1], on[i - 1])
    pen.closePath()


def arrow(pen, cx, cy, size, direction):
    # An arrow pointing up, turned to the direction; clockwise.
    s = size
    pts = [(-0.18, -0.5), (-0.18, 0.05), (-0.45, 0.05), (0, 0.5), (0.45, 0.05), (0.18, 0.05), (0.18, -0.5)]
    turn = {"up": lambda x, y: (x, y), "down": lambda x, y: (-x, -y), "right": lambda x, y: (y, -x),
            "left": lambda x, y: (-y, x)}[direction]
    polygon(pen, [(cx + turn(x, y)[0] * s, cy + turn(x, y)[1] * s) for (x, y) in pts])


def key_cap(labels, text):
    pen = TTGlyphPen(None)
    rounded_rect(pen, 60, 40, 940, 900, 150)
    rounded_rect(pen, 130, 110, 870, 830, 100, clockwise=False)
    labels.draw(pen, text, 500, 470, 620, 440 if len(text) <= 2 else 300)
    return pen.glyph()


def button(labels, text):
    pen = TTGlyphPen(None)
    circle(pen, 500, 470, 440)
    circle(pen, 500, 470, 370, clockwise=False)
    labels.draw(pen, text, 500, 470, 540, 400 if len(text) <= 2 else 220)
    return pen.glyph()


def dpad(direction):
    pen = TTGlyphPen(None)
    # A cross outline with the arm of the direction filled.
    a, b, t = 60, 880, 300  # extent and arm half-width around the centre (500, 470)
    c = (500, 470)
    cross = [(c[0] - t / 2 - 30, a), (c[0] - t / 2 - 30, c[1] - t / 2 - 30), (a + 40, c[1] - t / 2 - 30),
             (a + 40, c[1] + t / 2 + 30), (c[0] - t / 2 - 30, c[1] + t / 2 + 30), (c[0] - t / 2 - 30, b),
             (c[0] + t / 2 + 30, b), (c[0] + t / 2 + 30, c[1] + t / 2 + 30), (b + 60, c[1] + t / 2 + 30),
             (b + 60, c[1] - t / 2 - 30), (c[0] + t / 2 + 30, c[1] - t / 2 - 30), (c[0] + t / 2 + 30, a)]
    polygon(pen, cross)
    inner = [(c[0] - t / 2 + 30, a + 60), (c[0] - t / 2 + 30, c[1] - t / 2 + 30), (a + 100, c[1] - t / 2 + 30),
             (a + 100, c[1] + t / 2 - 30), (c[0] - t / 2 + 30, c[1] + t / 2 - 30), (c[0] - t / 2 + 30, b - 60),
             (c[0] + t / 2 - 30, b - 60), (c[0] + t / 2 - 30, c[1] + t / 2 - 30), (b, c[1] + t / 2 - 30),
             (b, c[1] - t / 2 + 30), (c[0] + t / 2 - 30, c[1] - t / 2 + 30), (c[0] + t / 2 - 30, a + 60)]
    polygon(pen, inner, fill=False)
    arm = {"up": (c[0] - t / 2 + 30, c[1] + 40, c[0] + t / 2 - 30, b - 60),
           "down": (c[0] - t / 2 + 30, a + 60, c[0] + t / 2 - 30, c[1] - 40),
           "left": (a + 100, c[1] - t / 2 + 30, c[0] - 40, c[1] + t / 2 - 30),
           "right": (c[0] + 40, c[1] - t / 2 + 30, b, c[1] + t / 2 - 30)}[direction]
    polygon(pen, [(arm[0], arm[1]), (arm[2], arm[1]), (arm[2], arm[3]), (arm[0], arm[3])])
    return pen.glyph()


def stick(labels, side, direction):
    pen = TTGlyphPen(None)
    circle(pen, 500, 470, 440)
    circle(pen, 500, 470, 370, clockwise=False)
    # The side's letter off the centre, the arrow on the side it points to.
    offset = {"up": (0, 1), "down": (0, -1), "left": (-1, 0), "right": (1, 0)}[direction]
    labels.draw(pen, side, 500 - offset[0] * 90, 470 - offset[1] * 90, 220, 190)
    arrow(pen, 500 + offset[0] * 170, 470 + offset[1] * 170, 220, direction)
    return pen.glyph()


def trigger(labels, text, direction):
    pen = TTGlyphPen(None)
    rounded_rect(pen, 120, 40, 880, 900, 300)
    rounded_rect(pen, 190, 110, 810, 830, 240, clockwise=False)
    labels.draw(pen, text, 500, 560, 440, 240)
    arrow(pen, 500, 260, 170, direction)
    return pen.glyph()


def main():
    out, label_font = sys.argv[1], sys.argv[2]
    labels = Labels(label_font)
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    cmap = {}
    advances = {}
    # Plain letters, digits and signs for the texts that mix them with the pictures ("F13", the
    # "L" and "R" before the shift key's cap).
    for cp in range(0x21, 0x7F):
        glyph, advance = labels.plain(chr(cp), 620)
        name = "asc%04X" % cp
        glyphs[name], advances[name], cmap[cp] = glyph, advance, name
    glyphs["space"], advances["space"], cmap[0x20] = TTGlyphPen(None).glyph(), 300, "space"

    def add(prefix, cp, glyph):
        name = "%s%04X" % (prefix, cp)
        glyphs[name] = glyph
        cmap[cp] = name

    for cp, text in KEYS:
        add("key", cp, key_cap(labels, text))
    for cp, text in BUTTONS:
        add("btn", cp, button(labels, text))
    for cp, direction in DPAD:
        add("pad", cp, dpad(direction))
    for cp, side, direction in STICKS:
        add("stk", cp, stick(labels, side, direction))
    for cp, text, direction in TRIGGERS:
        add("trg", cp, trigger(labels, text, direction))
    order = list(glyphs.keys())
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    # The left side bearing is where the outline starts: renderers place the outline by it.
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics(
        {name: (advances.get(name, ADVANCE if name != ".notdef" else 500), getattr(glyf[name], "xMin", 0)) for name in order})
    fb.setupHorizontalHeader(ascent=900, descent=-100)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=900, sTypoDescender=-100, usWinAscent=900, usWinDescent=100)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main()
