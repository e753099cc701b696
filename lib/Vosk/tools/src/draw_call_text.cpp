/*
 * Decodes the packed RDP and VI state of a draw call into readable rows of text. The functions
 * that build rows take raw words or structs, cut out bit fields, and return a DetailLines list in
 * which each row has an indent, a text and an optional name. They touch neither ImGui nor shared
 * mutable state, so rows can be built anywhere. Only drawDetailLines draws, turning the indents
 * into ImGui indentation.
 */
#include "vosk/tools/draw_call_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <imgui.h>

#include "vosk/core/rdp.h"
#include "vosk/tools/formula_text.h"

namespace Vosk {

namespace {

// The attribute makes the compiler check the arguments against the pattern, which matters because
// a mismatch in a variadic call is undefined behaviour.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // Text longer than 511 characters is cut off, since vsnprintf never writes past the buffer and
    // always ends it with a zero.
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Returns the field of count bits whose lowest bit is first. For example, bits(0x00100000, 20, 2)
// shifts the word down to 1 and masks it with 3, giving 1. The count must stay below 32, because
// the mask is built by shifting a 32-bit one.
std::uint32_t bits(std::uint32_t word, unsigned first, unsigned count) { return (word >> first) & ((1u << count) - 1u); }

// Searches the pairs in order, so the keys may have gaps. A value without an entry still shows its
// number: an image format of 1 becomes "Unknown (1)".
std::string tableName(std::uint32_t value, std::initializer_list<std::pair<std::uint32_t, const char*>> table) {
    for (const auto& [key, name] : table) {
        if (key == value) {
            return name;
        }
    }
    return format("Unknown (%d)", static_cast<int>(value));
}

void add(DetailLines& lines, int indent, std::string text, std::string name = {}) {
    lines.push_back({indent, std::move(text), std::move(name)});
}

void addColor(DetailLines& lines, const char* label, const float4& c) {
    add(lines, 0,
        format("%s %f %f %f %f", label, static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.z),
               static_cast<double>(c.w)));
}

// Corners are stored in quarter units, so both the raw number and its quarter are printed: 10
// shows as "10 (2.50)".
void addCorner(DetailLines& lines, int indent, const char* label, std::uint16_t value) {
    add(lines, indent, format("%s %u (%0.2f)", label, static_cast<unsigned>(value), static_cast<double>(value) / 4.0));
}

} // namespace

std::string imageFormatName(std::uint32_t f) {
    return tableName(f, {{0, "G_IM_FMT_RGBA"}, {2, "G_IM_FMT_CI"}, {3, "G_IM_FMT_IA"}, {4, "G_IM_FMT_I"}});
}

std::string pixelSizeName(std::uint32_t s) {
    return tableName(s, {{0, "G_IM_SIZ_4b"}, {1, "G_IM_SIZ_8b"}, {2, "G_IM_SIZ_16b"}, {3, "G_IM_SIZ_32b"}});
}

std::string textureAddressingName(std::uint32_t m) {
    return tableName(m, {{0, "G_TX_WRAP"}, {1, "G_TX_MIRROR"}, {2, "G_TX_CLAMP"}, {3, "G_TX_MIRROR | G_TX_CLAMP"}});
}

// The index is a bit position in the mask that changedAttributeLines walks. Positions without a
// name here fall through to "Unknown" and still get a row.
std::string drawAttributeName(unsigned index) {
    switch (index) {
    case 0: return "Zero";
    case 1: return "UID";
    case 2: return "Tris";
    case 5: return "Scissor";
    case 7: return "Combine";
    case 8: return "Texture";
    case 9: return "OtherMode";
    case 11: return "GeometryMode";
    case 12: return "PrimColor";
    case 13: return "EnvColor";
    case 14: return "FogColor";
    case 15: return "FillColor";
    case 16: return "BlendColor";
    case 18: return "Lights";
    case 26: return "Extended";
    default: return "Unknown";
    }
}

DetailLines changedAttributeLines(std::uint32_t changed) {
    DetailLines lines;
    // No change gives an empty list, without even the heading, so a caller can test for emptiness.
    if (changed == 0) {
        return lines;
    }
    add(lines, 0, "Draw Attributes Changed");
    // Only bits 0 to 27 are examined. A mask of 0x5 lists "Zero" for bit 0 and "Tris" for bit 2.
    for (unsigned bit = 0; bit < 28; bit++) {
        if (changed & (1u << bit)) {
            add(lines, 1, drawAttributeName(bit));
        }
    }
    return lines;
}

DetailLines rectangleLines(const DrawCall& call) {
    DetailLines lines;
    const FixedPointRect& r = call.rect;
    // The integers are the stored fixed-point values with two fraction bits; dividing by 4.0 gives
    // the pixel position, so 320 reads as 80.00.
    add(lines, 0,
        format("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx / 4.0, r.uly / 4.0, r.lrx / 4.0,
               r.lry / 4.0));
    // The steps are signed 16-bit numbers with ten fraction bits. The cast restores the sign
    // before widening; without it a negative step would read as a large positive one. A stored
    // 0xFC00 becomes -1024, so the row shows 4294966272 as the raw unsigned value and -1.000000 as
    // the step.
    const std::int32_t dsdx = static_cast<std::int16_t>(call.rectDsDx);
    const std::int32_t dtdy = static_cast<std::int16_t>(call.rectDtDy);
    add(lines, 0, format("Dsdx: %u (%0.6f)", static_cast<std::uint32_t>(dsdx), dsdx / 1024.0));
    add(lines, 0, format("Dtdy: %u (%0.6f)", static_cast<std::uint32_t>(dtdy), dtdy / 1024.0));
    return lines;
}

DetailLines otherModeLowLines(std::uint32_t l) {
    // These tables have four entries each, one for every value a two-bit field can take, so the
    // lookups below cannot run past the end. Keep both sizes in step when changing either.
    static const char* const alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static const char* const coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static const char* const zmode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    DetailLines lines;
    add(lines, 0, format("Alpha compare: %s", alphaCompare[bits(l, 0, 2)]));
    add(lines, 0, format("Coverage destination: %s", coverage[bits(l, 8, 2)]));
    add(lines, 0, format("Coverage multiply alpha: %d", static_cast<int>(bits(l, 12, 1))));
    add(lines, 0, format("Alpha coverage select: %d", static_cast<int>(bits(l, 13, 1))));
    add(lines, 0, format("Color on coverage: %d", static_cast<int>(bits(l, 7, 1))));
    add(lines, 0, format("Anti-aliasing enabled: %d", static_cast<int>(bits(l, 3, 1))));
    add(lines, 0, bits(l, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    add(lines, 0, format("Z compare: %d", static_cast<int>(bits(l, 4, 1))));
    add(lines, 0, format("Z update: %d", static_cast<int>(bits(l, 5, 1))));
    add(lines, 0, format("Z mode: %s", zmode[bits(l, 10, 2)]));
    add(lines, 0, format("Force blender: %d", static_cast<int>(bits(l, 14, 1))));
    return lines;
}

// Works out from the two other-mode words which blender cycles run and whether they can be
// reproduced simply. The low word l holds the blender inputs and the force-blend bit; the high
// word h holds the cycle type. The result feeds blenderLines.
BlenderDetails blenderDetails(std::uint32_t l, std::uint32_t h) {
    BlenderDetails d;
    const std::uint32_t cycleType = bits(h, 20, 2);
    // One-cycle mode uses one blender cycle and two-cycle mode uses two. Copy and fill modes,
    // types 2 and 3, use none.
    d.cyclesUsed = cycleType == 0 ? 1 : (cycleType == 1 ? 2 : 0);
    // Without the force-blend bit the last cycle is not computed, so two-cycle mode drops to one
    // and one-cycle mode to zero. The max keeps copy and fill modes at zero instead of -1.
    d.cyclesComputed = bits(l, 14, 1) ? d.cyclesUsed : std::max(d.cyclesUsed - 1, 0);
    // With nothing to compute, the remaining members keep the defaults of BlenderDetails.
    if (d.cyclesComputed == 0) {
        return d;
    }
    std::uint32_t p[2], a[2], m[2], b[2];
    for (unsigned c = 0; c < 2; c++) {
        // The inputs of the two cycles are interleaved, with the first cycle two bits above the
        // second. Its p field is at bits 30 and 31, while that of the second cycle is at bits 28
        // and 29.
        const unsigned shift = c == 0 ? 2 : 0;
        p[c] = bits(l, 28 + shift, 2);
        a[c] = bits(l, 24 + shift, 2);
        m[c] = bits(l, 20 + shift, 2);
        b[c] = bits(l, 16 + shift, 2);
    }
    for (int c = 0; c < d.cyclesComputed; c++) {
        BlenderDetails::Cycle& cycle = d.cycles[c];
        // The blender computes (P * A + M * B) / (A + B). Selector 0 for B means 1 - A, so with P
        // equal to M the mix returns the same colour. Selector 3 means zero for both A and B,
        // which leaves just one of the two colours.
        cycle.passthrough = (p[c] == m[c] && b[c] == 0) || b[c] == 3 || a[c] == 3;
        // With B as 1 - A the weights add up to one and the sum stays in range. Other choices of B
        // can push it beyond.
        cycle.numeratorCanOverflow = !cycle.passthrough && b[c] != 0;
        // Selector 1 is the framebuffer colour for both P and M.
        cycle.usesFramebufferColor = p[c] == 1 || m[c] == 1;
    }
    const BlenderDetails::Cycle& c0 = d.cycles[0];
    const BlenderDetails::Cycle& c1 = d.cycles[1];
    if (d.cyclesComputed == 1) {
        // A single cycle stops being simple only when it both reads the framebuffer and may
        // overflow.
        d.simpleEmulation = !(c0.usesFramebufferColor && c0.numeratorCanOverflow);
        return d;
    }
    // The first cycle is held to a stricter test than the second: reading the framebuffer without
    // being a passthrough is enough to fail, because its result is an input to the next cycle
    // rather than the final blend.
    d.simpleEmulation = !((c0.usesFramebufferColor && !c0.passthrough) || (c1.usesFramebufferColor && c1.numeratorCanOverflow));
    if (!d.simpleEmulation) {
        // Both cycles blend the incoming colour over the framebuffer by the same alpha. With
        // two-cycle mode and l = 0x00504000, both m fields are 1 and the other selectors are 0, so
        // the first cycle fails the test above and this case is chosen.
        if (p[0] == 0 && p[1] == 0 && a[0] == 0 && a[1] == 0 && m[0] == 1 && m[1] == 1 && b[0] == 0 && b[1] == 0) {
            // The wider pattern comes second, since it also matches the inputs of the first one.
            // Here the first cycle may take any colour but the framebuffer as P, and the alpha
            // selectors are free. If neither pattern fits, approximation keeps its default.
            d.approximation = 1;
        } else if (m[0] == 1 && m[1] == 1 && b[1] == 0 && p[0] != 1 && p[1] == 0 && b[0] == 0) {
            d.approximation = 2;
        }
    }
    return d;
}

DetailLines blenderLines(std::uint32_t l, std::uint32_t h) {
    const BlenderDetails d = blenderDetails(l, h);
    DetailLines lines;
    add(lines, 0, format("Blender cycles used: %d", d.cyclesUsed));
    add(lines, 0, format("Blender cycles computed: %d", d.cyclesComputed));
    add(lines, 0, format("Blender simple emulation: %d", d.simpleEmulation ? 1 : 0));
    if (!d.simpleEmulation) {
        add(lines, 0, format("Blender approximation: %d", d.approximation));
    }
    // Both cycles are listed even when fewer are computed. The flags of a cycle that was not
    // computed are the defaults, as blenderDetails fills in only the computed ones.
    for (unsigned c = 0; c < 2; c++) {
        add(lines, 0, format("Cycle #%u:", c));
        // The last argument is true for the final computed cycle only. With two computed cycles
        // that is c = 1; with none it is false for both.
        const std::string text = blenderCycleText(l, c, static_cast<std::int32_t>(c) + 1 == d.cyclesComputed);
        std::size_t start = 0;
        // Splits the text into one row per newline. Characters after the last newline are not
        // added, so each row has to be closed by one.
        for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
            add(lines, 1, text.substr(start, end - start));
        }
        if (!d.simpleEmulation) {
            add(lines, 1, format("Passthrough: %d", d.cycles[c].passthrough ? 1 : 0));
            add(lines, 1, format("Numerator can overflow: %d", d.cycles[c].numeratorCanOverflow ? 1 : 0));
            add(lines, 1, format("Uses framebuffer color: %d", d.cycles[c].usesFramebufferColor ? 1 : 0));
        }
    }
    return lines;
}

DetailLines otherModeHighLines(std::uint32_t h) {
    static const char* const cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static const char* const filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static const char* const detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static const char* const lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static const char* const alphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static const char* const rgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    DetailLines lines;
    // Values from a table go into the separate name member, which drawDetailLines puts on the same
    // line as the label.
    add(lines, 0, "Cycle type:", cycle[bits(h, 20, 2)]);
    add(lines, 0, "Texture filtering:", filter[bits(h, 12, 2)]);
    add(lines, 0, "Texture detail:", detail[bits(h, 17, 2)]);
    add(lines, 0, "Texture LUT:", lut[bits(h, 14, 2)]);
    add(lines, 0, "Alpha Dither:", alphaDither[bits(h, 4, 2)]);
    add(lines, 0, "RGB Dither:", rgbDither[bits(h, 6, 2)]);
    add(lines, 0, format("Combiner key: %s", bits(h, 8, 1) ? "G_CK_KEY" : "G_CK_NONE"));
    add(lines, 0, format("Texture LOD: %s", bits(h, 16, 1) ? "G_TL_LOD" : "G_TL_TILE"));
    add(lines, 0, format("Texture perspective: %s", bits(h, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE"));
    return lines;
}

// Most flags sit at fixed bits, but the culling and smooth-shading masks come with the call,
// because their positions depend on the microcode that produced it.
DetailLines geometryModeLines(const DrawCall& call) {
    const std::uint32_t g = call.geometryMode;
    DetailLines lines;
    add(lines, 0, format("Lighting: %d", static_cast<int>(bits(g, 17, 1))));
    add(lines, 0, format("Point lighting: %d", static_cast<int>(bits(g, 22, 1))));
    add(lines, 0, format("Texture gen: %d", static_cast<int>(bits(g, 18, 1))));
    add(lines, 0, format("Texture gen linear: %d", static_cast<int>(bits(g, 19, 1))));
    add(lines, 0, format("Fog: %d", static_cast<int>(bits(g, 16, 1))));
    // The masked bits are printed in place, not shifted down: with a mask of 0x600, a mode with
    // only 0x400 set shows 1024.
    add(lines, 0, format("Cull flags: %u", g & call.cullBothMask));
    add(lines, 0, format("Shading: %u", bits(g, 2, 1)));
    add(lines, 0, format("Shading smooth: %u", (g & call.shadingSmoothMask) != 0 ? 1u : 0u));
    return lines;
}

// The caller has to say whether the colour image is 32-bit, since the fill colour word carries no
// format of its own.
DetailLines colorLines(const DrawCall& call, bool colorIs32Bit) {
    const RDPParams& p = call.rdpParams;
    DetailLines lines;
    addColor(lines, "Prim color:", p.primColor);
    add(lines, 0, format("Prim LOD (Frac/Min): %f %f", static_cast<double>(p.primLOD[0]), static_cast<double>(p.primLOD[1])));
    add(lines, 0, format("Prim depth (Z/DZ): %f %f", static_cast<double>(p.primDepth[0]), static_cast<double>(p.primDepth[1])));
    addColor(lines, "Env color:", p.envColor);
    addColor(lines, "Fog color:", p.fogColor);
    // For a 32-bit image the whole word is one colour. Otherwise the lower 16 bits are decoded as
    // one RGBA16 pixel and the upper half is ignored.
    addColor(lines, "Fill color:",
             colorIs32Bit ? unpackRGBA32(call.fillColor) : decodeRGBA16(static_cast<std::uint16_t>(call.fillColor & 0xFFFFu)));
    addColor(lines, "Blend color:", p.blendColor);
    add(lines, 0,
        format("Convert K: %d %d %d %d %d %d", p.convertK[0], p.convertK[1], p.convertK[2], p.convertK[3], p.convertK[4],
               p.convertK[5]));
    add(lines, 0,
        format("Key center: %f %f %f", static_cast<double>(p.keyCenter[0]), static_cast<double>(p.keyCenter[1]),
               static_cast<double>(p.keyCenter[2])));
    add(lines, 0,
        format("Key scale: %f %f %f", static_cast<double>(p.keyScale[0]), static_cast<double>(p.keyScale[1]),
               static_cast<double>(p.keyScale[2])));
    // The scissor corners are printed as stored, without the division by four that rectangleLines
    // applies.
    add(lines, 0, format("Scissor: %d %d %d %d", call.scissor.ulx, call.scissor.uly, call.scissor.lrx, call.scissor.lry));
    add(lines, 0, format("Scissor Mode: %u", static_cast<unsigned>(call.scissorMode)));
    return lines;
}

// Shared by drawCallTileLines and loadOperationLines, so a row added here appears in both.
DetailLines tileDescriptorLines(const RDPTileDescriptor& tile) {
    DetailLines lines;
    add(lines, 0, "Addressing S", textureAddressingName(tile.cms));
    add(lines, 0, "Addressing T", textureAddressingName(tile.cmt));
    add(lines, 0, format("Mask S %u", static_cast<unsigned>(tile.masks)));
    add(lines, 0, format("Mask T %u", static_cast<unsigned>(tile.maskt)));
    add(lines, 0, format("Shift S %u", static_cast<unsigned>(tile.shifts)));
    add(lines, 0, format("Shift T %u", static_cast<unsigned>(tile.shiftt)));
    addCorner(lines, 0, "Upper left S", tile.uls);
    addCorner(lines, 0, "Upper left T", tile.ult);
    addCorner(lines, 0, "Lower right S", tile.lrs);
    addCorner(lines, 0, "Lower right T", tile.lrt);
    add(lines, 0, "Color format:", imageFormatName(tile.format));
    add(lines, 0, "Pixel size:", pixelSizeName(tile.size));
    add(lines, 0, format("Line %u", static_cast<unsigned>(tile.line)));
    add(lines, 0, format("TMEM %u", static_cast<unsigned>(tile.tmem)));
    add(lines, 0, format("Palette %u", static_cast<unsigned>(tile.palette)));
    return lines;
}

DetailLines drawCallTileLines(const DrawCallTile& tile) {
    DetailLines lines = tileDescriptorLines(tile.tile);
    add(lines, 0, format("Sample Width %u", static_cast<unsigned>(tile.width)));
    add(lines, 0, format("Sample Height %u", static_cast<unsigned>(tile.height)));
    const FixedPointRect& b = tile.texCoordBounds;
    // Inverted bounds, such as ulx 10 with lrx 5, hold no usable range, so both rows are left out.
    // Equal corners count as valid and give the same minimum and maximum.
    if (b.lrx >= b.ulx && b.lry >= b.uly) {
        add(lines, 0, format("Min Texcoord: %d %d", b.ulx, b.uly));
        add(lines, 0, format("Max Texcoord: %d %d", b.lrx, b.lry));
    }
    return lines;
}

DetailLines loadOperationLines(const LoadOperation& load) {
    DetailLines lines;
    add(lines, 0, "Texture");
    add(lines, 1, format("Address: 0x%08X", load.image.address));
    add(lines, 1, "Color format:", imageFormatName(load.image.format));
    add(lines, 1, "Pixel size:", pixelSizeName(load.image.size));
    add(lines, 1, format("Width: %u", static_cast<unsigned>(load.image.width)));
    add(lines, 0, "Tile");
    // Each row is taken by value, so it can be moved one level deeper under the "Tile" heading and
    // then moved into the list.
    for (DetailLine line : tileDescriptorLines(load.tile)) {
        line.indent += 1;
        lines.push_back(std::move(line));
    }
    add(lines, 0, "Operation");
    static const char* const types[] = {"Tile", "Block", "TLUT"};
    // The check guards the table, which has names only up to TLUT. Any larger type gets an empty
    // name, and the operands below are skipped because their meaning depends on the type.
    add(lines, 1, "Type:", load.type <= LoadOperation::TLUT ? types[load.type] : "");
    if (load.type <= LoadOperation::TLUT) {
        add(lines, 1, format("Tile #%u", static_cast<unsigned>(load.tileIndex)));
        addCorner(lines, 1, "Upper left S", load.uls);
        addCorner(lines, 1, "Upper left T", load.ult);
        addCorner(lines, 1, "Lower right S", load.lrs);
        // A block load has no lower right T; the same field carries the DXT step, so it is printed
        // as a plain number instead of quarter units.
        if (load.type == LoadOperation::Block) {
            add(lines, 1, format("DXT %u", static_cast<unsigned>(load.lrt)));
        } else {
            addCorner(lines, 1, "Lower right T", load.lrt);
        }
    }
    return lines;
}

// The settings are read by position, so the twelve labels must stay in the same order as the bytes
// in MatrixGroup.
std::string transformGroupText(const MatrixGroup& g) {
    const std::uint8_t* s = g.settings;
    return format("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u EDIT %u)",
                  g.id, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]);
}

// The low 12 bits hold the step through the source per output pixel, with ten fraction bits, and
// the scale is its inverse: a step of 512 gives 2.0. A zero step divides by zero, which yields
// infinity in IEEE floating point.
float viHorizontalScale(const VI& vi) { return 1024.0f / static_cast<float>(vi.xScale & 0xFFFu); }
float viVerticalScale(const VI& vi) { return 1024.0f / static_cast<float>(vi.yScale & 0xFFFu); }
// The offset is in bits 16 to 27 of the same word, also with ten fraction bits. A word of
// 0x02000200 gives 512 / 1024 = 0.5 here and a scale of 2.0 above.
float viHorizontalOffset(const VI& vi) { return static_cast<float>((vi.xScale >> 16) & 0xFFFu) / 1024.0f; }
float viVerticalOffset(const VI& vi) { return static_cast<float>((vi.yScale >> 16) & 0xFFFu) / 1024.0f; }

DetailLines viLines(const VI& vi) {
    static const char* const types[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static const char* const aa[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY", "Unknown"};
    const std::uint32_t s = vi.status;
    DetailLines lines;
    add(lines, 0, "Status:");
    add(lines, 1, "Type:", types[bits(s, 0, 2)]);
    add(lines, 1, format("Gamma Dither Enable: %u", bits(s, 2, 1)));
    add(lines, 1, format("Gamma Correction Enable: %u", bits(s, 3, 1)));
    add(lines, 1, format("Divot Enable: %u", bits(s, 4, 1)));
    add(lines, 1, format("V Bus Clock Enable: %u", bits(s, 5, 1)));
    add(lines, 1, format("Serrate: %u", bits(s, 6, 1)));
    add(lines, 1, format("Test Mode: %u", bits(s, 7, 1)));
    add(lines, 1, "Anti-Aliasing Mode:", aa[bits(s, 8, 2)]);
    add(lines, 1, format("Reserved: %u", bits(s, 10, 1)));
    add(lines, 1, format("Diagnostics: %u", bits(s, 11, 1)));
    add(lines, 1, format("Pixel Advance: %u", bits(s, 12, 4)));
    add(lines, 1, format("Dither Filter: %u", bits(s, 16, 1)));
    add(lines, 0, format("Origin: %u / 0x%X", vi.origin, vi.origin));
    add(lines, 0, format("Width: %u", vi.width));
    add(lines, 0, format("Intr: %u", vi.intr));
    add(lines, 0, format("V Current Line: %u", vi.vCurrentLine));
    // The timing and vBurst words are split up in the same way, so one lambda serves both and only
    // the heading differs.
    auto burst = [&](const char* heading, std::uint32_t word) {
        add(lines, 0, heading);
        add(lines, 1, format("H Sync Width: %u", bits(word, 0, 8)));
        add(lines, 1, format("Color Width: %u", bits(word, 8, 8)));
        add(lines, 1, format("V Sync Width: %u", bits(word, 16, 4)));
        add(lines, 1, format("Color Start: %u", bits(word, 20, 10)));
    };
    burst("Burst:", vi.timing);
    add(lines, 0, format("V Sync: %u", vi.vSync));
    add(lines, 0, "H Sync:");
    add(lines, 1, format("H Sync: %u", bits(vi.hSync, 0, 12)));
    add(lines, 1, format("Leap: %u", bits(vi.hSync, 16, 5)));
    add(lines, 0, "Leap:");
    add(lines, 1, format("Leap A: %u", bits(vi.leap, 16, 12)));
    add(lines, 1, format("Leap B: %u", bits(vi.leap, 0, 12)));
    // The start of a region is in the upper half of the word and its end in the lower half. For
    // 0x006C02EC the rows show 108 and 748.
    auto region = [&](char axis, std::uint32_t word) {
        add(lines, 0, format("%c Region:", axis));
        add(lines, 1, format("%c Start: %u", axis, bits(word, 16, 10)));
        add(lines, 1, format("%c End: %u", axis, bits(word, 0, 10)));
    };
    region('H', vi.hStart);
    region('V', vi.vStart);
    burst("V Burst:", vi.vBurst);
    add(lines, 0, "X Transform:");
    add(lines, 1, format("X Scale: %f", static_cast<double>(viHorizontalScale(vi))));
    add(lines, 1, format("X Offset: %f", static_cast<double>(viHorizontalOffset(vi))));
    add(lines, 0, "Y Transform:");
    add(lines, 1, format("Y Scale: %f", static_cast<double>(viVerticalScale(vi))));
    add(lines, 1, format("Y Offset: %f", static_cast<double>(viVerticalOffset(vi))));
    return lines;
}

void drawDetailLines(const DetailLines& lines) {
    // Tracks how many levels are open in ImGui. Each row opens or closes just enough levels to
    // reach its own indent, so rows only need to state their depth, which must not be negative.
    int indent = 0;
    for (const DetailLine& line : lines) {
        for (; indent < line.indent; indent++) {
            ImGui::Indent();
        }
        for (; indent > line.indent; indent--) {
            ImGui::Unindent();
        }
        // The unformatted call prints the text as it is, so a percent sign in it is not taken as a
        // format pattern.
        ImGui::TextUnformatted(line.text.c_str());
        if (!line.name.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(line.name.c_str());
        }
    }
    // Closes the levels left open by the last row; otherwise the indentation would carry over to
    // whatever the window draws next.
    for (; indent > 0; indent--) {
        ImGui::Unindent();
    }
}

} // namespace Vosk
