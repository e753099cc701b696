#!/usr/bin/env python3
"""Raw RDP streams rendered to RAM at 1x by dl-frame, each against a picture computed here.

The model follows the console's documented rules, not the renderer's code:
- Fill mode writes the fill colour as it is. At 16 bpp the 32-bit fill colour holds two pixels:
  the upper half goes to even columns, the lower half to odd ones; at 32 bpp it is one pixel.
- Triangles are given by the edge walker's coefficients (YH, YM, YL; XH, XM, XL and their
  slopes): the area between the major edge H and, above YM, the middle edge M, below it the low
  edge L. The walker takes the lines y from YH up to YL (YL excluded) and on each the pixels x
  with left <= x < right, the edges taken at y. Every slanted edge here has a slope dx/dy with
  one of dx, dy odd and the other even, so that it meets whole pixel positions at its ends alone.
  A line is such a parallelogram (a flat top and bottom, YM = YL). Texture coordinates are the
  triangle's at (x, y).
- Copy mode writes texels unchanged (the alpha bit of a 16-bit texel included), with no
  perspective correction whatever the perspective bit says. It steps the coordinates in x once
  per four pixels: DsDx (and DtDx) of a triangle, like the dsdx of a rectangle, are four times the
  step of one pixel, so 4.0 copies one texel per pixel; the steps along the major edge and down
  (DsDe, DsDy) are per line as in the other modes. With alpha compare on, a texel whose alpha is
  0 is not written and the pixel keeps its colour.
- YUV textures: a 16-bit texel pair is U Y0 V Y1 in RDRAM. The texture filter converts a texel
  (in a cycle whose bilinear bit is clear) with the coefficients of Set Convert, signed 9-bit in
  1/128: R = Y + K0 V, G = Y + K1 U + K2 V, B = Y + K3 U, with U and V taken as offset by 128;
  the combiner then computes (T - K4) * K5 / 256 + T. The result is compared within 2 of 255 per
  channel (the renderer computes it in floats); alpha of a 32-bit image holds coverage and is
  not compared.
- The blender blends with memory (P x A + M x (1 - A), memory read from the image) when force
  blend is on, and also without it for a pixel whose coverage is partial while antialiasing is
  on: with coverage times alpha, a texel of partial alpha. With alpha_cvg_sel the blender's A
  is that coverage in eighths (alpha x 8, truncated), not the alpha. Memory that a fill wrote
  has full coverage. A blended 16-bit pixel is the 8-bit result rounded, then cut to 5 bits.
Pixels that no draw touches keep the coloured background that guest memory held before.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

IMAGE = 0x100000
TEXTURE = 0x200000
STREAM = 0x1000
WIDTH, HEIGHT = 32, 24


def cmd(w0, w1):
    return struct.pack(">II", w0 & 0xFFFFFFFF, w1 & 0xFFFFFFFF)


def words(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def fixed16(v):
    """A 16.16 value as the RDP reads it; the cases keep every value exact."""
    n = int(round(v * 65536))
    assert abs(n - v * 65536) < 1e-6, v
    return n & 0xFFFFFFFF


# Commands --------------------------------------------------------------------------------------


def color_image(siz, address=IMAGE, width=WIDTH):
    return cmd((0x3F << 24) | (siz << 19) | (width - 1), address)


def texture_image(fmt, siz, width, address=TEXTURE):
    return cmd((0x3D << 24) | (fmt << 21) | (siz << 19) | (width - 1), address)


def scissor():
    return cmd(0x2D << 24, ((WIDTH * 4) << 12) | (HEIGHT * 4))


def other_modes(high, low):
    return cmd((0x2F << 24) | high, low)


def fill_color(v):
    return cmd(0x37 << 24, v)


def fill_rect(ulx, uly, lrx, lry):
    """Inclusive pixel corners, as fill mode draws them."""
    return cmd((0x36 << 24) | ((lrx * 4) << 12) | (lry * 4), ((ulx * 4) << 12) | (uly * 4))


def set_tile(tile, fmt, siz, line, tmem, cms=2, cmt=2):
    return cmd((0x35 << 24) | (fmt << 21) | (siz << 19) | (line << 9) | tmem, (tile << 24) | (cmt << 18) | (cms << 8))


def load_tile(tile, w, h):
    return cmd(0x34 << 24, (tile << 24) | (((w - 1) * 4) << 12) | ((h - 1) * 4))


def tile_size(tile, w, h):
    return cmd(0x32 << 24, (tile << 24) | (((w - 1) * 4) << 12) | ((h - 1) * 4))


def texture_rect(ulx, uly, lrx, lry, dsdx):
    """Corners in 10.2; s and t start at 0; dsdx in 5.10, dtdy 1.0."""
    return cmd((0x24 << 24) | (lrx << 12) | lry, (ulx << 12) | uly) + cmd(0, (dsdx << 16) | (1 << 10))


def combine(first, second):
    """Selectors (a, b, c, d, alpha a, b, c, d) of the two cycles."""
    a0, b0, c0, d0, aa0, ab0, ac0, ad0 = first
    a1, b1, c1, d1, aa1, ab1, ac1, ad1 = second
    w0 = (0x3C << 24) | (a0 << 20) | (c0 << 15) | (aa0 << 12) | (ac0 << 9) | (a1 << 5) | c1
    w1 = (b0 << 28) | (b1 << 24) | (aa1 << 21) | (ac1 << 18) | (d0 << 15) | (ab0 << 12) | (ad0 << 9) | (d1 << 6) | (ab1 << 3) | ad1
    return cmd(w0, w1)


def set_convert(k):
    k = [v & 0x1FF for v in k]
    w0 = (0x2C << 24) | (k[0] << 13) | (k[1] << 4) | (k[2] >> 5)
    w1 = ((k[2] & 31) << 27) | (k[3] << 18) | (k[4] << 9) | k[5]
    return cmd(w0, w1)


SYNCS = cmd(0x27 << 24, 0) + cmd(0x26 << 24, 0) + cmd(0x28 << 24, 0)  # pipe, load, tile sync
FULL_SYNC = cmd(0x29 << 24, 0)

CYCLE_1, CYCLE_COPY, CYCLE_FILL = 0 << 20, 2 << 20, 3 << 20
PERSPECTIVE = 1 << 19
ALPHA_COMPARE = 1


# Triangles -------------------------------------------------------------------------------------


class Triangle:
    """Edge-walker coefficients of an area between a major edge H and the edges M and L.

    H runs from (xh, yh) with slope dh; M from (xm, yh) with slope dm; L from (xl, ym) with slope
    dl; everything in pixels, y going down, the slopes in x per line.
    """

    def __init__(self, yh, ym, yl, xh, dh, xm, dm, xl, dl, left_major):
        self.yh, self.ym, self.yl = yh, ym, yl
        self.xh, self.dh, self.xm, self.dm, self.xl, self.dl = xh, dh, xm, dm, xl, dl
        self.left_major = left_major

    @staticmethod
    def from_vertices(top, middle, bottom):
        (x0, y0), (x1, y1), (x2, y2) = top, middle, bottom
        dh = (x2 - x0) / (y2 - y0)
        dm = (x1 - x0) / (y1 - y0)
        dl = (x2 - x1) / (y2 - y1)
        major_at_middle = x0 + dh * (y1 - y0)
        return Triangle(y0, y1, y2, x0, dh, x0, dm, x1, dl, left_major=x1 > major_at_middle)

    @staticmethod
    def line(x_top, width, y_top, y_bottom, shift, left_major=True):
        """A parallelogram: a flat top from x_top to x_top + width, the bottom shifted by shift."""
        slope = shift / (y_bottom - y_top)
        left, right = x_top, x_top + width
        if left_major:
            return Triangle(y_top, y_bottom, y_bottom, left, slope, right, slope, right + shift, 0.0, True)
        return Triangle(y_top, y_bottom, y_bottom, right, slope, left, slope, left + shift, 0.0, False)

    def spans(self, yc):
        """The x range [a, b) drawn on line yc, or None."""
        if yc < self.yh or yc >= self.yl:
            return None
        h = self.xh + self.dh * (yc - self.yh)
        other = self.xm + self.dm * (yc - self.yh) if yc < self.ym else self.xl + self.dl * (yc - self.ym)
        return (min(h, other), max(h, other))

    def covers(self, x, y):
        span = self.spans(y)
        return span is not None and span[0] <= x < span[1]

    def command(self, opcode, tile=0, texture=None):
        w0 = (opcode << 24) | ((1 if self.left_major else 0) << 23) | (tile << 16) | (int(self.yl * 4) & 0xFFFF)
        w1 = ((int(self.ym * 4) & 0xFFFF) << 16) | (int(self.yh * 4) & 0xFFFF)
        edges = words(w0, w1, fixed16(self.xl), fixed16(self.dl), fixed16(self.xh), fixed16(self.dh), fixed16(self.xm),
                      fixed16(self.dm))
        if texture is None:
            return edges
        return edges + texture_block(self, *texture)


def texture_block(tri, s0, t0, w_start=1.0, w_dx=0.0, x_steps=1):
    """The texture coefficients of a one-to-one mapping: texel (x - s0, y - t0) at pixel (x, y),
    as s10.5 values in the integer halves; W is given but has no effect without perspective.
    x_steps is the pixels per step of DsDx (4 in copy mode)."""
    unit = 32.0  # one texel in s10.5
    s_start = (tri.xh - s0) * unit
    t_start = (tri.yh - t0) * unit
    values = {
        "s": s_start, "t": t_start, "w": w_start,
        "dsdx": unit * x_steps, "dtdx": 0.0, "dwdx": w_dx,
        "dsde": unit * tri.dh, "dtde": unit, "dwde": w_dx * tri.dh,
        "dsdy": 0.0, "dtdy": unit, "dwdy": 0.0,
    }
    v = {k: fixed16(x) for k, x in values.items()}

    def pair(a, b):
        return ((v[a] >> 16) << 16) | (v[b] >> 16), ((v[a] & 0xFFFF) << 16) | (v[b] & 0xFFFF)

    def single(a):
        return (v[a] >> 16) << 16, (v[a] & 0xFFFF) << 16

    st, w, dst_dx, dw_dx = pair("s", "t"), single("w"), pair("dsdx", "dtdx"), single("dwdx")
    st_de, w_de, st_dy, w_dy = pair("dsde", "dtde"), single("dwde"), pair("dsdy", "dtdy"), single("dwdy")
    return words(st[0], w[0], dst_dx[0], dw_dx[0], st[1], w[1], dst_dx[1], dw_dx[1], st_de[0], w_de[0], st_dy[0], w_dy[0],
                 st_de[1], w_de[1], st_dy[1], w_dy[1])


# The picture -----------------------------------------------------------------------------------


class Picture:
    """Pixels of a colour image as the console holds them: 16-bit or 32-bit values."""

    def __init__(self, siz, seed):
        self.siz = siz
        rng = random.Random(seed)
        if siz == 2:
            self.px = [[rng.randrange(0x10000) for _ in range(WIDTH)] for _ in range(HEIGHT)]
        else:
            self.px = [[rng.randrange(1 << 32) for _ in range(WIDTH)] for _ in range(HEIGHT)]

    def bytes(self):
        fmt = ">H" if self.siz == 2 else ">I"
        return b"".join(struct.pack(fmt, v) for row in self.px for v in row)

    def fill_value(self, fill, x):
        if self.siz == 3:
            return fill
        return fill >> 16 if x % 2 == 0 else fill & 0xFFFF

    def fill_rect(self, fill, ulx, uly, lrx, lry):
        for y in range(uly, lry + 1):
            for x in range(ulx, lrx + 1):
                self.px[y][x] = self.fill_value(fill, x)

    def fill_area(self, fill, shape):
        for y in range(HEIGHT):
            for x in range(WIDTH):
                if shape.covers(x, y):
                    self.px[y][x] = self.fill_value(fill, x)


def rgba16(r, g, b, a):
    return (r << 11) | (g << 6) | (b << 1) | a


def expect_equal(name, expected, after, tolerance=None):
    problems = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            e, a = expected[y][x], after[y][x]
            if tolerance is None:
                bad = e != a
            else:
                # 32-bit RGBA: the three colour channels within the tolerance, alpha not compared.
                bad = any(abs(((e >> s) & 255) - ((a >> s) & 255)) > tolerance for s in (24, 16, 8))
            if bad:
                problems.append("%s: pixel (%d, %d) is %08X, expected %08X" % (name, x, y, a, e))
    if len(problems) > 6:
        problems = problems[:6] + ["%s: ... %d pixels differ" % (name, len(problems))]
    return problems


def run(tool, work, name, siz, stream, background, texture=b""):
    size = WIDTH * HEIGHT * (2 if siz == 2 else 4)
    paths = {k: os.path.join(work, name + "." + k) for k in ("rdp", "img", "tex", "dump")}
    open(paths["rdp"], "wb").write(stream)
    open(paths["img"], "wb").write(background.bytes())
    args = [tool, "--load", "%#x=%s" % (STREAM, paths["rdp"]), "--load", "%#x=%s" % (IMAGE, paths["img"])]
    if texture:
        open(paths["tex"], "wb").write(texture)
        args += ["--load", "%#x=%s" % (TEXTURE, paths["tex"])]
    args += ["--rdp", "%#x,%#x" % (STREAM, STREAM + len(stream)), "--render-to-ram",
             "--dump", "%#x,%d=%s" % (IMAGE, size, paths["dump"])]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s: dl-frame failed (%d): %s" % (name, result.returncode, result.stderr.strip()))
    for line in (result.stdout + result.stderr).splitlines():
        if "VUID" in line or "Validation Error" in line:
            raise RuntimeError("%s: validation message: %s" % (name, line.strip()))
    data = open(paths["dump"], "rb").read()
    n = 2 if siz == 2 else 4
    values = [int.from_bytes(data[i:i + n], "big") for i in range(0, len(data), n)]
    return [values[y * WIDTH:(y + 1) * WIDTH] for y in range(HEIGHT)]


# Cases -----------------------------------------------------------------------------------------


def fill_shapes_case(tool, work, siz):
    """A fill rectangle, then left- and right-major triangles and lines, each in its own colour."""
    name = "fill_shapes_%d" % (16 if siz == 2 else 32)
    picture = Picture(siz, name)
    colors = ([0x07C107C1, 0xF801F83F, 0xFFFC0003, 0x003EFFC1, 0x8421F00F] if siz == 2 else
              [0x10203040, 0xFF000080, 0x00FF00FF, 0x0000FF01, 0x80808080])
    shapes = [
        Triangle.from_vertices((12, 2), (12, 10), (5, 18)),     # left major: H on the left
        Triangle.from_vertices((20, 2), (20, 10), (27, 18)),    # right major: H on the right
        Triangle.line(8, 2, 19, 23, 3, left_major=True),
        Triangle.line(22, 1, 19, 23, -1, left_major=False),
    ]
    stream = color_image(siz) + scissor() + other_modes(CYCLE_FILL, 0)
    stream += fill_color(colors[0]) + fill_rect(0, 0, 31, 1)
    picture.fill_rect(colors[0], 0, 0, 31, 1)
    for shape, color in zip(shapes, colors[1:]):
        stream += SYNCS + fill_color(color) + shape.command(0x08)
        picture.fill_area(color, shape)
    stream += FULL_SYNC
    before = Picture(siz, name)
    return expect_equal(name, picture.px, run(tool, work, name, siz, stream, before))


def packed_fill_case(tool, work):
    """16-bit fill rectangles whose two halves differ alternate column by column, from an odd
    column as from an even one."""
    name = "packed_fill"
    picture = Picture(2, name)
    stream = color_image(2) + scissor() + other_modes(CYCLE_FILL, 0)
    for fill, rect in ((0xFFFCFF00, (0, 2, 31, 5)), (0x07C1F83F, (3, 8, 20, 12)), (0x0001FFFE, (7, 15, 8, 23))):
        stream += SYNCS + fill_color(fill) + fill_rect(*rect)
        picture.fill_rect(fill, *rect)
    stream += FULL_SYNC
    return expect_equal(name, picture.px, run(tool, work, name, 2, stream, Picture(2, name)))


def copy_texture(rng):
    """An 8 x 8 RGBA 5551 texture; about a third of its texels have alpha 0."""
    texels = [[rgba16(rng.randrange(32), rng.randrange(32), rng.randrange(32), 0 if rng.randrange(3) == 0 else 1)
               for _ in range(8)] for _ in range(8)]
    return texels, b"".join(struct.pack(">H", v) for row in texels for v in row)


def texture_load(fmt, siz, width, height, line):
    """Load the texture at TEXTURE into TMEM 0 through tile 7 and describe it on tile 0."""
    return (texture_image(fmt, siz, width) + set_tile(7, fmt, siz, line, 0) + SYNCS + load_tile(7, width, height) + SYNCS +
            set_tile(0, fmt, siz, line, 0) + tile_size(0, width, height))


def texture_load_block(fmt, siz, width, height, line):
    """The same as one block of 16-bit texels (a load tile of line 0, dxt for rows of width)."""
    words_per_row = width * 2 // 8
    dxt = (2048 + words_per_row - 1) // words_per_row
    block = cmd(0x33 << 24, (7 << 24) | ((width * height - 1) << 12) | dxt)
    return (texture_image(fmt, siz, width) + set_tile(7, fmt, siz, 0, 0) + SYNCS + block + SYNCS +
            set_tile(0, fmt, siz, line, 0) + tile_size(0, width, height))


def copy_case(tool, work, alpha_compare):
    """Copy mode over a coloured background: a rectangle and a triangle with the perspective bit
    set (which copy mode ignores), with alpha compare off or on."""
    name = "copy_alpha_compare" if alpha_compare else "copy"
    rng = random.Random(name)
    texels, texture = copy_texture(rng)
    picture = Picture(2, name)
    low = ALPHA_COMPARE if alpha_compare else 0
    stream = color_image(2) + scissor() + other_modes(CYCLE_COPY, low) + texture_load(0, 2, 8, 8, 2)
    # The rectangle: pixels 2..9 by 3..10 (copy mode's lower-right edge is inclusive); dsdx 4.0.
    stream += SYNCS + texture_rect(2 * 4, 3 * 4, 9 * 4, 10 * 4, 4 << 10)
    for y in range(8):
        for x in range(8):
            if not alpha_compare or texels[y][x] & 1:
                picture.px[3 + y][2 + x] = texels[y][x]
    # The triangle: texel (x - 14, y - 12) at pixel (x, y).
    tri = Triangle.from_vertices((21, 12), (21, 16), (14, 20))
    stream += SYNCS + other_modes(CYCLE_COPY | PERSPECTIVE, low) + tri.command(0x0A, texture=(14, 12, 1.5, 1.0 / 64, 4))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if tri.covers(x, y):
                v = texels[min(max(y - 12, 0), 7)][min(max(x - 14, 0), 7)]
                if not alpha_compare or v & 1:
                    picture.px[y][x] = v
    stream += FULL_SYNC
    return expect_equal(name, picture.px, run(tool, work, name, 2, stream, Picture(2, name), texture))


def convert(k, y, u, v):
    k = [((c + 256) & 511) - 256 for c in k]
    u, v = u - 128, v - 128
    rgb = (y + k[0] * v / 128.0, y + (k[1] * u + k[2] * v) / 128.0, y + k[3] * u / 128.0)
    out = []
    for c in rgb:
        c = min(max(c, 0.0), 255.0)
        c = c + (c - k[4]) * k[5] / 256.0
        out.append(int(round(min(max(c, 0.0), 255.0))))
    return out


def yuv_case(tool, work, name, k, block=False):
    """A YUV texture drawn 1:1 by a rectangle and a triangle in one-cycle mode, converted with
    the coefficients k and combined as (texel - K4) * K5 + texel. Loaded as a tile (rows of 16
    bytes in each TMEM half, line 2) or as a block (rows of 8 bytes, line 1)."""
    rng = random.Random(name)
    pairs = [[(rng.randrange(100, 157), rng.randrange(60, 191), rng.randrange(100, 157), rng.randrange(60, 191))
              for _ in range(4)] for _ in range(8)]  # U Y0 V Y1 per two texels
    texture = bytes(b for row in pairs for p in row for b in p)

    def texel(x, y):
        u, y0, v, y1 = pairs[y][x // 2]
        return u, v, y0 if x % 2 == 0 else y1

    picture = Picture(3, name)
    texel_sel, k4, k5, one, zero = 1, 7, 15, 6, 7
    cycle = (texel_sel, k4, k5, texel_sel, zero, zero, zero, one)
    stream = (color_image(3) + scissor() + other_modes(CYCLE_1, 0) + combine(cycle, cycle) + set_convert(k) +
              (texture_load_block(1, 2, 8, 8, 1) if block else texture_load(1, 2, 8, 8, 2)))
    stream += SYNCS + texture_rect(3 * 4, 2 * 4, 11 * 4, 10 * 4, 1 << 10)  # pixels 3..10 by 2..9

    def put(x, y, tx, ty):
        u, v, luma = texel(tx, ty)
        r, g, b = convert(k, luma, u, v)
        picture.px[y][x] = (r << 24) | (g << 16) | (b << 8) | (picture.px[y][x] & 255)

    for y in range(8):
        for x in range(8):
            put(3 + x, 2 + y, x, y)
    tri = Triangle.from_vertices((24, 12), (24, 16), (17, 20))  # texel (x - 17, y - 12)
    stream += SYNCS + tri.command(0x0A, texture=(17, 12))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if tri.covers(x, y):
                put(x, y, min(max(x - 17, 0), 7), min(max(y - 12, 0), 7))
    stream += FULL_SYNC
    return expect_equal(name, picture.px, run(tool, work, name, 3, stream, Picture(3, name), texture), tolerance=2)


def coverage_blend_case(tool, work):
    """An IA8 texture of intensity 0xA and alpha 0x8 drawn over a fill in one-cycle mode with
    the blender (IN, IN_A, MEM, 1MA): with antialiasing and coverage times alpha but no force
    blend (blended by coverage 4/8), without antialiasing (not blended) and with force blend
    (blended by the alpha)."""
    name = "coverage_blend"
    picture = Picture(2, name)
    background = rgba16(6, 6, 4, 1)
    texel_i, texel_a = 0xAA, 0x88
    memory = [(c << 3) | (c >> 2) for c in (6, 6, 4)]
    aa, image_read, clamp, cvg_x_alpha, alpha_cvg_sel, force = 1 << 3, 1 << 6, 0, 1 << 12, 1 << 13, 1 << 14
    blender = (0 << 30) | (0 << 26) | (1 << 22) | (0 << 18) | (0 << 28) | (0 << 24) | (1 << 20) | (0 << 16)
    texel = (15, 15, 31, 1, 7, 7, 7, 1)  # colour 0 * 0 + texel, alpha 0 * 0 + texel alpha
    modes = [
        (aa | image_read | clamp | cvg_x_alpha | alpha_cvg_sel | blender, 4 / 8.0),
        (image_read | clamp | cvg_x_alpha | alpha_cvg_sel | blender, None),
        (force | image_read | clamp | blender, texel_a / 255.0),
    ]
    stream = color_image(2) + scissor() + other_modes(CYCLE_FILL, 0) + fill_color((background << 16) | background)
    stream += fill_rect(0, 0, 31, 23)
    picture.fill_rect((background << 16) | background, 0, 0, 31, 23)
    stream += texture_load(3, 1, 8, 8, 1) + combine(texel, texel)
    for n, (low, alpha) in enumerate(modes):
        x0 = 2 + 10 * n
        stream += SYNCS + other_modes(CYCLE_1, low) + texture_rect(x0 * 4, 4 * 4, (x0 + 8) * 4, 12 * 4, 1 << 10)
        if alpha is None:
            rgb = [texel_i] * 3
        else:
            rgb = [int(round(texel_i * alpha + m * (1 - alpha))) for m in memory]
        value = rgba16(rgb[0] >> 3, rgb[1] >> 3, rgb[2] >> 3, 1)
        for y in range(4, 12):
            for x in range(x0, x0 + 8):
                picture.px[y][x] = value
    stream += FULL_SYNC
    texture = bytes([0xA8] * 64)
    return expect_equal(name, picture.px, run(tool, work, name, 2, stream, Picture(2, name), texture))


STANDARD_CONVERT = (175, -43, -89, 222, 114, 42)
OTHER_CONVERT = (90, -25, -50, 120, 16, 80)


def main():
    tool = sys.argv[1]
    problems = []
    cases = [
        ("fill triangles and lines, 16 bpp", lambda w: fill_shapes_case(tool, w, 2)),
        ("fill triangles and lines, 32 bpp", lambda w: fill_shapes_case(tool, w, 3)),
        ("packed 16-bit fill colours", lambda w: packed_fill_case(tool, w)),
        ("copy mode", lambda w: copy_case(tool, w, False)),
        ("copy mode with alpha compare", lambda w: copy_case(tool, w, True)),
        ("YUV, standard coefficients", lambda w: yuv_case(tool, w, "yuv_standard", STANDARD_CONVERT)),
        ("YUV, other coefficients, a block load", lambda w: yuv_case(tool, w, "yuv_other", OTHER_CONVERT, block=True)),
        ("blending by partial coverage", lambda w: coverage_blend_case(tool, w)),
    ]
    with tempfile.TemporaryDirectory() as work:
        for label, case in cases:
            try:
                found = case(work)
            except RuntimeError as e:
                found = [str(e)]
            print("%s: %s" % (label, "ok" if not found else "%d problems" % len(found)))
            problems += found
    for p in problems:
        print(p)
    print("%d passed, %d failed" % (len(cases) - len({p.split(":")[0] for p in problems}), len({p.split(":")[0] for p in problems})))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
