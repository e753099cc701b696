#!/usr/bin/env python3
"""Independent decoder of the RDP SetCombineMode and SetOtherMode words.

Reads rows "w0 w1 L H" (hex) on standard input and writes one JSON object per row with the
combiner formulas of both cycles and the blender text, written from the public field layouts
of the display-list interface (G_CCMUX_*, G_ACMUX_*, G_BL_*), not from the renderer's tables.
"""
import json
import sys

# SetCombineMode fields: (word, shift, width) per combiner, cycle and input.
COLOR = {
    0: {"a": (0, 20, 4), "b": (1, 28, 4), "c": (0, 15, 5), "d": (1, 15, 3)},
    1: {"a": (0, 5, 4), "b": (1, 24, 4), "c": (0, 0, 5), "d": (1, 6, 3)},
}
ALPHA = {
    0: {"a": (0, 12, 3), "b": (1, 12, 3), "c": (0, 9, 3), "d": (1, 9, 3)},
    1: {"a": (1, 21, 3), "b": (1, 3, 3), "c": (1, 18, 3), "d": (1, 0, 3)},
}

COMMON = ["COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT"]
CCMUX = {
    "a": {6: "ONE", 7: "NOISE"},
    "b": {6: "KEY_CENTER", 7: "K4"},
    "c": {6: "KEY_SCALE", 7: "COMBINED_ALPHA", 8: "TEXEL0_ALPHA", 9: "TEXEL1_ALPHA", 10: "PRIMITIVE_ALPHA",
          11: "SHADE_ALPHA", 12: "ENV_ALPHA", 13: "LOD_FRACTION", 14: "PRIM_LOD_FRAC", 15: "K5"},
    "d": {6: "ONE"},
}
ACMUX = ["COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "ONE", "ZERO"]
ACMUX_C = ["LOD_FRACTION"] + ACMUX[1:6] + ["PRIM_LOD_FRAC", "ZERO"]


def field(words, spec):
    word, shift, width = spec
    return (words[word] >> shift) & ((1 << width) - 1)


def color_name(slot, raw):
    if raw < 6:
        return "C_" + COMMON[raw]
    return "C_" + CCMUX[slot].get(raw, "ZERO")


def alpha_name(slot, raw):
    return "A_" + (ACMUX_C if slot == "c" else ACMUX)[raw]


def formula(words, table, namer, cycle):
    raw = {s: field(words, table[cycle][s]) for s in "abcd"}
    n = {s: namer(s, raw[s]) + "(" + str(raw[s]) + ")" for s in "abcd"}
    return "(" + n["a"] + " - " + n["b"] + ") * " + n["c"] + " + " + n["d"]


P_M = ["CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"]
A_IN = ["CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"]
B_IN = ["ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"]


def blender(l, h):
    cycle_type = (h >> 20) & 3  # G_CYC_1CYCLE 0, G_CYC_2CYCLE 1, copy 2, fill 3
    cycles = {0: 1, 1: 2}.get(cycle_type, 0)
    if not l & 0x4000:  # FORCE_BL clear: the last cycle passes through
        cycles = max(cycles - 1, 0)
    out = ""
    for c in range(cycles):
        # G_BL_CLR_IN/MEM/BL/FOG at bits 30/28, alpha 26/24, second colour 22/20, factor 18/16.
        p = P_M[(l >> (30 - 2 * c)) & 3]
        a = A_IN[(l >> (26 - 2 * c)) & 3]
        m = P_M[(l >> (22 - 2 * c)) & 3]
        b = B_IN[(l >> (18 - 2 * c)) & 3]
        out += "Cycle #%d:\nP: %s\nM: %s\nA: %s\nB: %s\n" % (c, p, m, a, b)
        out += "Color = (%s * %s + %s * %s)" % (p, a, m, b)
        if c == cycles - 1:
            out += " / (%s + %s)" % (a, b)
        out += "\n"
    return out


for line in sys.stdin:
    if not line.strip():
        continue
    w0, w1, l, h = (int(x, 16) for x in line.split())
    words = (w0, w1)
    print(json.dumps({
        "color0": formula(words, COLOR, color_name, 0),
        "color1": formula(words, COLOR, color_name, 1),
        "alpha0": formula(words, ALPHA, alpha_name, 0),
        "alpha1": formula(words, ALPHA, alpha_name, 1),
        "blender": blender(l, h),
    }))
