// The raster pixel program against a CPU model written here, on a table of RDP states drawn as
// one rectangle over the whole target through the ubershader on lavapipe: texel fetch with clamp,
// wrap and mirror, the point, average and three-point filters, the one- and two-cycle combiner
// with its wrapping, alpha compare, coverage and the blender. Colours are compared after the
// conversion to 8 bits, within one step for the float rounding of the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "raster_scene.h"
#include "shader_test_support.h"
#include "tmem_model.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_shader.h"

namespace {

using raster_compare::SceneState;
using raster_compare::TargetSize;
using raster_compare::TextureSize;
using Vec4 = std::array<double, 4>;

// These two are bits of omH. Bits 20 and 21 form the cycle field that Model::run reads, where
// TwoCycle gives the value 1.
constexpr uint32_t TwoCycle = 1u << 20, Perspective = 1u << 19;
// These are bits of description.flags, not of the other-mode words, so they must never be mixed
// into omL or omH.
constexpr uint32_t FirstTexture = 1u << 17, NoSnap = 1u << 27, Smooth = 1u << 3, TileSampler = 1u << 7;

// Selectors are shifted without masking, so each must fit its field: four bits for a and b, five
// for c, three for d and the alpha selectors. A larger value would spill into a neighbouring
// selector.
uint32_t combiner1(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad, bool low) {
    // The first cycle's selectors in ccL (low) or ccH.
    return low ? (a << 20 | c << 15 | aa << 12 | ac << 9) : (b << 28 | d << 15 | ab << 12 | ad << 9);
}
// The second cycle's fields fill the gaps that combiner1 leaves, which is why setCombiner can join
// the two with a plain OR.
uint32_t combiner2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad, bool low) {
    return low ? (a << 5 | c) : (b << 24 | aa << 21 | ac << 18 | d << 6 | ab << 3 | ad);
}
// Raw selectors of one cycle, which computes (a - b) * c + d for colour and (aa - ab) * ac + ad
// for alpha. The same number means different inputs in different slots; Model::pass holds the
// translation.
struct Combiner {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
// Both words are assigned whole, so anything already in ccL and ccH is lost. The GPU reads these
// packed words while the model takes the same Combiner values directly, so a packing mistake shows
// up as a mismatch.
void setCombiner(SceneState& s, const Combiner& first, const Combiner& second) {
    s.description.ccL = combiner1(first.a, first.b, first.c, first.d, first.aa, first.ab, first.ac, first.ad, true) |
                        combiner2(second.a, second.b, second.c, second.d, second.aa, second.ab, second.ac, second.ad, true);
    s.description.ccH = combiner1(first.a, first.b, first.c, first.d, first.aa, first.ab, first.ac, first.ad, false) |
                        combiner2(second.a, second.b, second.c, second.d, second.aa, second.ab, second.ac, second.ad, false);
}
// Arguments ending in 1 belong to the first cycle and those ending in 2 to the second. Each is a
// two-bit value, and Model::run reads only the first cycle's four.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2, uint32_t b2) {
    return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16;
}

// The CPU model of one pixel; false when the pixel is discarded.
struct Model {
    // The state and the texture are held by reference, so both must outlive the model and stay
    // unchanged while it runs.
    const SceneState& s;
    const std::vector<uint8_t>& texture;
    // One constant colour is enough because the test gives all six vertices the same shade, so
    // interpolation cannot change it.
    Vec4 shade;

    // Moves a value by one period of 512/255 at most, which is also the distance between the
    // bounds the callers pass. With bounds -128.5/255 and 383.5/255, -0.6 lies below -0.504 and
    // becomes about 1.408, while -0.4 stays as it is. A value several periods out would not be
    // brought into range.
    static double wrap(double v, double low, double high) {
        if (v <= low) v += 512.0 / 255.0;
        if (v >= high) v -= 512.0 / 255.0;
        return v;
    }
    // Maps a texel coordinate to a stored column or row. Mode bit 2 clamps and bit 1 mirrors, and
    // the clamp comes first so that wrapping sees the limited coordinate. The mask is a count of
    // texels here, not an exponent, and 0 turns wrapping and mirroring off.
    static int axis(int c, uint32_t mode, int mask) {
        if (mode & 2) c = std::clamp(c, 0, 7);
        if ((mode & 1) && mask > 0) {
            // Adding the period before the second remainder keeps r non-negative for negative
            // coordinates. With mask 4 the period is 8: coordinate 4 gives r = 4 and texel 3, and
            // coordinate 5 gives texel 2, running backwards.
            const int r = ((c % (2 * mask)) + 2 * mask) % (2 * mask);
            c = r >= mask ? mask - 1 - (r - mask) : r;
        } else if (mask > 0) {
            c = ((c % mask) + mask) % mask;
        }
        // With no clamp and no mask this is the only limit, so coordinate 8 reads texel 0 again.
        return c & 7;
    }
    Vec4 texel(int x, int y) const {
        const auto& tile = s.tiles[0];
        // Wrapping is resolved separately for each axis, from tile 0 alone.
        const int s0 = axis(x, uint32_t(tile.cms), tile.masks), t0 = axis(y, uint32_t(tile.cmt), tile.maskt);
        Vec4 out;
        for (int i = 0; i < 4; i++)
            out[i] = texture[(t0 * TextureSize + s0) * 4 + i] / 255.0;
        return out;
    }
    // Texture coordinates equal pixel positions in this test, so a pixel samples at its own centre
    // and both fractions are 0.5.
    Vec4 sample(uint32_t px, uint32_t py) const {
        const uint32_t filter = (s.description.omH >> 12) & 3;
        const bool unsnapped = (s.gpuTiles[0].flags & 2) != 0;
        // c = pixel centre; with snapping-free quantisation to 1/8 it stays x + 0.5.
        const double cx = px + 0.5, cy = py + 0.5;
        const int ix = int(std::floor(cx)), iy = int(std::floor(cy));
        const double fx = cx - ix, fy = cy - iy;
        // Point sampling needs one texel. The unsnapped flag forces the same path whatever the
        // filter bits say, so a filtered case must leave that flag clear.
        if (filter == 0 || unsnapped) return texel(ix, iy);
        const Vec4 t0 = texel(ix, iy), t1 = texel(ix, iy + 1), t2 = texel(ix + 1, iy), t3 = texel(ix + 1, iy + 1);
        Vec4 out;
        for (int i = 0; i < 4; i++) {
            // At fractions of 0.5 and 0.5 the sum is exactly 1, so three-point filtering takes the
            // last branch and yields the mean of t1 and t2. The average filter uses all four
            // texels, which is what tells the two cases apart.
            if (filter == 3)
                out[i] = (t0[i] + t1[i] + t2[i] + t3[i]) / 4.0;
            else if (fx + fy < 1.0)
                out[i] = t0[i] + (t2[i] - t0[i]) * fx + (t1[i] - t0[i]) * fy;
            else
                out[i] = t3[i] + (t1[i] - t3[i]) * (1 - fx) + (t2[i] - t3[i]) * (1 - fy);
        }
        return out;
    }

    struct Inputs {
        Vec4 combined, t0, t1, prim, shade, env;
        // The fraction stays 1 because no case run through this model turns level of detail on;
        // that has its own test below.
        double lod = 1.0;
    };
    // Looks up one colour channel in a single numbering shared by all four slots, after pass has
    // translated the slot's raw selector. Entries 8 to 13 spread an alpha over the colour
    // channels. Numbers 16 and 20 have no entry and give 0.
    static double color(const Inputs& in, const SceneState& s, uint32_t n, int ch) {
        switch (n) {
        case 0: return in.combined[ch];
        case 1: return in.t0[ch];
        case 2: return in.t1[ch];
        case 3: return in.prim[ch];
        case 4: return in.shade[ch];
        case 5: return in.env[ch];
        case 6: return s.rdp.keyCenter[ch];
        case 7: return s.rdp.keyScale[ch];
        case 8: return in.combined[3];
        case 9: return in.t0[3];
        case 10: return in.t1[3];
        case 11: return in.prim[3];
        case 12: return in.shade[3];
        case 13: return in.env[3];
        case 14: return in.lod;
        case 15: return s.rdp.primLOD[0];
        case 17: return s.rdp.convertK[4] / 255.0;
        case 18: return s.rdp.convertK[5] / 255.0;
        case 19: return 1.0;
        default: return 0.0;
        }
    }
    static double alpha(const Inputs& in, const SceneState& s, uint32_t n) {
        // The table has ten entries and no bounds check. The mapping functions in pass return at
        // most 9, which picks the constant 0.
        const double v[] = {in.combined[3], in.t0[3], in.t1[3],         in.prim[3], in.shade[3],
                            in.env[3],      in.lod,   s.rdp.primLOD[0], 1.0,        0.0};
        return v[n];
    }
    // Evaluates one combiner cycle without wrapping or clamping, which is left to run because the
    // range depends on the cycle. Selectors 0 to 5 mean the same in every colour slot; above that
    // each slot has its own map. For example 6 is the constant 1 in a and d, keyCenter in b and
    // keyScale in c.
    static Vec4 pass(const Inputs& in, const SceneState& s, const Combiner& c) {
        auto mapA = [](uint32_t v) { return v <= 5 ? v : v == 6 ? 19u : v == 7 ? 16u : 20u; };
        auto mapB = [](uint32_t v) { return v <= 5 ? v : v == 6 ? 6u : v == 7 ? 17u : 20u; };
        auto mapC = [](uint32_t v) { return v <= 5 ? v : v <= 14 ? v + 1 : v == 15 ? 18u : 20u; };
        auto mapD = [](uint32_t v) { return v <= 5 ? v : v == 6 ? 19u : 20u; };
        auto mapAlpha = [](uint32_t v) { return v <= 5 ? v : v == 6 ? 8u : 9u; };
        // The alpha multiplier differs from the other alpha slots: 0 selects the LOD fraction
        // instead of the combined alpha, and 6 selects primLOD[0] instead of the constant 1.
        auto mapAlphaC = [](uint32_t v) { return v == 0 ? 6u : v <= 5 ? v : v == 6 ? 7u : 9u; };
        Vec4 out;
        for (int ch = 0; ch < 3; ch++) {
            out[ch] = (color(in, s, mapA(c.a), ch) - color(in, s, mapB(c.b), ch)) * color(in, s, mapC(c.c), ch) +
                      color(in, s, mapD(c.d), ch);
        }
        out[3] = (alpha(in, s, mapAlpha(c.aa)) - alpha(in, s, mapAlpha(c.ab))) * alpha(in, s, mapAlphaC(c.ac)) +
                 alpha(in, s, mapAlpha(c.ad));
        return out;
    }

    // Colour and blend alpha of one pixel, before the pipeline's blending.
    bool run(uint32_t x, uint32_t y, const Combiner& first, const Combiner& second, Vec4& colorOut, double& beta) const {
        const auto& d = s.description;
        const uint32_t cycle = (d.omH >> 20) & 3;
        Inputs in;
        // Nothing has been combined before the first pass, so a selector for the combined value
        // reads 0 there.
        in.combined = {0, 0, 0, 0};
        // An untextured draw sees black with alpha 1, not alpha 0, so a combiner that reads texel
        // alpha still produces an opaque result.
        in.t0 = (d.flags & FirstTexture) ? sample(x, y) : Vec4{0, 0, 0, 1};
        // Both texel inputs hold the same sample, so the model cannot tell a first texture from a
        // second one.
        in.t1 = in.t0;
        in.prim = {s.rdp.primColor[0], s.rdp.primColor[1], s.rdp.primColor[2], s.rdp.primColor[3]};
        in.env = {s.rdp.envColor[0], s.rdp.envColor[1], s.rdp.envColor[2], s.rdp.envColor[3]};
        in.shade = shade;
        Vec4 combined;
        double firstAlpha;
        if (cycle == 1) {
            const Vec4 p1 = pass(in, s, first);
            firstAlpha = p1[3];
            // The first cycle's colour is wrapped before the second cycle reads it, and the range
            // depends on whether that cycle multiplies by the combined colour. In the overflow
            // case red is 1 * 0.6 + 1 = 1.6; c is not the combined colour, so the upper bound is
            // about 1.504 and the value becomes about -0.408, which ends as 0.
            const bool cCombined = second.c == 0;
            const double low = cCombined ? -256.0 / 255.0 : -128.5 / 255.0, high = cCombined ? 256.0 / 255.0 : 383.5 / 255.0;
            for (int ch = 0; ch < 3; ch++)
                in.combined[ch] = wrap(p1[ch], low, high);
            // Alpha keeps the asymmetric range even when the second cycle multiplies by the
            // combined colour.
            in.combined[3] = wrap(p1[3], -128.5 / 255.0, 383.5 / 255.0);
            // The texel selectors trade places in the second cycle, so selector 1 then names the
            // second texel.
            std::swap(in.t0, in.t1);
            combined = pass(in, s, second);
        } else {
            // A single-cycle draw uses the second set of selectors. This is why the one-cycle
            // cases put their combiner in second and leave first at zero.
            combined = pass(in, s, second);
            firstAlpha = combined[3];
        }
        // Wrapping must come before clamping. A result of -0.6 wraps to about 1.408 and clamps to
        // 1; clamping first would give 0.
        for (double& v : combined)
            v = std::clamp(wrap(v, -128.5 / 255.0, 383.5 / 255.0), 0.0, 1.0);
        // Alpha compare tests the first cycle's alpha in a two-cycle draw, so it is kept apart
        // from the final alpha. An alpha equal to the threshold passes.
        const double a1 = std::clamp(wrap(firstAlpha, -128.5 / 255.0, 383.5 / 255.0), 0.0, 1.0);
        if ((d.omL & 3) == 1 && a1 < s.rdp.blendColor[3]) return false;
        // Full coverage is 8 steps of 1/255, scaled by alpha when bit 12 is set. Less than one
        // step discards the pixel, so with scaling on an alpha below 1/8 draws nothing.
        const double cvg = (8.0 / 255.0) * ((d.omL & (1u << 12)) ? combined[3] : 1.0);
        if (cvg < 1.0 / 255.0) return false;

        // Blender: the one-cycle paths and the formula, as the table uses them.
        const uint32_t p = d.omL >> 30 & 3, a = d.omL >> 26 & 3, m = d.omL >> 22 & 3, b = d.omL >> 18 & 3;
        const bool always = (d.omL & (1u << 14)) != 0;
        // Selector 1 stands for the target's colour, which is not available here. The branches
        // below deal with it through beta, and the constant returned for it is only a filler.
        auto sel = [&](uint32_t v, int ch) {
            const double fog[] = {s.rdp.fogColor[0], s.rdp.fogColor[1], s.rdp.fogColor[2]};
            const double blend[] = {s.rdp.blendColor[0], s.rdp.blendColor[1], s.rdp.blendColor[2]};
            return v == 0 ? combined[ch] : v == 1 ? 1.0 : v == 2 ? blend[ch] : fog[ch];
        };
        const double av = a == 0 ? combined[3] : a == 1 ? s.rdp.fogColor[3] : a == 2 ? shade[3] : 0.0;
        // The target's alpha as second factor counts as 1, as does selector 2.
        const double bv = b == 0 ? 1.0 - av : b == 3 ? 0.0 : 1.0;
        Vec4 out{};
        // Without bit 14 no mixing takes place: P alone is the result. When P is the target
        // itself, beta 0 leaves the target's colour in place.
        if (!always) {
            for (int ch = 0; ch < 3; ch++)
                out[ch] = p == 1 ? 0.0 : sel(p, ch);
            // The caller mixes colour * beta + target * (1 - beta), so each branch picks beta as
            // the weight of the shader's own colour.
            beta = p == 1 ? 0.0 : 1.0;
        } else if (p == 1) {
            for (int ch = 0; ch < 3; ch++)
                out[ch] = sel(m, ch);
            // Here P is the target with weight av, which leaves 1 - av for the colour chosen by M.
            beta = 1.0 - av;
        } else if (m == 1) {
            for (int ch = 0; ch < 3; ch++)
                out[ch] = sel(p, ch);
            // The mirrored arrangement: M is the target, so the weight of P is av itself.
            beta = av;
        } else {
            for (int ch = 0; ch < 3; ch++) {
                // Neither input is the target, so the whole formula is evaluated here, with the
                // sum wrapping at 263/255. In the fog case red is 0.9 * 0.4 + 0.5 * 0.6 = 0.66,
                // below the period, and the divisor is 0.4 + 0.6 = 1.
                const double sum = sel(p, ch) * av + sel(m, ch) * bv, period = 263.0 / 255.0;
                // The lower limit on the divisor avoids a division by zero when both factors are
                // selected as 0.
                out[ch] = (sum - period * std::floor(sum / period)) / std::max(av + bv, 1.0 / 255.0);
            }
            beta = 1.0;
        }
        // Alpha carries coverage, not combiner alpha. Modes 1 and 3 have bit 8 set, so the caller
        // adds the target's alpha to this value: 1 accumulates, and 3 adds nothing and so keeps
        // what was there. Modes 0 and 2 replace the target's alpha.
        switch (d.omL >> 8 & 3) {
        case 0: out[3] = std::min(cvg, 7.0 / 255.0); break;
        case 1: out[3] = cvg; break;
        case 2: out[3] = 7.0 / 255.0; break;
        default: out[3] = 0.0; break;
        }
        // When the blender does not read the target, the draw overwrites it, so any beta chosen
        // above is dropped. The decision comes from the same function the renderer offers, not
        // from a second derivation here.
        const bool readsMemory = Vosk::RasterShader::blenderReadsTarget(d);
        if (!readsMemory) beta = 1.0;
        colorOut = out;
        return true;
    }
};

// The fixture supplies the device, queue and pipelines used by all three tests.
class RasterModel : public vosk_test::ShaderCompute {};

struct Case {
    const char* what;
    uint32_t omL, omH, flags;
    Combiner first, second;
    int cms, cmt, masks, maskt;
    // This value only decides the point-sampling flag on the GPU tiles. The filter itself comes
    // from bits 12 and 13 of omH, so a row must set both consistently.
    uint32_t filter;
    float prim0, keyScale;
};

TEST_F(RasterModel, PixelProgramAgreesWithTheModel) {
    // Every selector here picks the constant 0, so the cycle yields 0 in all channels.
    const Combiner zero{8, 8, 31, 7, 7, 7, 7, 7};
    // Gives (texel - 0) * shade + 0 for colour and the same product for alpha.
    const Combiner texelTimesShade{1, 8, 4, 7, 1, 7, 4, 7};
    // clang-format off
    const Case cases[] = {
        {"texel times shade, blended by its alpha", blender(0, 0, 1, 0, 0, 0, 1, 0) | (1u << 14), Perspective, FirstTexture | NoSnap,
         zero, texelTimesShade, 0, 0, 0, 0, 0, 0.6f, 1.0f},
        {"wrap and mirror with mask 4 on s, clamp on t", blender(0, 0, 0, 0, 0, 0, 0, 0), Perspective, FirstTexture | NoSnap, zero,
         {8, 8, 31, 1, 7, 7, 7, 1}, 1, 2, 4, 0, 0, 0.6f, 1.0f},
        {"wrap with mask 4 on both axes", blender(0, 0, 0, 0, 0, 0, 0, 0), Perspective, FirstTexture | NoSnap, zero,
         {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 4, 4, 0, 0.6f, 1.0f},
        {"average filter at half texels", blender(0, 0, 0, 0, 0, 0, 0, 0), Perspective | (3u << 12), FirstTexture | NoSnap, zero,
         {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 0, 0, 3, 0.6f, 1.0f},
        {"three-point filter", blender(0, 0, 0, 0, 0, 0, 0, 0), Perspective | (2u << 12), FirstTexture | NoSnap, zero,
         {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 0, 0, 2, 0.6f, 1.0f},
        {"two-cycle overflow wraps before the second cycle", 0, Perspective | TwoCycle, NoSnap, {6, 8, 3, 6, 6, 7, 7, 6},
         {8, 8, 31, 0, 7, 7, 7, 0}, 0, 0, 0, 0, 0, 0.6f, 1.0f},
        {"final value below range wraps and clamps to one", 0, Perspective, NoSnap, zero, {8, 3, 6, 7, 7, 3, 6, 7}, 0, 0, 0, 0, 0, 0.6f,
         1.0f},
        {"alpha compare against the blend colour", 1u, Perspective, FirstTexture | NoSnap, zero, {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 0, 0, 0,
         0.6f, 1.0f},
        {"coverage times alpha, wrap destination", (1u << 12) | (1u << 8), Perspective, FirstTexture | NoSnap, zero,
         {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 0, 0, 0, 0.6f, 1.0f},
        {"coverage full and save destinations", (2u << 8), Perspective, FirstTexture | NoSnap, zero, {8, 8, 31, 1, 7, 7, 7, 1}, 0, 0, 0, 0,
         0, 0.6f, 1.0f},
        {"blender formula: fog over blend colour by fog alpha", blender(3, 1, 2, 0, 0, 0, 0, 0) | (1u << 14) | (3u << 8), Perspective,
         FirstTexture | NoSnap, zero, texelTimesShade, 0, 0, 0, 0, 0, 0.6f, 1.0f},
        {"memory through M: combined by shade alpha", blender(0, 2, 1, 0, 0, 0, 0, 0) | (1u << 14), Perspective, FirstTexture | NoSnap,
         zero, texelTimesShade, 0, 0, 0, 0, 0, 0.6f, 1.0f},
        {"one cycle without always-blend: P memory gives beta 0", blender(1, 0, 0, 0, 0, 0, 0, 0), Perspective, FirstTexture | NoSnap,
         zero, texelTimesShade, 0, 0, 0, 0, 0, 0.6f, 1.0f},
    };
    // clang-format on
    glisk::RenderMultisampling one;
    Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, one, pipelines, 4);
    set.waitUntilBuilt();
    raster_compare::RasterScene scene(device(), queue(), pipelines, 113);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneState s;
        s.description = {0, 0, c.omL, c.omH, c.flags | Smooth | TileSampler};
        setCombiner(s, c.first, c.second);
        const float colors[4][4] = {
            {0.2f, 0.4f, 0.8f, 0.7f}, {0.3f, 0.5f, 0.25f, 0.5f}, {0.9f, 0.1f, 0.5f, 0.4f}, {0.5f, 0.75f, 0.25f, 0.45f}};
        std::copy(colors[0], colors[0] + 4, s.rdp.primColor);
        // Must follow the copy into primColor, which would otherwise overwrite the red value of
        // the case.
        s.rdp.primColor[0] = c.prim0;
        std::copy(colors[1], colors[1] + 4, s.rdp.envColor);
        std::copy(colors[2], colors[2] + 4, s.rdp.fogColor);
        std::copy(colors[3], colors[3] + 4, s.rdp.blendColor);
        for (float& k : s.rdp.keyScale)
            k = c.keyScale;
        s.tiles[0].cms = c.cms;
        s.tiles[0].cmt = c.cmt;
        s.tiles[0].masks = c.masks;
        s.tiles[0].maskt = c.maskt;
        s.tiles[0].shifts = s.tiles[0].shiftt = 1.0f;
        s.tiles[0].lrs = s.tiles[0].lrt = 28.0f; // clamp to texels 0..7
        for (auto& g : s.gpuTiles) {
            g.ulScale[0] = g.ulScale[1] = g.tcScale[0] = g.tcScale[1] = 1.0f;
            g.texelMask[0] = g.texelMask[1] = TextureSize - 1;
            g.textureDimensions[0] = g.textureDimensions[1] = float(TextureSize);
            g.textureDimensions[2] = 1.0f;
            g.flags = c.filter == 0 ? 2u : 0u; // point sampling takes the coordinates unquantised
        }
        s.gpuTiles[1].textureIndex = 1;
        const float shade[4] = {0.75f, 0.5f, 0.25f, 0.6f};
        auto vertex = [&](float x, float y) {
            // Texture coordinates equal positions, giving one texel per pixel; Model::sample
            // relies on this scale.
            raster_compare::Vertex v = {{x, y, 0.5f, 1.0f}, {x, y}, {}};
            std::copy(shade, shade + 4, v.color);
            return v;
        };
        const float n = float(TargetSize);
        // Two triangles cover the whole target, so every pixel is drawn unless the program
        // discards it.
        s.vertices = {vertex(0, 0), vertex(n, 0), vertex(0, n), vertex(n, 0), vertex(n, n), vertex(0, n)};
        // No channel of the background is 0 or 1, so blending, accumulated alpha and discarded
        // pixels all leave a recognisable value.
        const float bg[4] = {0.1f, 0.3f, 0.5f, 0.2f};
        std::copy(bg, bg + 4, s.background);

        // The pipeline must match the state being drawn, so its switches are derived from the same
        // description.
        const Vosk::RasterPipelineInput sw = Vosk::RasterShader::pipelineSwitches(s.description);
        const std::vector<uint8_t> gpu = scene.draw(s, set.getPipeline(sw.zCmp, sw.zUpd, sw.cvgAdd), set.pipelineLayout.get());
        Model model{s, scene.textures[0], {shade[0], shade[1], shade[2], shade[3]}};
        uint32_t bad = 0;
        for (uint32_t y = 0; y < TargetSize; y++) {
            for (uint32_t x = 0; x < TargetSize; x++) {
                Vec4 color;
                double beta = 1.0;
                Vec4 expected;
                if (model.run(x, y, c.first, c.second, color, beta)) {
                    // This repeats the pipeline's blending. Beta applies to colour only; alpha
                    // follows the coverage rule below.
                    for (int ch = 0; ch < 3; ch++)
                        expected[ch] = color[ch] * beta + bg[ch] * (1.0 - beta);
                    // Coverage accumulation (other-mode bit 8) adds the target's alpha.
                    expected[3] = color[3] + ((c.omL & (1u << 8)) ? bg[3] : 0.0);
                } else {
                    // A discarded pixel must leave the background untouched in all four channels.
                    expected = {bg[0], bg[1], bg[2], bg[3]};
                }
                for (int ch = 0; ch < 4; ch++) {
                    const int want = int(std::lround(std::clamp(expected[ch], 0.0, 1.0) * 255.0));
                    const int got = gpu[(y * TargetSize + x) * 4 + ch];
                    // The increment runs only on a mismatch, so bad counts all of them while just
                    // the first four are printed.
                    if (std::abs(want - got) > 1 && bad++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << got << " vs model " << want;
                }
            }
        }
        EXPECT_EQ(bad, 0u);
    }
}

// The level of detail: the combiner's LOD fraction for texture coordinates that change by k per
// pixel, with sharpen and detail, two tiles in the draw.
TEST_F(RasterModel, LevelOfDetailFraction) {
    constexpr uint32_t Lod = 1u << 16, Sharpen = 1u << 17, Detail = 1u << 18;
    struct LodCase {
        const char* what;
        float k;
        uint32_t omH;
        float primLODy;
        // The values follow from fraction = l / 2^level - 1, with l equal to k unless the minimum
        // level raises it. For k = 1.5 that is 0.5, or 128. With l raised to 2.5 it is 2.5 / 2 - 1
        // = 0.25, or 64. With sharpen, k = 0.25 gives -0.75, which wraps to about 1.26 and clamps
        // to 255.
        int expected; // the fraction in 8 bits
    };
    const LodCase cases[] = {
        {"magnified: negative fraction clamps to 0", 0.5f, Lod, 0.0f, 0},
        {"between levels 0 and 1", 1.5f, Lod, 0.0f, 128},
        {"beyond the last tile: fraction 1", 3.0f, Lod, 0.0f, 255},
        {"sharpen keeps a negative fraction, which wraps", 0.25f, Lod | Sharpen, 0.0f, 255},
        {"without sharpen the same clamps to 0", 0.25f, Lod, 0.0f, 0},
        {"detail: a negative fraction becomes l", 0.5f, Lod | Detail, 0.0f, 128},
        {"detail: the minimum level raises l", 1.5f, Lod | Detail, 2.5f, 64},
        {"level of detail off: fraction 1", 0.5f, 0, 0.0f, 255},
    };
    glisk::RenderMultisampling one;
    Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, one, pipelines, 4);
    set.waitUntilBuilt();
    raster_compare::RasterScene scene(device(), queue(), pipelines, 7);
    for (const LodCase& c : cases) {
        SCOPED_TRACE(c.what);
        SceneState s;
        s.description = {0, 0, 0, c.omH | Perspective, NoSnap | Smooth};
        // Colour: (1 - 0) * LOD fraction + 0.
        setCombiner(s, Combiner{8, 8, 31, 7, 7, 7, 7, 7}, Combiner{6, 8, 13, 7, 7, 7, 7, 6});
        // This component is the minimum level; the combiner input in the model above reads
        // component 0 instead.
        s.rdp.primLOD[1] = c.primLODy;
        const float n = float(TargetSize);
        auto vertex = [&](float x, float y) {
            // Scaling both coordinates by k makes the change per pixel constant over the target,
            // so a single expected value holds for all pixels.
            return raster_compare::Vertex{{x, y, 0.5f, 1.0f}, {x * c.k, y * c.k}, {1, 1, 1, 1}};
        };
        s.vertices = {vertex(0, 0), vertex(n, 0), vertex(0, n), vertex(n, 0), vertex(n, n), vertex(0, n)};
        const Vosk::RasterPipelineInput sw = Vosk::RasterShader::pipelineSwitches(s.description);
        const std::vector<uint8_t> gpu = scene.draw(s, set.getPipeline(sw.zCmp, sw.zUpd, sw.cvgAdd), set.pipelineLayout.get());
        for (uint32_t i = 0; i < TargetSize * TargetSize; i++) {
            // Red alone is enough, since the combiner writes the same fraction to all three colour
            // channels.
            ASSERT_NEAR(gpu[i * 4], c.expected, 1) << "pixel " << i;
        }
    }
}

// Raw TMEM texels through the pixel program: every format, size and palette type, with a zero
// row stride among them, decode as the TMEM decode program decodes them.
TEST_F(RasterModel, RawTMEMFetchDecodesEveryFormatAsTheDecodeProgram) {
    glisk::RenderMultisampling one;
    Vosk::RasterUbershader set(device(), glisk::RenderShaderFormat::SPIRV, one, pipelines, 4);
    set.waitUntilBuilt();
    raster_compare::RasterScene scene(device(), queue(), pipelines, 111);
    const Combiner texelColor{8, 8, 31, 1, 7, 7, 7, 1};
    // The target's alpha stores coverage, so texel alpha cannot be read from it. This combiner
    // computes (1 - 0) * texel alpha into the colour channels, which is why each format is drawn
    // twice.
    const Combiner texelAlpha{6, 8, 8, 7, 7, 7, 7, 1};
    uint32_t checked = 0;
    for (uint32_t siz = 0; siz < 4; siz++) {
        for (uint32_t fmt = 0; fmt < 5; fmt++) {
            for (uint32_t paletteType : {0u, 1u, 2u, 3u}) {
                // Equals paletteType << 14, the same bits placed in omH below, so the reference
                // decoder and the pixel program see the same palette type.
                const uint32_t tlut = paletteType == 2 ? 0x8000u : paletteType == 3 ? 0xC000u : paletteType == 1 ? 0x4000u : 0u;
                // For each size and palette type exactly one of the five formats meets a zero
                // stride, 16 of the 80 combinations.
                const uint32_t stride = (fmt + siz + paletteType) % 5 == 0 ? 0u : 16u;
                // The address moves from 8 to 64 with size and format, so the fetches do not all
                // start at the same place. Format, size, stride, address and the final 5 are
                // repeated in tile 0 below and must agree with it.
                const vosk_test::DecodeCase dc = {8, 8, fmt, siz, 8u * (siz + fmt + 1), stride, tlut, 5};
                SCOPED_TRACE(::testing::Message()
                             << "fmt " << fmt << " siz " << siz << " palette type " << paletteType << " stride " << stride);
                std::vector<uint8_t> results[2];
                for (int which = 0; which < 2; which++) {
                    SceneState s;
                    // The texture filter's bilinear bits set (no colour conversion): YUV texels
                    // arrive as the decode program leaves them.
                    s.description = {0, 0, 0, Perspective | paletteType << 14 | 3u << 10,
                                     FirstTexture | NoSnap | Smooth | TileSampler | (1u << 8)};
                    setCombiner(s, Combiner{8, 8, 31, 7, 7, 7, 7, 7}, which == 0 ? texelColor : texelAlpha);
                    // The values are given by position, so they depend on the field order of the
                    // tile structure.
                    s.tiles[0] = {int32_t(fmt),
                                  int32_t(siz),
                                  int32_t(stride),
                                  int32_t(dc.address),
                                  5,
                                  0,
                                  0,
                                  1.0f,
                                  1.0f,
                                  0,
                                  0,
                                  28.0f,
                                  28.0f,
                                  0,
                                  0,
                                  0};
                    for (auto& g : s.gpuTiles) {
                        g.ulScale[0] = g.ulScale[1] = g.tcScale[0] = g.tcScale[1] = 1.0f;
                        g.texelMask[0] = g.texelMask[1] = TextureSize - 1;
                        g.textureDimensions[0] = g.textureDimensions[1] = float(TextureSize);
                        g.textureDimensions[2] = 1.0f;
                        g.flags = 2u | 8u; // unquantised, raw TMEM
                    }
                    const float n = float(TargetSize);
                    auto vertex = [&](float x, float y) {
                        return raster_compare::Vertex{{x, y, 0.5f, 1.0f}, {x, y}, {1, 1, 1, 1}};
                    };
                    s.vertices = {vertex(0, 0), vertex(n, 0), vertex(0, n), vertex(n, 0), vertex(n, n), vertex(0, n)};
                    const Vosk::RasterPipelineInput sw = Vosk::RasterShader::pipelineSwitches(s.description);
                    results[which] = scene.draw(s, set.getPipeline(sw.zCmp, sw.zUpd, sw.cvgAdd), set.pipelineLayout.get());
                }
                for (uint32_t y = 0; y < TargetSize; y++) {
                    for (uint32_t x = 0; x < TargetSize; x++) {
                        // The expected texel repeats every 8 pixels on both axes, and the
                        // reference reads the same TMEM contents as the draw.
                        const std::array<uint8_t, 4> want = vosk_test::decodeTexel(scene.tmem, dc, x & 7, y & 7);
                        const size_t at = (y * TargetSize + x) * 4;
                        // Equality is exact here, unlike the one-step tolerance of the other
                        // tests, because an unfiltered texel passes through the combiner
                        // unchanged.
                        for (int ch = 0; ch < 3; ch++)
                            ASSERT_EQ(results[0][at + ch], want[ch]) << x << "," << y << " channel " << ch;
                        // The second draw put alpha into the colour channels, so its red byte is
                        // compared.
                        ASSERT_EQ(results[1][at], want[3]) << x << "," << y << " alpha";
                        checked++;
                    }
                }
            }
        }
    }
    // 4 sizes, 5 formats and 4 palette types make 80 draws of each combiner; the count shows that
    // no combination was skipped.
    EXPECT_EQ(checked, 80u * TargetSize * TargetSize);
}

} // namespace
