// Frame completion: the RDP full sync closes the frame's last draw call and framebuffer pair,
// validates the texture tiles, completes every draw call with its shader description, RDP
// parameters and material, replays the frame's texture loads, hands the workload over and
// begins the next one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "vosk/core/draw_call_analysis.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace log = platform::log;

// Blender -----------------------------------------------------------------------------------------

BlenderAnalysis analyzeBlender(std::uint32_t l, std::uint32_t h) {
    // Works out how many blender cycles take effect, then whether their inputs form a mix the
    // shaders have a quick route for. A non-zero pattern and the unusual flag exclude each other,
    // and both stay at their defaults for an ordinary blend.
    BlenderAnalysis result;
    std::uint32_t cycleType = h & 0x300000;
    // The two cycle-type bits give one cycle for 0, two for 0x100000, and none for copy and fill.
    int cycles = cycleType == 0 ? 1 : (cycleType == 0x100000 ? 2 : 0);
    if ((l & 0x4000) == 0) {
        // Without bit 0x4000 one cycle drops out: two-cycle mode ends with 1, one-cycle mode with
        // 0. The max keeps copy and fill at 0, where -1 would become a huge unsigned count.
        cycles = std::max(cycles - 1, 0);
    }
    result.cycles = static_cast<std::uint32_t>(cycles);
    if (cycles == 0) {
        return result;
    }
    // Each selector is two bits wide, and the first cycle's copy sits two bits above the second's,
    // so p0 is at bit 30 and p1 at bit 28. The value 1 in p or m selects the framebuffer color.
    std::uint32_t p0 = (l >> 30) & 3, a0 = (l >> 26) & 3, m0 = (l >> 22) & 3, b0 = (l >> 18) & 3;
    std::uint32_t p1 = (l >> 28) & 3, a1 = (l >> 24) & 3, m1 = (l >> 20) & 3, b1 = (l >> 16) & 3;
    bool memory0 = p0 == 1 || m0 == 1;
    bool memory1 = p1 == 1 || m1 == 1;
    if (cycles == 1) {
        // With the framebuffer as an input, b = 0 is the usual one-minus-alpha mix, while a = 3 or
        // b = 3 gives that input a weight of zero. What remains, such as a0 = 0 with b0 = 1, is
        // reported as unusual.
        result.unusual = memory0 && b0 != 0 && b0 != 3 && a0 != 3;
        return result;
    }
    // The second cycle gets the same test as a lone cycle, but the first is held to more: b0 = 0
    // passes only if both inputs are the same color. So p0 = 0, m0 = 1, a0 = 0, b0 = 0 counts as
    // unusual here and goes on to the pattern checks.
    bool unusual = (memory1 && b1 != 0 && b1 != 3 && a1 != 3) || (memory0 && a0 != 3 && b0 != 3 && !(b0 == 0 && m0 == p0));
    if (!unusual) {
        return result;
    }
    // This case is a narrower form of the next one, so it has to be tested first. The values 32
    // and 64 are bits 5 and 6 of the shader flags, which completeDrawCalls ORs in unchanged; a new
    // pattern must not collide with the other flag bits.
    if (m0 == 1 && m1 == 1 && p0 == 0 && p1 == 0 && a0 == 0 && a1 == 0 && b0 == 0 && b1 == 0) {
        result.pattern = 32;
    } else if (m0 == 1 && m1 == 1 && b0 == 0 && b1 == 0 && p1 == 0 && p0 != 1) {
        result.pattern = 64;
    } else {
        result.unusual = true;
    }
    return result;
}

// Tile validation -----------------------------------------------------------------------------------

namespace {
float shiftFactorOf(std::uint32_t shift) {
    // Shifts up to 10 divide and larger ones multiply: 2 gives 0.25, 11 gives 32 and 15 gives 2.
    // The shift must not exceed 16, or the subtraction wraps.
    return shift <= 10 ? 1.0f / static_cast<float>(1u << shift) : static_cast<float>(1u << (16 - shift));
}

std::int64_t truncToInt(double v) {
    // NaN has to be caught first, because clamp lets it through and converting it to an integer is
    // undefined. Clamping to the 32-bit range leaves the callers room to subtract in 64 bits
    // without overflow.
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
} // namespace

void State::validateTiles(Workload& w, bool developerMode) {
    // For the tiles that need it, this estimates the furthest texel the draw can sample (s1, t1)
    // by narrowing the texture coordinate bounds with clamp and mask. That extent then decides
    // whether a framebuffer copy covers the tile and whether an oversized tile fits TMEM after
    // all.
    std::vector<DrawCallTile>& tiles = w.drawData.callTiles;
    for (std::size_t j = 0; j < tiles.size(); j++) {
        DrawCallTile& c = tiles[j];
        if (!c.valid) {
            continue;
        }
        const RDPTileDescriptor& t = c.tile;
        // A mask of 0 means the coordinate cannot wrap, so the tile clamps whatever its mode bits
        // say.
        bool clampS = (t.cms & 2) || t.masks == 0;
        bool clampT = (t.cmt & 2) || t.maskt == 0;
        auto index = static_cast<std::uint32_t>(j);
        if (developerMode) {
            char text[256];
            if (clampS && t.uls > t.lrs) {
                std::snprintf(text, sizeof text,
                              "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                              "value than the right coordinate. Only one column of pixels can be used.",
                              index);
                addDebugMessage(text, index);
            }
            if (clampT && t.ult > t.lrt) {
                std::snprintf(text, sizeof text,
                              "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher "
                              "value than the bottom coordinate. Only one row of pixels can be used.",
                              index);
                addDebugMessage(text, index);
            }
        }
        // Other tiles are sampled from TMEM and fit in it, so nothing below could change them.
        if (!c.usesTileCopy && !c.exceedsTMEM) {
            continue;
        }
        const FixedPointRect& b = c.texCoordBounds;
        // Bounds with left above right carry no usable coordinates and leave the full integer
        // range in place. The result stays bounded even so: a mask of 0 forces the clamp limit,
        // and any other mask applies its own limit.
        std::int64_t s0 = INT32_MIN, s1 = INT32_MAX, t0 = INT32_MIN, t1 = INT32_MAX;
        if (b.ulx <= b.lrx) {
            float fs = shiftFactorOf(t.shifts);
            // The bounds are scaled by the tile shift and then made relative to the tile's corner,
            // which is stored in quarter texels. Bounds of 10 to 50 with shift 1 and uls 16 become
            // 5 - 4 = 1 and 25 - 4 = 21.
            s0 = truncToInt(std::trunc(static_cast<double>(b.ulx) * fs)) - (t.uls >> 2);
            s1 = truncToInt(std::ceil(static_cast<double>(b.lrx) * fs)) - (t.uls >> 2);
        }
        if (b.uly <= b.lry) {
            float ft = shiftFactorOf(t.shiftt);
            t0 = truncToInt(std::trunc(static_cast<double>(b.uly) * ft)) - (t.ult >> 2);
            t1 = truncToInt(std::ceil(static_cast<double>(b.lry) * ft)) - (t.ult >> 2);
        }
        if (clampS) {
            s0 = std::max<std::int64_t>(s0, 0);
            // Adding 3 before the shift rounds quarter texels up: a distance of 124 gives 31 and
            // 125 gives 32. The subtraction is done in 64 bits so that a right edge left of the
            // left one goes negative instead of wrapping.
            s1 = std::min<std::int64_t>(s1, (static_cast<std::int64_t>(t.lrs) - t.uls + 3) >> 2);
        }
        if (clampT) {
            t0 = std::max<std::int64_t>(t0, 0);
            t1 = std::min<std::int64_t>(t1, (static_cast<std::int64_t>(t.lrt) - t.ult + 3) >> 2);
        }
        if (t.masks != 0) {
            // The texture repeats every 2^masks texels. A negative start wraps to the far end, so
            // the whole period counts: with mask 5, s0 = -1 gives 32, while s0 = 0 and s1 = 20
            // keep 20. The cap of 15 keeps the period within 16 bits.
            std::int64_t m = 1ll << std::min<std::uint32_t>(t.masks, 15);
            s1 = s0 < 0 ? m : std::min(m, s1);
        }
        if (t.maskt != 0) {
            std::int64_t m = 1ll << std::min<std::uint32_t>(t.maskt, 15);
            t1 = t0 < 0 ? m : std::min(m, t1);
        }
        if (c.usesTileCopy) {
            // A copy smaller than the sampled area is given up and the tile falls back to its
            // texture loads, keeping its exceedsTMEM flag for the check below. A copy that covers
            // the area makes the TMEM limit irrelevant.
            if (s1 > c.copyWidth || t1 > c.copyHeight) {
                c.usesTileCopy = 0;
            } else {
                c.exceedsTMEM = 0;
            }
        }
        if (c.exceedsTMEM) {
            // Such sizes come from the tile's own settings rather than from what is drawn, so the
            // sampled extent replaces them and the TMEM test is repeated with the smaller size.
            if (c.width > 4096 || c.height > 4096) {
                c.width = static_cast<std::uint16_t>(s1);
                c.height = static_cast<std::uint16_t>(t1);
                c.exceedsTMEM = static_cast<std::uint8_t>(tileExceedsTMEM(c));
            }
            if (c.exceedsTMEM && developerMode) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a "
                              "big mask or big clamp coordinates. Unable to provide a fast path for texture sampling.",
                              index);
                addDebugMessage(text, index);
            }
        }
    }
}

// Draw-call completion ------------------------------------------------------------------------------

namespace {
std::uint32_t tileBits(const RDPTile& first, const RDPTile& second) {
    // Packs the address modes of two tiles into bits 9 to 16 and their samplers into bits 19 to
    // 26. Bits 17 and 18 stay free because completeDrawCalls uses them to mark which texels the
    // combiner reads.
    return ((first.cms & 3) << 9) | ((first.cmt & 3) << 11) | ((second.cms & 3) << 13) | ((second.cmt & 3) << 15) |
           ((first.nativeSampler & 0xF) << 19) | ((second.nativeSampler & 0xF) << 23);
}

// Steps are signed with 10 fraction bits, so these two values are +1.0 and -1.0: one texel per
// pixel, plain or mirrored.
bool nativeScale(std::uint16_t step) { return step == 0x0400 || step == 0xFC00; }

// A 16-bit RGBA 5551 pixel as 8-bit RGBA (red in the high byte): each 5-bit channel widened,
// alpha 255 when its bit is set.
std::uint32_t widenRGBA5551(std::uint32_t v) {
    // Repeating the top three bits at the bottom makes the range end at full intensity: 31 becomes
    // 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
    auto widen = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
    return (widen((v >> 11) & 31) << 24) | (widen((v >> 6) & 31) << 16) | (widen((v >> 1) & 31) << 8) |
           ((v & 1) != 0 ? 255u : 0u);
}
} // namespace

void fillColorsOf(std::uint32_t fillColor, std::uint8_t colorSiz, std::uint32_t out[2]) {
    // A 32-bit image takes the fill word as one pixel, so both entries are equal.
    if (colorSiz == 3) {
        out[0] = out[1] = fillColor;
    } else if (colorSiz == 2) {
        // A 16-bit image gets two neighboring pixels from one word, upper half first: 0xF801FFFF
        // yields 0xFF0000FF (opaque red) and 0xFFFFFFFF (opaque white).
        out[0] = widenRGBA5551(fillColor >> 16);
        out[1] = widenRGBA5551(fillColor & 0xFFFF);
    } else {
        // Smaller images take the lower half as a clear of them does.
        out[0] = out[1] = widenRGBA5551(fillColor & 0xFFFF);
    }
}

void State::submitShaderOnce(const RenderParams& r) {
    // One slot per index and no probing: two descriptions that share a slot evict each other. The
    // full comparison below means a collision costs a repeated submission but never loses a
    // shader.
    SubmittedShader& entry = submittedShaders[r.quickMix() % submittedShaders.size()];
    if (entry.valid && entry.description == r) {
        return;
    }
    entry = {true, r};
    frameServices().submitShader(r);
}

void State::completeDrawCalls(Workload& w) {
    // Emptied per workload, so each shader a workload needs is submitted at least once for it. The
    // loops below then visit the draw calls in recorded order and append one entry per draw to
    // rdpParams and renderParams, which keeps those arrays parallel.
    submittedShaders.fill(SubmittedShader());
    DrawData& data = w.drawData;
    bool developerMode = config.userConfig.developerMode;
    bool threePoint = config.userConfig.threePointFiltering;
    std::uint64_t faceCursor = data.ranges[DrawData::RangeFaceIndices].start;
    // Raw positions are counted in single components, four to a vertex, hence the division. A
    // range starting at 40 makes the first raw draw start at vertex 10, and if it has two
    // triangles the next starts at 16.
    std::uint64_t rawCursor = data.ranges[DrawData::RangeRawPos].start / 4;
    for (std::uint32_t pi = 0; pi < w.fbPairCount; pi++) {
        FramebufferPair& p = w.fbPairs[pi];
        for (std::uint32_t ji = 0; ji < p.projectionCount; ji++) {
            Projection& projection = p.projections[ji];
            // Draws under a perspective or orthographic projection index their vertices through
            // the face list; the others have three raw vertices per triangle. Each kind advances
            // its own cursor, so the two can be interleaved freely.
            bool rsp = projection.type == ProjectionPerspective || projection.type == ProjectionOrthographic;
            for (std::uint32_t di = 0; di < projection.drawCallCount; di++) {
                DrawCall& d = projection.drawCalls[di];
                d.interpolationEnabled = 1;
                d.highlightColor = 0;
                if (rsp) {
                    d.faceIndexStart = static_cast<std::uint32_t>(faceCursor);
                    faceCursor += 3ull * d.triangleCount;
                } else {
                    d.rawVertexStart = static_cast<std::uint32_t>(rawCursor);
                    rawCursor += 3ull * d.triangleCount;
                }
                RenderParams& r = d.renderParams;
                r.ccL = d.colorCombiner[0];
                r.ccH = d.colorCombiner[1];
                r.omL = d.otherModeL;
                r.omH = d.otherModeH;
                std::uint32_t flags = 0;
                BlenderAnalysis blend = analyzeBlender(d.otherModeL, d.otherModeH);
                flags |= blend.pattern;
                if (blend.unusual && developerMode) {
                    w.addDebugMessage(2,
                                      "Unable to provide a fast rendering path for blender with non-standard behavior. "
                                      "The render mode might not be intentional.",
                                      pi, ji, di);
                }
                // Two extended bits choose the filter. A value of 2 forces three-point sampling, 1
                // follows the draw's own filter bits unless the user setting turns it on anyway,
                // and the rest use the user setting alone.
                std::uint32_t filter = (d.extendedFlags >> 1) & 3;
                bool threePointOn = filter == 2   ? true
                                    : filter == 1 ? ((d.otherModeH & 0x3000) == 0x2000 || threePoint)
                                                  : threePoint;
                flags |= threePointOn ? (1u << 4) : 0u;
                if (projection.type == ProjectionRectangle) {
                    flags |= 1u;
                }
                bool oneCycle = (d.otherModeH & 0x300000) == 0;
                if (combinerUsesTexel(d.colorCombiner[0], d.colorCombiner[1], d.otherModeH, 0, oneCycle)) {
                    flags |= 1u << 17;
                }
                if (combinerUsesTexel(d.colorCombiner[0], d.colorCombiner[1], d.otherModeH, 1, oneCycle)) {
                    flags |= 1u << 18;
                }
                flags |= config.highPrecisionColor ? (1u << 29) : 0u;
                // The sample shift fills the top two bits of the word. The mask makes sure a
                // larger value cannot spill out, since the other 30 bits are all assigned.
                flags |= (config.msaaSampleShift & 3) << 30;
                bool textureLOD = (d.otherModeH & 0x10000) != 0;
                if (textureLOD && (config.enhancementConfig.texturesScaleLOD || (d.extendedFlags & 8))) {
                    flags |= 1u << 28;
                }
                // Everything but rectangles is upscaled. With the setting below All, a rectangle
                // needs its extended bit, or under ScaledOnly a step other than plus or minus one:
                // 0x0200, half a texel per pixel, counts as scaled and is upscaled.
                bool upscale = true;
                if (projection.type == ProjectionRectangle && config.userConfig.upscale2D != UserConfiguration::Upscale2D::All) {
                    upscale = (d.extendedFlags & 1) != 0;
                    if (config.userConfig.upscale2D == UserConfiguration::Upscale2D::ScaledOnly) {
                        upscale = upscale || !(nativeScale(d.rectDsDx) && nativeScale(d.rectDtDy));
                    }
                }
                flags |= upscale ? (1u << 27) : 0u;
                if (rsp) {
                    flags |= d.noNearClipping ? (1u << 1) : 0u;
                    // The masks are taken from the draw call itself, since the positions of the
                    // geometry mode bits are not the same in all microcodes.
                    flags |= (d.geometryMode & d.cullBothMask) != 0 ? (1u << 2) : 0u;
                    flags |= (d.geometryMode & d.shadingSmoothMask) != 0 ? (1u << 3) : 0u;
                } else {
                    // Raw vertices have no geometry mode to consult here, so near clipping is off,
                    // shading is smooth and the cull bit stays clear.
                    flags |= (1u << 1) | (1u << 3);
                }
                std::uint32_t tileEnd =
                    std::min<std::uint32_t>(d.firstTile + d.tileCount, static_cast<std::uint32_t>(data.callTiles.size()));
                for (std::uint32_t t = d.firstTile; t < tileEnd; t++) {
                    const DrawCallTile& c = data.callTiles[t];
                    flags |= c.exceedsTMEM ? (1u << 8) : 0u;
                    // The tile samples a framebuffer without a copy to read from, so the pair is
                    // marked as needing a sync. This depends on validateTiles having run, because
                    // it may have withdrawn the copy.
                    if (c.fromFramebuffer && !c.usesTileCopy) {
                        p.syncRequired = 1;
                    }
                }
                if (d.tileCount != 0 && d.firstTile < data.rdpTiles.size()) {
                    const RDPTile& first = data.rdpTiles[d.firstTile];
                    const RDPTile& second =
                        d.tileCount >= 2 && d.firstTile + 1 < data.rdpTiles.size() ? data.rdpTiles[d.firstTile + 1] : first;
                    // Without LOD at most two tiles matter, and both fit in the flags. A lone tile
                    // fills both halves, as second falls back to first.
                    if (d.tileCount == 1 || !textureLOD) {
                        flags |= tileBits(first, second);
                    } else {
                        // With LOD the shader may pick any of the draw's tiles, so their state can
                        // be fixed in the flags only if address modes, format and size agree
                        // across all of them. Otherwise bit 7 is set in place of the tile bits.
                        bool same = true;
                        for (std::uint32_t t = d.firstTile + 1;
                             t < std::min<std::size_t>(d.firstTile + d.tileCount, data.rdpTiles.size()); t++) {
                            const RDPTile& o = data.rdpTiles[t];
                            same = same && o.cms == first.cms && o.cmt == first.cmt && o.fmt == first.fmt && o.siz == first.siz;
                        }
                        flags |= same ? tileBits(first, first) : (1u << 7);
                    }
                }
                r.flags = flags;
                // Fill mode writes a constant color and needs no shader of its own; copy mode
                // still submits one.
                if ((d.otherModeH & 0x300000) != 0x300000) {
                    submitShaderOnce(r);
                }
                RDPParams params = d.rdpParams;
                fillColorsOf(d.fillColor, p.colorSiz, params.fillColors);
                // The mask picks out threshold alpha compare together with coverage used as alpha
                // but not multiplied by it. The blend color's alpha is the threshold, so 0 keeps
                // the compare from rejecting pixels. The change is made on the local copy, and the
                // draw call keeps its recorded value.
                if ((d.otherModeL & 0x3003) == 0x2001) {
                    params.blendColor.w = 0.0f;
                }
                data.rdpParams.push_back(params);
                data.renderParams.push_back(r);
            }
        }
    }
}

void State::completeMaterials(Workload& w) {
    FramePresets* presets = neighbours.presets;
    if (presets != nullptr) {
        // The frame's lights have to be in the list before the loop, because applyMaterials is
        // handed that list for each draw.
        presets->appendFrameLights(w.presetLights);
    }
    for (std::uint32_t pi = 0; pi < w.fbPairCount; pi++) {
        FramebufferPair& p = w.fbPairs[pi];
        for (std::uint32_t ji = 0; ji < p.projectionCount; ji++) {
            Projection& projection = p.projections[ji];
            for (std::uint32_t di = 0; di < projection.drawCallCount; di++) {
                DrawCall& d = projection.drawCalls[di];
                // Starts from defaults, then applies what the render mode implies, and lets the
                // presets have the last word. Reordering these steps would let the defaults wipe
                // out a preset's changes.
                d.material = DrawCallMaterial();
                // Depth mode 3 is decal: the surface lies on another one, and the small biases
                // separate the two. Being tested first, it wins over the next case for a decal
                // that has no depth bits set.
                if (((d.otherModeL >> 10) & 3) == 3) {
                    d.material.depthOrderBias = 0.02f;
                    d.material.depthDecalBias = 0.02f;
                } else if ((d.otherModeL & 0x30) == 0) {
                    // Neither depth compare nor depth update is on, as is usual for skies and
                    // overlays, so the draw is shown at full brightness and belongs to no light
                    // group.
                    d.material.selfLight[0] = d.material.selfLight[1] = d.material.selfLight[2] = 1.0f;
                    d.material.lightGroupMaskBits = 0;
                }
                if (presets != nullptr) {
                    presets->applyMaterials(w, d, w.presetLights);
                }
                // One entry per draw, in the same walking order as completeDrawCalls, so that the
                // material list lines up with the parameter lists.
                w.drawData.materials.push_back(d.material);
            }
        }
    }
}

// Load replay -------------------------------------------------------------------------------------

void State::loadTileTexture(DrawCallTile& c, TextureLoadTarget* cache) {
    // A non-zero hash means the tile was resolved before and is not hashed again. The cache is
    // still told of it with the current workload counter.
    if (c.textureHash != 0) {
        if (cache != nullptr) {
            frames.textureDumper.loadKnownHash(*cache, frames.workloadCounter, c.width, c.height, c.textureHash);
        }
        return;
    }
    const LoadTile tile = loadTileOf(c.tile);
    // The key holds everything besides the TMEM contents that can change the result. A tile that
    // exceeds TMEM is hashed over the whole memory, so its descriptor fields are left out and such
    // tiles can share an entry. The toCache field keeps a hash that was merely computed from
    // standing in for one whose texture was really loaded.
    TileHashKey key;
    key.range = c.exceedsTMEM != 0;
    key.toCache = cache != nullptr;
    key.width = c.width;
    key.height = c.height;
    key.tlut = c.tlutMode;
    if (!key.range) {
        key.fmt = tile.fmt;
        key.siz = tile.siz;
        key.palette = tile.palette;
        key.line = tile.line;
        key.tmem = tile.tmem;
    }
    // Remembers one result, for consecutive tiles that look alike. It holds only while TMEM is
    // unchanged, which is why replayLoads clears it after each load.
    if (lastTileHash.valid && lastTileHash.key == key) {
        c.textureHash = lastTileHash.hash;
        return;
    }
    const std::uint8_t* tmem = rdp->tmem.data();
    // Without a load target the tile still gets its hash, but no texture is created.
    if (cache == nullptr) {
        c.textureHash = c.exceedsTMEM ? TextureDumper::hashRange(tmem, 0, TMEMCopyBytes)
                                      : TextureDumper::hashTile(tmem, tile, c.width, c.height, c.tlutMode);
    } else if (c.exceedsTMEM) {
        c.textureHash = frames.textureDumper.loadRange(tmem, textureDumpingActive(), *cache, frames.workloadCounter, 0,
                                                       TMEMCopyBytes, c.width, c.height, c.tlutMode);
    } else {
        c.textureHash = frames.textureDumper.loadTile(tmem, textureDumpingActive(), tile, *cache, frames.workloadCounter, c.width,
                                                      c.height, c.tlutMode);
    }
    lastTileHash = {true, key, c.textureHash};
}

void State::replayLoads(Workload& w, FramebufferPair& pair, std::uint64_t& loadCursor, std::uint64_t& tileCursor) {
    // Rebuilds TMEM step by step as it was when each draw was recorded, and resolves that draw's
    // tiles against it. Both cursors belong to the caller and run on from pair to pair, so the
    // pairs must be passed in order and none left out.
    DrawData& data = w.drawData;
    lastTileHash.valid = false;
    for (std::uint32_t ji = 0; ji < pair.projectionCount; ji++) {
        Projection& projection = pair.projections[ji];
        for (std::uint32_t di = 0; di < projection.drawCallCount; di++) {
            const DrawCall& d = projection.drawCalls[di];
            std::uint64_t loadEnd =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(d.firstLoad) + d.loadCount, data.loadOperations.size());
            // The draw's loads go first because its tiles read the TMEM they produce. The cursor
            // never moves back, so two draws that both end at load 6 replay the loads once.
            for (; loadCursor < loadEnd; loadCursor++) {
                rdp->replayLoad(data.loadOperations[loadCursor]);
                lastTileHash.valid = false;
            }
            std::uint64_t tileEnd =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(d.firstTile) + d.tileCount, data.callTiles.size());
            for (; tileCursor < tileEnd; tileCursor++) {
                DrawCallTile& c = data.callTiles[tileCursor];
                if (!c.valid) {
                    continue;
                }
                // Covers ordinary tiles as well as those whose copy validateTiles rejected. The
                // texture has to be resolved first, since its hash is what the next call
                // announces.
                if (!c.usesTileCopy) {
                    loadTileTexture(c, frameServices().textureLoads());
                    frameServices().useTileTexture(c.textureHash, rdp->tmem.data(), c);
                    continue;
                }
                if (!c.reinterpret) {
                    continue; // the tile samples the copy as it is
                }
                TileKey key;
                key.bytes[0] = c.copySiz;
                key.bytes[1] = c.copyFmt;
                std::uint8_t flagBytes[2] = {1, 1};
                // These defaults mean one source column per pixel with no offset. They stay in
                // force if any condition below fails.
                std::int32_t columnOffset = 0;
                std::int32_t columnStep = -1;
                auto dsdx = static_cast<std::int16_t>(d.rectDsDx);
                // Looks for a rectangle that skips whole texels while reading a wider-pixel copy
                // as a narrower format. The step must be at least 2.0 and whole, and the left edge
                // must lie on a whole texel. The cast to signed makes mirrored steps fail the
                // test.
                if (c.tile.size < c.copySiz && dsdx > 2047 && (dsdx % 1024) == 0 && (c.tile.uls & 3) == 0) {
                    std::int32_t n = dsdx / 1024;
                    // Holds for powers of two. A step of 4096 with uls 8 gives n = 4, so
                    // columnStep = -4 and columnOffset = 2 % 4 = 2; a step of 3072 gives 3 and
                    // keeps the defaults.
                    if ((n & (n - 1)) == 0) {
                        columnStep = -n;
                        columnOffset = static_cast<std::int32_t>((c.tile.uls / 4) % n);
                        if (config.enhancementConfig.framebufferReinterpretationFixULS &&
                            (1u << (c.copySiz - c.tile.size)) >= static_cast<std::uint32_t>(c.tile.uls / 4)) {
                            flagBytes[0] = 0;
                        }
                    }
                }
                std::uint64_t paletteHash = 0;
                if (c.tlutMode != 0) {
                    // Palettes live in the upper half of TMEM. A 4-bit tile uses one of sixteen,
                    // spaced 128 bytes apart because each 16-bit color is stored four times:
                    // palette 3 starts at 2048 + 384 = 2432. Other sizes start at the beginning of
                    // the half.
                    std::uint32_t offset = c.tile.size != 0 ? 2048u : 2048u + c.tile.palette * 128u;
                    std::uint32_t count = c.tile.size != 0 ? 2048u : 256u;
                    // The palette becomes a texture of its own (its TMEM bytes), looked up by this hash.
                    TextureLoadTarget* cache = frameServices().textureLoads();
                    paletteHash = cache != nullptr
                                      ? frames.textureDumper.loadRange(rdp->tmem.data(), textureDumpingActive(), *cache,
                                                                       frames.workloadCounter, offset, count, 0, 0, 0)
                                      : TextureDumper::hashRange(rdp->tmem.data(), offset, count);
                }
                key.bytes[2] = flagBytes[0];
                key.bytes[3] = flagBytes[1];
                // Copied bytewise because the two 8-byte hashes land at offsets 12 and 20, which
                // are not aligned for them. Up to this point textureHash still names the source
                // copy.
                std::memcpy(key.bytes + 4, &columnOffset, 4);
                std::memcpy(key.bytes + 8, &columnStep, 4);
                std::memcpy(key.bytes + 12, &c.textureHash, 8);
                std::memcpy(key.bytes + 20, &paletteHash, 8);
                std::uint64_t keyHash = key.hash();
                auto found = framebuffers.framebufferTracker.tileCopyKeys.find(keyHash);
                // The same reinterpretation was already requested, so the tile shares its result
                // and no second operation is queued.
                if (found != framebuffers.framebufferTracker.tileCopyKeys.end()) {
                    c.textureHash = found->second;
                    continue;
                }
                std::uint64_t id = framebuffers.framebufferTracker.findTileCopyId(c.width, c.height);
                FramebufferOperation op;
                op.kind = FramebufferOperation::TileReinterpretation;
                op.sourceId = c.textureHash;
                op.sourceSiz = c.copySiz;
                op.sourceFmt = c.copyFmt;
                op.id = id;
                op.destinationSiz = c.tile.size;
                op.destinationFmt = c.tile.format;
                op.flags[0] = flagBytes[0];
                op.flags[1] = flagBytes[1];
                op.columnOffset = columnOffset;
                op.columnStep = columnStep;
                op.paletteHash = paletteHash;
                op.paletteIndex = c.tile.size == 0 ? c.tile.palette : -1;
                op.tlutMode = c.tlutMode;
                // Queued at the start of the pair, so the converted texture exists before the
                // pair's draws sample it.
                pair.startOperations.push_back(op);
                framebuffers.framebufferTracker.tileCopyKeys.emplace(keyHash, id);
                // Replaced last, since the key and the operation's sourceId both need the old
                // value.
                c.textureHash = id;
            }
        }
    }
}

// Full sync -------------------------------------------------------------------------------------------

void State::startTextureDumping(const std::filesystem::path& folder) {
    frames.dumpFolder = folder;
    frames.textureDumper.startDumping();
}

void State::fullSync() {
    Workload& w = workload();
    // These steps can still add work to the frame, so they come before anything that counts or
    // completes its draw calls.
    checkHostFramebufferWrites(false);
    flush();
    closeFramebufferPair(5);
    if (!framebuffers.pendingOperations.empty() || !framebuffers.discardedFramebuffers.empty()) {
        // A frame that drew nothing can still have operations or discards waiting. An empty pair
        // on the current color and depth images is added to carry them.
        if (w.fbPairCount == 0) {
            w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.format, rdp->colorImage.size, rdp->colorImage.width,
                                 rdp->depthImageAddress);
        }
        FramebufferPair& last = w.currentPair();
        last.startOperations.insert(last.startOperations.end(), framebuffers.pendingOperations.begin(),
                                    framebuffers.pendingOperations.end());
        last.discardList.insert(last.discardList.end(), framebuffers.discardedFramebuffers.begin(),
                                framebuffers.discardedFramebuffers.end());
        // Cleared once handed to the pair, or the next frame would carry them out again.
        framebuffers.pendingOperations.clear();
        framebuffers.discardedFramebuffers.clear();
    }
    w.resolutionScale = extended.resolutionScale;
    w.frameParams = extended.frameParams;
    w.frameFlag = 0;
    // 0xFF means the game has not chosen, so the configuration decides; any other value overrides
    // it.
    bool toRAM = extended.renderToRAM == 0xFF ? config.emulatorConfig.framebufferRenderToRAM : extended.renderToRAM != 0;
    if (toRAM && writeBacks.ramRenderer == nullptr && !frames.renderToRAMReported) {
        frames.renderToRAMReported = true;
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: rendering frames to RAM is not available; frames are drawn by the workload thread\n");
    }
    // Has to precede completeDrawCalls, which turns the corrected usesTileCopy and exceedsTMEM
    // values into shader flags and sync requests.
    validateTiles(w, config.userConfig.developerMode);
    completeDrawCalls(w);
    DrawData& data = w.drawData;
    data.gpuTiles.resize(data.callTiles.size());
    data.recordCounts();
    frameServices().uploadDrawData(w);
    // Both cursors are read before beginRanges is called, so they point at the first load and tile
    // of the data just uploaded.
    std::uint64_t loadCursor = data.ranges[DrawData::RangeLoadOperations].start;
    std::uint64_t tileCursor = data.ranges[DrawData::RangeRdpTiles].start;
    data.beginRanges();
    if (toRAM && writeBacks.ramRenderer != nullptr) {
        // The renderer is given the cursors because it takes the place of the replay loop below.
        // If none is installed, a request for RAM rendering falls through to that loop.
        writeBacks.ramRenderer->renderToRAM(*this, w, loadCursor, tileCursor, tileCursor);
        // The frame's rows are in RDRAM now (the frame-completion callback hashed them itself):
        // the next display list uploads what the CPU draws over them.
        if (!(config.emulatorConfig.callFrameCompletionCallback && writeBacks.frameCompletionCallback != nullptr)) {
            framebuffers.framebufferTracker.updateRAMHashes(memory.rdram, memory.consoleRAMSize);
        }
        framebuffers.uploadRAMPending = 1;
    } else {
        for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
            replayLoads(w, w.fbPairs[i], loadCursor, tileCursor);
        }
    }
    frameServices().waitForTextureUploads();
    // Runs after the uploads of this frame have finished. The dumper must then forget the evicted
    // hashes, or it would treat those textures as still loaded when they turn up again.
    frameServices().evictTextures(frames.workloadCounter, frames.evictedTextures);
    frames.textureDumper.forgetHashes(frames.evictedTextures);
    // 0xFFFF stands for no rate set by the game, in which case the estimate is used.
    w.gameRate = extended.gameRate != 0xFFFF ? extended.gameRate : estimatedGameRate();
    if (screen.viHistory.current().vi.visible()) {
        const VI& vi = screen.viHistory.current().vi;
        VI::Size size = vi.fbSize();
        w.viSummary = {vi.fbAddress(), static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height),
                       vi.fbPixelSize(), vi.status};
    }
    walk.displayListTimer.end();
    walk.displayListTimer.log();
    screen.screenUpdateTimer.log();
    screen.screenUpdateTimer.clear();
    // Taken before the write cursor advances, so it names the slot of the workload being finished.
    frames.lastWorkloadIndex = workloads().writeCursor();
    completeMaterials(w);
    if (config.userConfig.developerMode && debugger.inspectorFrame) {
        debugger.inspectorFrame(*this, w); // before the hand-over: the slot is still the Gfx Thread's
    }
    prepareWorkloadSubmission(w, false);
    sink().fullSync(*this);
    // Decided before the hand-over: the workload belongs to the workload thread afterwards.
    const VI* early = findEarlyPresent(w);
    // Copied by value so that the screen update after the hand-over does not depend on what the
    // pointer refers to.
    VI earlyVI = early != nullptr ? *early : VI();
    // This gives the workload away: w must not be read or written from here on.
    workloads().advanceWriteCursor();
    walk.displayListTimer.clear();
    walk.displayListTimer.start();
    if (early != nullptr) {
        updateScreen(earlyVI, true);
    }
    // The next workload's frame counter is the number of workloads completed.
    frames.workloadCounter++;
    // The counter is raised first because the new slot is stamped with it.
    workloads().writeSlot().begin(frames.workloadCounter);
    beginFrame();
    clearExtendedOpcode();
    // The resets can come this late because the resolution scale, frame parameters and game rate
    // were copied into the workload earlier. They must not move above those copies.
    resetExtendedSettings();
    rsp->resetExtendedState();
    rdp->resetAlignment();
}

void State::beginFrame() {
    // Everything that refers into the previous workload's arrays is recorded again.
    rsp->projectionChanged = 1;
    rsp->modelViewProjectionChanged = 1;
    // No projection has been recorded in the new workload yet, and an index kept from the old one
    // would point into the wrong array.
    rsp->projectionIndex = -1;
    rsp->lightsChanged = 1;
    rsp->fogChanged = 1;
    rsp->lookAtChanged = 1;
    rsp->modelViewGroups.changed = 1;
    rsp->projectionGroups.changed = 1;
    // Vertices loaded earlier were stored in the previous workload, so the new one must not take
    // them as present.
    rsp->loadedVertices.fill(0);
    rsp->usedVertices.fill(0);
    draw.loadsAtLastUpdate = 0;
    // Makes the next draw derive its combiner, texture and other-mode state afresh instead of
    // relying on what the last frame left.
    markDirty(DirtyCombine);
    markDirty(DirtyTexture);
    markDirty(DirtyOtherMode);
    framebuffers.framebufferTracker.clearTileCopies();
    framebuffers.framebufferTracker.resetFrameFlags();
}

} // namespace Vosk
