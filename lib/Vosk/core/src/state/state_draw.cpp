// Draw-call assembly: dirty groups, the pending draw call, closing draw calls and
// framebuffer pairs, and the texture tiles of a draw call.
#include <algorithm>

#include "vosk/core/draw_call_analysis.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace Vosk {

// True means that state was dirty, not that a draw call was closed, since flush returns early
// without triangles. The flags stay set until updateDrawStatus consumes them.
bool State::flushIfDirty() {
    if (draw.dirtyFlags == 0) {
        return false;
    }
    flush();
    return true;
}

void State::setTextureState(std::uint8_t on, std::uint8_t tile, std::uint8_t levels) {
    // Setting the same values again must not mark the group dirty, or flushIfDirty would split
    // draw calls without need.
    if (draw.drawCall.textureOn != on || draw.drawCall.textureTile != tile || draw.drawCall.textureLevels != levels) {
        draw.drawCall.textureOn = on;
        draw.drawCall.textureTile = tile;
        draw.drawCall.textureLevels = levels;
        markDirty(DirtyTexture);
    }
}

// Copies just the dirty groups from the RDP and RSP into the pending draw call. The other fields
// still hold the values of the previous call, because flush leaves them in place, so a state
// change that does not mark its group never reaches the draw call.
void State::updateDrawStatus() {
    const RDP& r = *rdp;
    const RSP& s = *rsp;
    DrawCall& d = draw.drawCall;
    // The groups this call opens with: what changed since the previous call.
    d.changedGroups = draw.dirtyFlags;
    if (isDirty(DirtyCombine)) {
        // The low half becomes word 0 and the high half word 1, the order in which the combiner
        // functions below take w0 and w1.
        d.colorCombiner[0] = static_cast<std::uint32_t>(r.combine());
        d.colorCombiner[1] = static_cast<std::uint32_t>(r.combine() >> 32);
    }
    if (isDirty(DirtyOtherMode)) {
        d.otherModeL = r.otherModeLow;
        d.otherModeH = r.otherModeHigh;
    }
    if (isDirty(DirtyGeometryMode)) {
        d.geometryMode = s.geometryMode();
    }
    if (isDirty(DirtyPrimColor)) {
        d.rdpParams.primColor = r.primColor();
        d.rdpParams.primLOD[0] = r.primLOD().x;
        d.rdpParams.primLOD[1] = r.primLOD().y;
    }
    if (isDirty(DirtyPrimDepth)) {
        d.rdpParams.primDepth[0] = r.primDepth().x;
        d.rdpParams.primDepth[1] = r.primDepth().y;
    }
    if (isDirty(DirtyEnvColor)) {
        d.rdpParams.envColor = r.envColor();
    }
    if (isDirty(DirtyFogColor)) {
        d.rdpParams.fogColor = r.fogColor();
    }
    if (isDirty(DirtyFillColor)) {
        d.fillColor = r.fillColor();
    }
    if (isDirty(DirtyBlendColor)) {
        d.rdpParams.blendColor = r.blendColor();
    }
    if (isDirty(DirtyConvert)) {
        std::copy(std::begin(r.convert), std::end(r.convert), d.rdpParams.convertK);
    }
    if (isDirty(DirtyKey)) {
        std::copy(std::begin(r.keyCenter), std::end(r.keyCenter), d.rdpParams.keyCenter);
        std::copy(std::begin(r.keyScale), std::end(r.keyScale), d.rdpParams.keyScale);
    }
    if (isDirty(DirtyScissor)) {
        d.scissor = r.scissor();
        d.scissorMode = r.scissorMode();
        // The newest entry of the scissor stack applies; scissorCount must be at least 1 here.
        d.scissorLeftOrigin = r.scissorLeftOrigin[r.scissorCount - 1];
        d.scissorRightOrigin = r.scissorRightOrigin[r.scissorCount - 1];
    }
    // The combiner and the cycle type decide which texels are read, so this must follow the copies
    // of both groups above.
    if (isDirty(DirtyCombine) || isDirty(DirtyTexture) || isDirty(DirtyOtherMode)) {
        updateTextureTiles();
    }
    if (isDirty(DirtyLights)) {
        draw.lightsPresent = s.lightCount > 0 ? 1 : 0;
    }
    if (isDirty(DirtyObjRenderMode)) {
        d.objRenderMode = s.objRenderMode;
    }
    if (isDirty(DirtyVertexTest)) {
        d.vertexTestMode = s.vertexTestZMode;
        d.vertexTestIndex = s.vertexTestZIndex;
    }
    if (isDirty(DirtyExtendedFlags)) {
        d.extendedFlags = r.extendedFlags;
    }
    draw.dirtyFlags = 0;
}

// Closes the pending draw call into the last projection of the current pair, then clears the
// per-call fields. State such as the combiner, scissor and tiles stays in the draw call for the
// next one.
void State::flush() {
    DrawCall& d = draw.drawCall;
    if (d.triangleCount == 0) {
        return;
    }
    Workload& w = workload();
    if (w.fbPairCount == 0 || w.currentPair().projectionCount == 0) {
        // Nothing to close into (a draw always makes its pair and projection first).
        d.triangleCount = 0;
        return;
    }
    // These three have no dirty group; the values in force when the call closes are the ones it
    // gets.
    d.noNearClipping = rsp->noNearClipping;
    d.cullBothMask = rsp->cullBothMask;
    d.shadingSmoothMask = rsp->shadingSmoothFlag;
    d.callIndex = w.drawCallTotal++;
    FramebufferPair& pair = w.currentPair();
    pair.addDrawCall(d);
    // Hash 0 means that no region is open. The first call closed inside a region fixes its pair,
    // projection and call position; later ones just raise the count. The position is taken after
    // addDrawCall, so that count - 1 names this call.
    if (draw.textureHashRegion.hash != 0) {
        if (draw.textureHashRegion.drawCallCount == 0) {
            draw.textureHashRegion.pairIndex = w.fbPairCount - 1;
            draw.textureHashRegion.projectionIndex = pair.projectionCount - 1;
            draw.textureHashRegion.drawCallIndex = pair.lastProjection().drawCallCount - 1;
        }
        draw.textureHashRegion.drawCallCount++;
    }
    if (draw.lightsPresent) {
        LightEstimator& estimator = pair.lastProjection().lightEstimator;
        bool point = rsp->pointLightingFlag && (rsp->geometryMode() & RSP::GeometryPointLighting);
        // The cap keeps index count inside the array, because one more entry is read after the
        // loop. With lightCount 2, entries 0 and 1 are added as directional lights and entry 2
        // through addLight.
        std::int32_t count = std::min<std::int32_t>(rsp->lightCount, RSP::LightCount - 1);
        for (std::int32_t i = 0; i < count; i++) {
            estimator.addDirectionalLight(rsp->lights[static_cast<std::size_t>(i)].data(), point);
        }
        estimator.addLight(rsp->lights[static_cast<std::size_t>(count)].data());
    }
    // Mode 1 starts a tested span and mode 2 ends it. Calls in between with another mode add their
    // indices, so 10 triangles add 30; the calls that start or end the span add none.
    if (d.vertexTestMode == 2) {
        draw.vertexTestActive = 0;
    } else if (d.vertexTestMode == 1) {
        draw.vertexTestActive = 1;
    } else if (draw.vertexTestActive) {
        w.processedIndexCount += 3 * d.triangleCount;
    }
    d.rectDsDx = 0;
    d.rectDtDy = 0;
    d.firstLoad = 0;
    d.loadCount = 0;
    // Minimum above maximum is the empty range, so the first index merged in replaces both.
    d.minWorldIndex = 0xFFFF;
    d.maxWorldIndex = 0;
    d.triangleCount = 0;
    d.changedGroups = 0;
    sink().flush(*this);
}

// Ends the current pair: hands it the waiting framebuffer operations and discards, then records in
// the tracker what it drew. A second call for the same pair does nothing, since closedPairCount
// has already caught up.
void State::closeFramebufferPair(std::uint32_t reason) {
    Workload& w = workload();
    if (w.closedPairCount >= w.fbPairCount) {
        return;
    }
    FramebufferPair& p = w.currentPair();
    p.endReason = reason;
    p.startOperations.insert(p.startOperations.end(), framebuffers.pendingOperations.begin(),
                             framebuffers.pendingOperations.end());
    framebuffers.pendingOperations.clear();
    p.discardList.insert(p.discardList.end(), framebuffers.discardedFramebuffers.begin(),
                         framebuffers.discardedFramebuffers.end());
    framebuffers.discardedFramebuffers.clear();
    const FixedPointRect& colorExtent = p.colorExtent();
    // A pair without a drawn colour area leaves the tracker untouched, yet it still counts as
    // closed below.
    if (!colorExtent.isEmpty()) {
        auto rows = static_cast<std::uint32_t>(std::max(colorExtent.bottom(true), 0));
        std::uint32_t width = p.colorWidth;
        // A draw of at most one row claims just the columns up to its right edge: with a colour
        // width of 320 and a right edge of 64, the width becomes 64.
        if (rows <= 1) {
            width = std::min<std::uint32_t>(width, static_cast<std::uint32_t>(std::max(colorExtent.right(true), 0)));
        }
        Framebuffer& c = framebuffers.framebufferTracker.get(p.colorAddress, p.colorSiz, width, rows);
        // The change flags must be read before clearOverwriteFlags, or the reset would be lost.
        p.colorReset = c.widthChanged || c.sizChanged || c.overwritten;
        c.clearOverwriteFlags();
        c.addCounters(p.ditherCounts);
        Framebuffer* d = nullptr;
        // This width serves the byte accounting below; the tracker lookup uses the full colour
        // width, since depth has no width of its own here. It stays 0 when no depth area was
        // touched.
        std::uint32_t depthWidth = 0;
        if (p.depthRead || p.depthWrite) {
            const FixedPointRect& depthExtent = p.depthExtent();
            if (depthExtent.isNull()) {
                depthWidth = 0;
            } else if (colorExtent.height(false, true) <= 1) {
                depthWidth =
                    std::min<std::uint32_t>(p.colorWidth, static_cast<std::uint32_t>(std::max(depthExtent.right(true), 0)));
            } else {
                depthWidth = p.colorWidth;
            }
            d = &framebuffers.framebufferTracker.get(p.depthAddress, 2, p.colorWidth, rows);
            d->usedAsDepth = true;
            p.depthReset = d->widthChanged || d->sizChanged || d->overwritten;
            d->clearOverwriteFlags();
            if (w.fbPairCount >= 2) {
                FramebufferPair& previous = w.fbPairs[w.fbPairCount - 2];
                // If the pair before this one drew nothing but fill rectangles at this depth
                // address, it was clearing depth through the colour image, so its colour target is
                // marked as depth.
                if (previous.onlyFillRects && previous.drawCallCount != 0 && previous.colorAddress == p.depthAddress &&
                    previous.colorSiz == 2) {
                    previous.colorIsDepth |= 1;
                }
            }
        }
        if (p.colorReset || p.depthReset) {
            p.syncRequired = 1;
        }
        // Colour and depth share one operation id, so neither counts as used later than the other.
        std::uint64_t id = framebuffers.framebufferTracker.nextOperationId();
        // Books the bytes drawn into one framebuffer. With 1000 changed bytes outstanding, drawing
        // 600 leaves 400 and drawing 1600 leaves 0; the subtraction is done in 64 bits so that it
        // can go negative first. Overlapping framebuffers are then marked over the same byte
        // range.
        auto account = [&](Framebuffer& fb, std::uint32_t drawnWidth, std::uint8_t format) {
            std::uint32_t size = framebufferByteCount(drawnWidth, fb.height, fb.siz);
            fb.ramCopyBytes = std::max(fb.ramCopyBytes, size);
            // Bytes drawn now are no longer the CPU's: the count shrinks, never below 0.
            std::int64_t remaining = static_cast<std::int64_t>(fb.ramChangeBytes) - size;
            fb.ramChangeBytes = static_cast<std::int32_t>(std::max<std::int64_t>(remaining, 0));
            fb.fmt = format;
            fb.lastUseId = id;
            framebuffers.framebufferTracker.markOverlapping(fb, fb.addressStart, fb.addressStart + size);
        };
        account(c, width, p.colorFmt);
        // Depth that was merely read is not booked, as its contents did not change.
        if (d != nullptr && p.depthWrite && depthWidth != 0) {
            account(*d, depthWidth, 5);
        }
        if (p.syncRequired) {
            framebuffers.framebufferTracker.resetTMEMRegions();
        }
    }
    p.endDisplayListAddress = walk.displayListAddress;
    p.endDisplayListCount = walk.displayListCount;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    w.closedPairCount++;
}

// Texture tiles ---------------------------------------------------------------------------------

std::uint32_t alphaCombinerInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle) {
    // The tables bring the raw 3-bit codes of the alpha slots to one numbering, because slot c
    // gives some codes another meaning. Raw 0 stays 0 for a, b and d but becomes 6 for c, while
    // raw 7 becomes 9 in both. Codes 1 and 2 are the texels in either table.
    static constexpr std::uint32_t abd[8] = {0, 1, 2, 3, 4, 5, 8, 9};
    static constexpr std::uint32_t c[8] = {6, 1, 2, 3, 4, 5, 7, 9};
    std::uint32_t raw;
    switch (input) {
    case 0: raw = cycle == 0 ? (w0 >> 12) & 7 : (w1 >> 21) & 7; return abd[raw];
    case 1: raw = cycle == 0 ? (w1 >> 12) & 7 : (w1 >> 3) & 7; return abd[raw];
    case 2: raw = cycle == 0 ? (w0 >> 9) & 7 : (w1 >> 18) & 7; return c[raw];
    case 3: raw = cycle == 0 ? (w1 >> 9) & 7 : w1 & 7; return abd[raw];
    default: return 9;
    }
}

namespace {
struct CycleInputs {
    std::uint32_t a, b, c, d;
};

// Extracts the raw colour codes a, b, c and d of one cycle. Slot c is 5 bits wide and d is 3, so a
// code must be read together with its slot; 8 and 9 are texel alphas just in c.
CycleInputs colorInputs(std::uint32_t w0, std::uint32_t w1, std::uint32_t cycle) {
    if (cycle == 0) {
        return {(w0 >> 20) & 0xF, (w1 >> 28) & 0xF, (w0 >> 15) & 0x1F, (w1 >> 15) & 7};
    }
    return {(w0 >> 5) & 0xF, (w1 >> 24) & 0xF, w0 & 0x1F, (w1 >> 6) & 7};
}

// Whether one cycle's inputs read texel code x (1 or 2); `alphaC` is the colour-C value of
// that texel's alpha.
bool cycleReads(std::uint32_t w0, std::uint32_t w1, std::uint32_t cycle, std::uint32_t x, std::uint32_t alphaC) {
    CycleInputs in = colorInputs(w0, w1, cycle);
    if ((in.a < 6 && in.a == x) || (in.b < 7 && in.b == x) || in.c == x || in.c == alphaC || (in.d < 6 && in.d == x)) {
        return true;
    }
    for (std::uint32_t i = 0; i < 4; i++) {
        std::uint32_t v = alphaCombinerInput(w0, w1, i, cycle);
        // Alpha codes come back in the shared numbering, so the four slots can be compared with x
        // alike.
        if ((v == 1 || v == 2) && v == x) {
            return true;
        }
    }
    return false;
}
} // namespace

// Tells whether the combiner samples texel 0 or texel 1 in the current cycle type. Copy mode reads
// texel 0 and fill mode reads none, whatever the combiner holds.
bool combinerUsesTexel(std::uint32_t w0, std::uint32_t w1, std::uint32_t otherModeH, std::uint32_t texel, bool exactOneCycle) {
    std::uint32_t cycleType = otherModeH & 0x300000;
    std::uint32_t x = texel + 1;
    if (cycleType == 0x200000) {
        return texel == 0;
    }
    if (cycleType == 0x300000) {
        return false;
    }
    // Without exactOneCycle, a reference to either texel in one-cycle mode counts as texel 0 and
    // texel 1 is reported unused. A combiner naming just code 2 therefore still yields one tile.
    if (cycleType == 0 && !exactOneCycle) {
        if (texel == 1) {
            return false;
        }
        // One-cycle mode runs on the settings of the second cycle, hence index 1.
        CycleInputs in = colorInputs(w0, w1, 1);
        if (in.a == 1 || in.a == 2 || in.b == 1 || in.b == 2 || in.c == 1 || in.c == 2 || in.c == 8 || in.c == 9 || in.d == 1 ||
            in.d == 2) {
            return true;
        }
        for (std::uint32_t i = 0; i < 4; i++) {
            std::uint32_t v = alphaCombinerInput(w0, w1, i, 1);
            if (v == 1 || v == 2) {
                return true;
            }
        }
        return false;
    }
    std::uint32_t cycle = cycleType == 0 ? 1 : 0;
    if (cycleReads(w0, w1, cycle, x, texel == 0 ? 8 : 9)) {
        return true;
    }
    if (cycleType == 0x100000) {
        // In the second cycle TEXEL0 and TEXEL1 name the other texel.
        std::uint32_t other = 2 - texel;
        return cycleReads(w0, w1, 1, other, texel == 0 ? 9 : 8);
    }
    return false;
}

namespace {
// Shifts 0 to 10 divide by a power of two, while 11 to 15 multiply by 2^(16 - shift): 11 gives 32
// and 15 gives 2.
float shiftFactor(std::uint32_t shift) {
    static constexpr float factors[16] = {1.0f,      0.5f,       0.25f,       0.125f,       0.0625f,       0.03125f,
                                          0.015625f, 0.0078125f, 0.00390625f, 0.001953125f, 0.0009765625f, 32.0f,
                                          16.0f,     8.0f,       4.0f,        2.0f};
    return factors[shift & 15];
}

// The clamp bit wins over the mirror bit, so mode 3 falls in the same class as mode 2.
std::uint32_t samplerClass(std::uint32_t mode) {
    if (mode == 2 || mode == 3) {
        return 2;
    }
    return mode == 1 ? 1 : 0;
}
} // namespace

// The last row needs just its own bytes, not the full line stride. With rows of 128 bytes, a line
// of 16 and a height of 32, the end is 128 + 31 * 128 = 4096: it fits the full memory but not the
// half left with a TLUT or split tile. Height must be at least 1.
std::uint32_t tileExceedsTMEM(const DrawCallTile& c) {
    std::uint32_t available = (c.tlutMode != 0 || c.tile.split()) ? 2048u : 4096u;
    std::uint32_t rowBytes = c.tile.rowBytes(c.width);
    return rowBytes + (static_cast<std::uint32_t>(c.height) - 1) * c.tile.line * 8u > available ? 1u : 0u;
}

// Builds the tiles that the pending draw call samples, as a new block at the end of the workload's
// tile arrays, so calls already closed keep theirs. An unchanged setup is copied from the previous
// result instead of being worked out again.
void State::updateTextureTiles() {
    DrawCall& d = draw.drawCall;
    Workload& w = workload();
    DrawData& data = w.drawData;
    std::uint32_t n;
    if (d.otherModeH & 0x10000) {
        n = d.textureLevels;
    } else {
        bool t0 = combinerUsesTexel(d.colorCombiner[0], d.colorCombiner[1], d.otherModeH, 0, false);
        bool t1 = combinerUsesTexel(d.colorCombiner[0], d.colorCombiner[1], d.otherModeH, 1, false);
        // Tiles are addressed by position from textureTile, so reading texel 1 alone still needs
        // both entries.
        n = t1 ? 2 : (t0 ? 1 : 0);
    }
    d.tileCount = n;
    if (n > 0) {
        d.firstTile = static_cast<std::uint32_t>(data.rdpTiles.size());
        data.rdpTiles.resize(d.firstTile + n);
        data.callTiles.resize(d.firstTile + n);
        std::uint32_t tlutMode = rdp->otherModeHigh & 0xC000;
        // The block must already have its size, because the reuse copies into it. That path counts
        // the tile loads itself.
        if (reuseTextureTiles(n, tlutMode)) {
            return;
        }
        for (std::uint32_t i = 0; i < n; i++) {
            // Tile numbers wrap at 8: textureTile 7 with two tiles uses 7 and 0.
            std::uint32_t k = (d.textureTile + i) & 7;
            const RDPTileDescriptor& t = rdp->tiles[k];
            DrawCallTile& c = data.callTiles[d.firstTile + i];
            RDPTile& g = data.rdpTiles[d.firstTile + i];
            // The slot is kept though the tile is invalid, so the tiles after it stay at their
            // positions.
            if (t.line == 0) {
                c.valid = 0;
                continue;
            }
            c.valid = 1;
            c.tile = t;
            c.tlutMode = tlutMode;
            c.texCoordBounds.reset();
            c.rowTexels = static_cast<std::uint16_t>(t.split() ? (t.line << (5 - t.size)) : (t.line << (4 - t.size)));
            bool clampS = t.masks == 0 || (t.cms & 2);
            bool clampT = t.maskt == 0 || (t.cmt & 2);
            auto clampSize = [](std::uint16_t lo, std::uint16_t hi) {
                // Tile bounds count quarter texels and include the last one: 0 to 124 gives (124 +
                // 4) / 4 = 32. Reversed bounds give 1, which keeps the height valid for the - 1 in
                // the size sums.
                std::int32_t v = (static_cast<std::int32_t>(hi) - lo + 4) / 4;
                return static_cast<std::uint32_t>(std::max(1, v));
            };
            std::uint32_t maskS = t.masks ? (1u << std::min<std::uint32_t>(t.masks, 15)) : 0xFFFFu;
            std::uint32_t maskT = t.maskt ? (1u << std::min<std::uint32_t>(t.maskt, 15)) : 0xFFFFu;
            // The smaller of the mask size and the clamped size applies: mask 5 with a clamp to 64
            // gives 32. Without either limit 0xFFFF remains.
            c.width = static_cast<std::uint16_t>(std::min(maskS, clampS ? clampSize(t.uls, t.lrs) : 0xFFFFu));
            c.height = static_cast<std::uint16_t>(std::min(maskT, clampT ? clampSize(t.ult, t.lrt) : 0xFFFFu));
            c.exceedsTMEM = static_cast<std::uint8_t>(tileExceedsTMEM(c));

            g.fmt = t.format;
            g.siz = t.size;
            g.stride = t.line * 8u;
            g.address = t.tmem * 8u;
            g.palette = t.palette;
            g.masks = t.masks ? (1u << t.masks) : 0;
            g.maskt = t.maskt ? (1u << t.maskt) : 0;
            g.shifts = shiftFactor(t.shifts);
            g.shiftt = shiftFactor(t.shiftt);
            g.uls = t.uls;
            g.ult = t.ult;
            // A mask of 0 means the coordinate cannot repeat, so clamping is forced.
            g.cms = t.cms | (t.masks == 0 ? 2u : 0u);
            g.cmt = t.cmt | (t.maskt == 0 ? 2u : 0u);
            if (d.textureOn) {
                g.lrs = t.lrs;
                g.lrt = t.lrt;
            } else {
                // With texturing off, equal bounds and forced clamping pin the coordinates to the
                // first texel of the tile.
                g.lrs = t.uls;
                g.lrt = t.ult;
                g.cms |= 2;
                g.cmt |= 2;
            }
            // A host sampler can repeat just the whole texture, so a clamped area must match the
            // mask size. Bounds 0 to 124 with mask 5 cover 32 texels and pass; 0 to 60 cover 16
            // and fail.
            auto consistent = [](std::uint8_t mask, bool clamps, std::uint16_t lo, std::uint16_t hi) {
                if (mask == 0 || !clamps) {
                    return true;
                }
                auto covered = static_cast<std::uint16_t>(((hi + 4) >> 2) - (lo >> 2));
                return covered == static_cast<std::uint16_t>(1u << mask);
            };
            bool nativeOk = consistent(t.masks, clampS, t.uls, t.lrs) && consistent(t.maskt, clampT, t.ult, t.lrt);

            bool tlutOn = tlutMode != 0;
            // Positions are in 8-byte TMEM words. With a TLUT or a split tile, texels lie in the
            // lower half, so the start wraps at 256.
            std::uint32_t start = (tlutOn || t.split()) ? (t.tmem % 256u) : t.tmem;
            std::uint32_t limit = t.split() ? 256u : 512u;
            std::uint32_t rowBytes = t.rowBytes(c.width);
            std::uint64_t end = start + ((rowBytes + (static_cast<std::uint64_t>(c.height) - 1) * t.line * 8u) / 8u);
            // A tile running past the limit widens the search to the whole range: start 500 with
            // 128 words ends at 628, so 0 to 512 is searched.
            if (end > limit) {
                start = 0;
            }
            end = std::min<std::uint64_t>(end, limit);
            TileCopyMatch match = framebuffers.framebufferTracker.findTileCopies(
                start, static_cast<std::uint32_t>(end), c.rowTexels, t.size, t.format, t.uls, tlutOn, t.palette);
            c.fromFramebuffer = match.fromFramebuffer ? 1 : 0;
            c.reinterpret = 0;
            c.copySiz = 0;
            c.copyFmt = 0;
            if (match.width != 0 && config.emulatorConfig.framebufferCopyWithGPU) {
                c.usesTileCopy = 1;
                c.textureHash = match.id;
                c.copyWidth = static_cast<std::uint16_t>(match.width);
                c.copyHeight = static_cast<std::uint16_t>(match.height);
                c.reinterpret = (tlutOn || match.reinterpret) ? 1 : 0;
                c.copySiz = match.siz;
                c.copyFmt = match.fmt;
                g.nativeSampler = 0;
            } else {
                c.usesTileCopy = 0;
                c.textureHash = rdp->tileHashes[k];
                // The texels came from a framebuffer but are not taken from a GPU copy, so the
                // pair has to be synchronized.
                if (c.fromFramebuffer && w.fbPairCount != 0) {
                    w.currentPair().syncRequired = 1;
                }
                if (!nativeOk) {
                    g.nativeSampler = 0;
                } else {
                    std::uint32_t sMode = t.masks ? t.cms : (t.cms | 2u);
                    std::uint32_t tMode = t.maskt ? t.cmt : (t.cmt | 2u);
                    // Gives 1 to 9, with 0 left to mean no native sampler: repeat in S and clamp
                    // in T is 1 + 0 + 2 = 3.
                    g.nativeSampler = 1 + 3 * samplerClass(sMode & 3) + samplerClass(tMode & 3);
                }
            }
        }
        keepTextureTiles(n, tlutMode);
    }
    countTileLoads();
}

// Reuses the kept tiles if each input they were built from is unchanged, including the TMEM
// regions that findTileCopies searched. A matching count on a valid record also ensures that n
// fits the kept arrays.
bool State::reuseTextureTiles(std::uint32_t n, std::uint32_t tlutMode) {
    DrawAssembly::TileReuse& r = draw.tileReuse;
    const DrawCall& d = draw.drawCall;
    if (!r.valid || r.count != n || r.textureTile != d.textureTile || r.textureOn != d.textureOn || r.tlutMode != tlutMode ||
        r.copyWithGPU != config.emulatorConfig.framebufferCopyWithGPU ||
        r.regions != framebuffers.framebufferTracker.tmemRegions) {
        return false;
    }
    for (std::uint32_t i = 0; i < n; i++) {
        const std::uint32_t k = (d.textureTile + i) & 7;
        if (!(r.tiles[i] == rdp->tiles[k]) || r.hashes[i] != rdp->tileHashes[k]) {
            return false;
        }
    }
    Workload& w = workload();
    std::copy_n(r.callTiles.begin(), n, w.drawData.callTiles.begin() + d.firstTile);
    std::copy_n(r.rdpTiles.begin(), n, w.drawData.rdpTiles.begin() + d.firstTile);
    // The current pair may differ from the one in which the tiles were built, so the sync mark
    // must be set again.
    if (r.readsFramebuffer && w.fbPairCount != 0) {
        w.currentPair().syncRequired = 1;
    }
    countTileLoads();
    return true;
}

void State::keepTextureTiles(std::uint32_t n, std::uint32_t tlutMode) {
    DrawAssembly::TileReuse& r = draw.tileReuse;
    const DrawCall& d = draw.drawCall;
    const DrawData& data = workload().drawData;
    // More tiles than the record can hold make it invalid, and the next update then builds its
    // tiles anew.
    r.valid = n <= r.callTiles.size();
    if (!r.valid) {
        return;
    }
    r.count = n;
    r.textureTile = d.textureTile;
    r.textureOn = d.textureOn;
    r.tlutMode = tlutMode;
    r.copyWithGPU = config.emulatorConfig.framebufferCopyWithGPU;
    r.regions = framebuffers.framebufferTracker.tmemRegions;
    r.readsFramebuffer = false;
    for (std::uint32_t i = 0; i < n; i++) {
        const std::uint32_t k = (d.textureTile + i) & 7;
        r.tiles[i] = rdp->tiles[k];
        r.hashes[i] = rdp->tileHashes[k];
        r.callTiles[i] = data.callTiles[d.firstTile + i];
        r.rdpTiles[i] = data.rdpTiles[d.firstTile + i];
        const DrawCallTile& c = r.callTiles[i];
        // Must match the condition under which updateTextureTiles sets syncRequired, since a reuse
        // skips that code.
        r.readsFramebuffer = r.readsFramebuffer || (c.valid && c.fromFramebuffer && !c.usesTileCopy);
    }
}

void State::countTileLoads() {
    DrawCall& d = draw.drawCall;
    const DrawData& data = workload().drawData;
    auto loads = static_cast<std::uint32_t>(data.loadOperations.size());
    // Adds the loads since the last update; the min turns a list that has shrunk into 0 instead of
    // a wrapped difference. With 12 loads now, 10 before and a loadCount of 1, the count becomes 3
    // and firstLoad 9.
    d.loadCount += loads - std::min(loads, draw.loadsAtLastUpdate);
    d.firstLoad = loads - std::min(loads, d.loadCount);
    draw.loadsAtLastUpdate = loads;
}

void State::addDebugMessage(std::string text, std::uint32_t tileIndex) {
    workload().addDebugMessage(1, std::move(text), tileIndex);
}

// Texture hash regions ------------------------------------------------------------------------

void State::beginTextureHashRegion(std::uint64_t hash) {
    sink().beginTextureHashRegion(*this, hash);
    if (hash == draw.textureHashRegion.hash) {
        return;
    }
    // The pending draw call has to close while the old hash is still set, or it would be counted
    // in the new region.
    flush();
    draw.textureHashRegion.drawCallCount = 0;
    draw.textureHashRegion.hash = hash;
}

void State::endTextureHashRegion() {
    if (draw.textureHashRegion.hash == 0) {
        sink().endTextureHashRegion(*this);
        return;
    }
    // Flushed with the hash still set, so the last pending call counts towards the region before
    // its count is checked. A region without calls is not recorded.
    flush();
    sink().endTextureHashRegion(*this);
    if (draw.textureHashRegion.drawCallCount != 0) {
        workload().textureHashRegions.push_back(draw.textureHashRegion);
    }
    draw.textureHashRegion = TextureHashRegion();
}

} // namespace Vosk
