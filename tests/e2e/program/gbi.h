/* Display-list commands, encoded by us from the command formats of the console's graphics
   microcode (the F3DEX2 family) and its display processor. Each macro appends one 64-bit
   command at `p` (a u32 pointer) and advances it. */
#ifndef SYNTHETIC_GBI_H
#define SYNTHETIC_GBI_H

#define DL_CMD(p, w0, w1)                                                                                                        \
    do {                                                                                                                         \
        (p)[0] = (u32)(w0);                                                                                                      \
        (p)[1] = (u32)(w1);                                                                                                      \
        (p) += 2;                                                                                                                \
    } while (0)
#define FIELD(value, shift, width) ((((u32)(value)) & ((1u << (width)) - 1)) << (shift))

#define G_IM_FMT_RGBA 0
#define G_IM_SIZ_16b 2
#define G_CYC_1CYCLE 0
#define G_CYC_FILL 3
#define G_SHADE 0x00000004u
#define G_SHADING_SMOOTH 0x00200000u
#define G_TX_LOADTILE 7
#define G_TX_RENDERTILE 0

#define PHYSICAL(address) ((u32)(address)&0x1FFFFFFFu)

#define gNoOpTag(p, tag) DL_CMD(p, 0x00000000u, tag)
#define gPipeSync(p) DL_CMD(p, 0xE7000000u, 0)
#define gFullSync(p) DL_CMD(p, 0xE9000000u, 0)
#define gEndDisplayList(p) DL_CMD(p, 0xDF000000u, 0)
#define gSetColorImage(p, fmt, siz, width, address)                                                                              \
    DL_CMD(p, 0xFF000000u | FIELD(fmt, 21, 3) | FIELD(siz, 19, 2) | FIELD((width)-1, 0, 12), PHYSICAL(address))
#define gSetTextureImage(p, fmt, siz, width, address)                                                                            \
    DL_CMD(p, 0xFD000000u | FIELD(fmt, 21, 3) | FIELD(siz, 19, 2) | FIELD((width)-1, 0, 12), PHYSICAL(address))
/* Other mode, high word: the cycle type (2 bits at 20). */
#define gSetCycleType(p, type) DL_CMD(p, 0xE3000000u | FIELD(32 - 20 - 2, 8, 8) | FIELD(2 - 1, 0, 8), FIELD(type, 20, 2))
#define gSetFillColor(p, color) DL_CMD(p, 0xF7000000u, color)
/* Fill rectangle: corners inclusive in fill mode, 10.2 fixed point. */
#define gFillRectangle(p, ulx, uly, lrx, lry)                                                                                    \
    DL_CMD(p, 0xF6000000u | FIELD((lrx)*4, 12, 12) | FIELD((lry)*4, 0, 12), FIELD((ulx)*4, 12, 12) | FIELD((uly)*4, 0, 12))
/* Scissor box: corners in 10.2 fixed point, the lower right one outside the box. */
#define gSetScissor(p, ulx, uly, lrx, lry)                                                                                       \
    DL_CMD(p, 0xED000000u | FIELD((ulx)*4, 12, 12) | FIELD((uly)*4, 0, 12), FIELD((lrx)*4, 12, 12) | FIELD((lry)*4, 0, 12))
/* Matrix: 64 bytes at `address`; the microcode takes the push bit inverted. */
#define G_MTX_MODELVIEW 0x00
#define G_MTX_PROJECTION 0x04
#define G_MTX_LOAD 0x02
#define G_MTX_PUSH 0x01
#define gMatrix(p, address, params)                                                                                              \
    DL_CMD(p, 0xDA000000u | FIELD((64 - 1) / 8, 19, 5) | FIELD((params) ^ G_MTX_PUSH, 0, 8), PHYSICAL(address))
/* Viewport: 16 bytes of scale and translation moved into the microcode's viewport slot. */
#define G_MV_VIEWPORT 8
#define gViewport(p, address) DL_CMD(p, 0xDC000000u | FIELD((16 - 1) / 8, 19, 5) | FIELD(G_MV_VIEWPORT, 0, 8), PHYSICAL(address))
#define gSetGeometryMode(p, clear, set) DL_CMD(p, 0xD9000000u | FIELD(~(u32)(clear), 0, 24), set)
/* Colour combiner: one cycle's RGB (a - b) * c + d and alpha terms, the same for both cycles. */
#define gSetCombine(p, a, b, c, d, aa, ab, ac, ad)                                                                               \
    DL_CMD(p,                                                                                                                    \
           0xFC000000u | FIELD(a, 20, 4) | FIELD(c, 15, 5) | FIELD(aa, 12, 3) | FIELD(ac, 9, 3) | FIELD(a, 5, 4) |               \
               FIELD(c, 0, 5),                                                                                                   \
           FIELD(b, 28, 4) | FIELD(d, 15, 3) | FIELD(ab, 12, 3) | FIELD(ad, 9, 3) | FIELD(b, 24, 4) | FIELD(aa, 21, 3) |         \
               FIELD(ac, 18, 3) | FIELD(d, 6, 3) | FIELD(ab, 3, 3) | FIELD(ad, 0, 3))
/* Combiner inputs used here. */
#define CC_ZERO_A 15
#define CC_ZERO_B 15
#define CC_ZERO_C 31
#define CC_TEXEL0_D 1
#define CC_SHADE_D 4
#define CC_ALPHA_ZERO 7
#define CC_ALPHA_TEXEL0 1
#define CC_ALPHA_SHADE 4
#define gLoadVertices(p, address, count, first)                                                                                  \
    DL_CMD(p, 0x01000000u | FIELD(count, 12, 8) | FIELD(((first) + (count)) * 2, 0, 8), PHYSICAL(address))
#define gTriangle(p, v0, v1, v2) DL_CMD(p, 0x05000000u | FIELD((v0)*2, 16, 8) | FIELD((v1)*2, 8, 8) | FIELD((v2)*2, 0, 8), 0)
#define gSetTile(p, fmt, siz, line, tmem, tile)                                                                                  \
    DL_CMD(p, 0xF5000000u | FIELD(fmt, 21, 3) | FIELD(siz, 19, 2) | FIELD(line, 9, 9) | FIELD(tmem, 0, 9), FIELD(tile, 24, 3))
#define gLoadBlock(p, tile, uls, ult, lrs, dxt)                                                                                  \
    DL_CMD(p, 0xF3000000u | FIELD(uls, 12, 12) | FIELD(ult, 0, 12), FIELD(tile, 24, 3) | FIELD(lrs, 12, 12) | FIELD(dxt, 0, 12))
#define gSetTileSize(p, tile, uls, ult, lrs, lrt)                                                                                \
    DL_CMD(p, 0xF2000000u | FIELD(uls, 12, 12) | FIELD(ult, 0, 12), FIELD(tile, 24, 3) | FIELD(lrs, 12, 12) | FIELD(lrt, 0, 12))
/* Texture rectangle (10.2 corners) and its two halves: s, t (10.5) and the steps (5.10). */
#define gTextureRectangle(p, ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy)                                                         \
    do {                                                                                                                         \
        DL_CMD(p, 0xE4000000u | FIELD((lrx)*4, 12, 12) | FIELD((lry)*4, 0, 12),                                                  \
               FIELD(tile, 24, 3) | FIELD((ulx)*4, 12, 12) | FIELD((uly)*4, 0, 12));                                             \
        DL_CMD(p, 0xE1000000u, FIELD(s, 16, 16) | FIELD(t, 0, 16));                                                              \
        DL_CMD(p, 0xF1000000u, FIELD(dsdx, 16, 16) | FIELD(dtdy, 0, 16));                                                        \
    } while (0)

/* A vertex of the microcode: position, flag, texture coordinates, colour. */
typedef struct {
    s16 x, y, z;
    u16 flag;
    s16 s, t;
    u8 r, g, b, a;
} Vertex;

/* A matrix of s15.16 values, row by row (a row vector times the matrix): the integer halves of
   all sixteen first, then the fraction halves. */
#define MTX_INT(a, b) (((u32)(a)&0xFFFF0000u) | ((u32)(b) >> 16))
#define MTX_FRAC(a, b) (((u32)(a) << 16) | ((u32)(b)&0xFFFFu))
#define MTX_ROWS(m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33)                                 \
    {                                                                                                                            \
        MTX_INT(m00, m01), MTX_INT(m02, m03), MTX_INT(m10, m11), MTX_INT(m12, m13), MTX_INT(m20, m21), MTX_INT(m22, m23),        \
            MTX_INT(m30, m31), MTX_INT(m32, m33), MTX_FRAC(m00, m01), MTX_FRAC(m02, m03), MTX_FRAC(m10, m11),                    \
            MTX_FRAC(m12, m13), MTX_FRAC(m20, m21), MTX_FRAC(m22, m23), MTX_FRAC(m30, m31), MTX_FRAC(m32, m33)                   \
    }

#endif
