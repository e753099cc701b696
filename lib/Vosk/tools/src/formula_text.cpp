/*
 * Turns the packed colour combiner, alpha combiner and blender words of a draw call into readable
 * text. The combiner functions cut four raw fields out of the two combine words, map each to a
 * name and pass names and raw values to formula(), which writes (A - B) * C + D. The blender
 * functions pick four names by two-bit fields of one mode word and write them as a weighted sum,
 * one block for each cycle.
 */
#include "vosk/tools/formula_text.h"

#include <array>

#include "vosk/core/draw_call_analysis.h"

namespace Vosk {

namespace {

constexpr std::array<const char*, 21> colorInputNames = {
    "C_COMBINED",    "C_TEXEL0",    "C_TEXEL1",         "C_PRIMITIVE",     "C_SHADE",        "C_ENVIRONMENT",
    "C_KEY_CENTER",  "C_KEY_SCALE", "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA",  "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
    "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION",   "C_PRIM_LOD_FRAC", "C_NOISE",        "C_K4",
    "C_K5",          "C_ONE",       "C_ZERO",
};

// Positions of C_ZERO and C_ONE in colorInputNames; reordering that table means updating these and
// the literals in the colorIndex functions.
constexpr unsigned indexZero = 20;
constexpr unsigned indexOne = 19;

// Raw field to input index, one mapping per slot; raw 0..5 name the same six inputs everywhere.
unsigned colorIndexA(unsigned raw) {
    if (raw < 6) return raw;
    if (raw == 6) return indexOne;
    if (raw == 7) return 16; // noise
    return indexZero;
}

unsigned colorIndexB(unsigned raw) {
    if (raw < 7) return raw; // 6: key centre
    if (raw == 7) return 17; // K4
    return indexZero;
}

unsigned colorIndexC(unsigned raw) {
    // Raw 6 to 15 skip index 6 (C_KEY_CENTER) and jump from 14 to 18 at the end: raw 6 gives 7,
    // C_KEY_SCALE, and raw 15 gives 18, C_K5.
    static constexpr unsigned upper[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
    if (raw < 6) return raw;
    if (raw < 16) return upper[raw - 6];
    return indexZero;
}

unsigned colorIndexD(unsigned raw) {
    if (raw < 6) return raw;
    return raw == 6 ? indexOne : indexZero;
}

constexpr std::array<const char*, 8> alphaNamesABD = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                                      "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
constexpr std::array<const char*, 8> alphaNamesC = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                                    "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

struct Fields {
    unsigned a, b, c, d;
};

// Any cycle other than 0 reads the second set of fields. The masks bound a and b to 0..15, c to
// 0..31 and d to 0..7, and the colorIndex functions map each of those to a valid table entry.
Fields colorFields(const std::uint32_t combine[2], unsigned cycle) {
    std::uint32_t w0 = combine[0], w1 = combine[1];
    if (cycle == 0) {
        return {(w0 >> 20) & 0xFu, (w1 >> 28) & 0xFu, (w0 >> 15) & 0x1Fu, (w1 >> 15) & 0x7u};
    }
    return {(w0 >> 5) & 0xFu, (w1 >> 24) & 0xFu, w0 & 0x1Fu, (w1 >> 6) & 0x7u};
}

// All four fields are three bits wide, so each can index the eight-entry alpha tables with no
// range check.
Fields alphaFields(const std::uint32_t combine[2], unsigned cycle) {
    std::uint32_t w0 = combine[0], w1 = combine[1];
    if (cycle == 0) {
        return {(w0 >> 12) & 0x7u, (w1 >> 12) & 0x7u, (w0 >> 9) & 0x7u, (w1 >> 9) & 0x7u};
    }
    return {(w1 >> 21) & 0x7u, (w1 >> 3) & 0x7u, (w1 >> 18) & 0x7u, w1 & 0x7u};
}

// Raw values are printed beside the names because several of them share one name: for slot A, raw
// 8 to 15 all read C_ZERO.
std::string formula(const char* a, unsigned ra, const char* b, unsigned rb, const char* c, unsigned rc, const char* d,
                    unsigned rd) {
    std::string s = "(";
    s += a;
    s += "(" + std::to_string(ra) + ") - ";
    s += b;
    s += "(" + std::to_string(rb) + ")) * ";
    s += c;
    s += "(" + std::to_string(rc) + ") + ";
    s += d;
    s += "(" + std::to_string(rd) + ")";
    return s;
}

constexpr const char* blenderColorNames[4] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
constexpr const char* blenderAlphaNames[4] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
constexpr const char* blenderFactorNames[4] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};

} // namespace

std::string colorCombinerInputName(unsigned index) {
    return index < colorInputNames.size() ? colorInputNames[index] : "C_UNKNOWN";
}

// Words 0x00121824 and 0xFF33FFFF in cycle 0 give the raw fields 1, 15, 4 and 7, so the text is
// (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7).
std::string colorCombinerFormula(const std::uint32_t combine[2], unsigned cycle) {
    Fields f = colorFields(combine, cycle);
    return formula(colorInputNames[colorIndexA(f.a)], f.a, colorInputNames[colorIndexB(f.b)], f.b,
                   colorInputNames[colorIndexC(f.c)], f.c, colorInputNames[colorIndexD(f.d)], f.d);
}

std::string alphaCombinerFormula(const std::uint32_t combine[2], unsigned cycle) {
    Fields f = alphaFields(combine, cycle);
    return formula(alphaNamesABD[f.a], f.a, alphaNamesABD[f.b], f.b, alphaNamesC[f.c], f.c, alphaNamesABD[f.d], f.d);
}

BlenderCycleInputs blenderCycleInputs(std::uint32_t l, unsigned cycle) {
    // Cycle 0 reads bits 30, 26, 22, 18; cycle 1 the pairs two bits lower.
    unsigned shift = cycle == 0 ? 2 : 0;
    // With l = 0x00500000 both cycles read 0, 0, 1, 0: CC_OR_BLENDER, CC_ALPHA, FRAMEBUFFER_COLOR,
    // ONE_MINUS_A.
    return {blenderColorNames[(l >> (28 + shift)) & 3u], blenderAlphaNames[(l >> (24 + shift)) & 3u],
            blenderColorNames[(l >> (20 + shift)) & 3u], blenderFactorNames[(l >> (16 + shift)) & 3u]};
}

std::string blenderCycleText(std::uint32_t otherModeL, unsigned cycle, bool lastCycle) {
    BlenderCycleInputs in = blenderCycleInputs(otherModeL, cycle);
    std::string s;
    s += std::string("P: ") + in.p + "\n";
    s += std::string("M: ") + in.m + "\n";
    s += std::string("A: ") + in.a + "\n";
    s += std::string("B: ") + in.b + "\n";
    s += std::string("Color = (") + in.p + " * " + in.a + " + " + in.m + " * " + in.b + ")";
    if (lastCycle) {
        s += std::string(" / (") + in.a + " + " + in.b + ")";
    }
    s += "\n";
    return s;
}

std::string blenderText(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    std::uint32_t cycles = analyzeBlender(otherModeL, otherModeH).cycles;
    std::string s;
    // With zero cycles the text stays empty; otherwise c + 1 == cycles marks the last block, the
    // one that gets the division by A + B.
    for (std::uint32_t c = 0; c < cycles; c++) {
        s += "Cycle #" + std::to_string(c) + ":\n";
        s += blenderCycleText(otherModeL, c, c + 1 == cycles);
    }
    return s;
}

} // namespace Vosk
