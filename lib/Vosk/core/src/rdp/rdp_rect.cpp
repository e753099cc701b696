// RDP rectangles, raw screen-space triangles and framebuffer-pair changes: the RDP's
// screen-space primitives become draw calls of the current framebuffer pair.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vosk/core/rdp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace {
// The upper bit of the two-bit cycle field that copyMode reads, so it is set for both values 2
// (copy) and 3 (fill).
constexpr std::uint32_t CopyOrFillBit = 0x200000;

bool copyMode(std::uint32_t otherModeH) { return ((otherModeH >> 20) & 3) == 2; }

// Float to integer for bounds: saturating, NaN gives `fallback`.
std::int32_t saturate(double v, std::int32_t fallback) {
    if (std::isnan(v)) {
        return fallback;
    }
    // Converting an out-of-range double to an integer is undefined in C++, so the limits are
    // handled before the cast.
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(v);
}

// ((128 s + n 4 d) >> 7) / 32: a texture coordinate n pixels along a rectangle.
float rectCoordinate(std::int16_t start, std::int64_t pixels, std::int16_t step) {
    // The start has 5 fraction bits and the step 10, so a step of 1024 is one texel per pixel.
    // Start 64 (2 texels) after 16 pixels gives (8192 + 65536) >> 7 = 576, and 576 / 32 = 18
    // texels.
    std::int64_t v = 128 * static_cast<std::int64_t>(start) + pixels * 4 * static_cast<std::int64_t>(step);
    return static_cast<float>(v >> 7) / 32.0f;
}
} // namespace

// Called by each draw before it records anything. A new pair opens when either image has changed
// or the workload has none yet. The reason is 4 if only the depth image changed and 3 otherwise,
// including the first pair. Pending triangles are flushed and the old pair closed before the new
// one is added, so that earlier draws stay with the images they were meant for.
void RDP::checkFramebufferPair() {
    Workload& w = state->workload();
    if (!colorImageChanged && !depthImageChanged && w.fbPairCount != 0) {
        return;
    }
    std::uint32_t reason = colorImageChanged || !depthImageChanged ? 3u : 4u;
    state->flush();
    state->closeFramebufferPair(reason);
    w.addFramebufferPair(colorImage.address, colorImage.format, colorImage.size, colorImage.width, depthImageAddress);
    colorImageChanged = 0;
    depthImageChanged = 0;
    state->markDirty(State::DirtyFramebufferPair);
    state->sink().framebufferPairChanged(*state, reason);
}

void RDP::fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    fillRectAligned(ulx, uly, lrx, lry, rectAlignment);
}

// Inverted rectangles are dropped before anything is reported. In copy and fill modes the lower
// right edge grows to the last quarter of its pixel, so 1276 becomes 1279. The sink sees the
// coordinates before alignment is applied; drawRect then adds it and draws with zero texture
// steps.
void RDP::fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, const Alignment& alignment) {
    if (lrx < ulx || lry < uly) {
        return;
    }
    if (otherModeHigh & CopyOrFillBit) {
        lrx |= 3;
        lry |= 3;
    }
    state->sink().fillRect(*state, ulx, uly, lrx, lry, alignment);
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile, std::int16_t s,
                  std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) {
    texRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlignment);
}

// Selects the tile, adjusts the parameters for copy mode, reports them to the sink and passes the
// same values to drawRect. Copy mode steps s once per four pixels, so dsdx is cut to a quarter:
// 4096 becomes 1024, one texel per pixel. Empty rectangles are not rejected here but in drawRect,
// after alignment.
void RDP::texRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                         std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                         const Alignment& alignment) {
    tile &= 7;
    state->setTextureState(1, tile, 1);
    if (copyMode(otherModeHigh)) {
        lrx |= 3;
        lry |= 3;
        dsdx = static_cast<std::int16_t>(dsdx >> 2);
    }
    TexRectParams p;
    p.ulx = ulx;
    p.uly = uly;
    p.lrx = lrx;
    p.lry = lry;
    p.tile = tile;
    p.s = s;
    p.t = t;
    p.dsdx = dsdx;
    p.dtdy = dtdy;
    p.flip = flip;
    p.alignment = alignment;
    state->sink().texRect(*state, p);
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

// Turns a rectangle in quarter pixels into its own draw call of two triangles. Edges are aligned,
// snapped and shifted first, then the pair, projection and extents are brought up to date, and
// last come the vertices and the texel bounds used by the call's tiles.
void RDP::drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s, std::int16_t t,
                   std::int16_t dsdx, std::int16_t dtdy, bool flip, const Alignment& a) {
    // Rounds the upper left corner down to whole pixels, matching the lower right edge that the
    // callers have already extended.
    if (otherModeHigh & CopyOrFillBit) {
        ulx &= ~3;
        uly &= ~3;
    }
    std::int64_t x0 = static_cast<std::int64_t>(ulx) + a.ulxOffset;
    std::int64_t y0 = static_cast<std::int64_t>(uly) + a.ulyOffset;
    std::int64_t x1 = static_cast<std::int64_t>(lrx) + a.lrxOffset;
    std::int64_t y1 = static_cast<std::int64_t>(lry) + a.lryOffset;
    const FixedPointRect& sc = scissor();
    // A lower right edge within 4 units, one pixel, of the scissor's edge is moved onto it: 1276
    // becomes 1280 against a scissor ending at 1280. The test on x0 and y0 keeps a rectangle that
    // starts beyond the scissor from being turned inside out.
    if (state->config.enhancementConfig.rectFixLRWithScissor && !sc.isNull()) {
        if (std::llabs(x1 - sc.lrx) < 5 && x0 < sc.lrx) {
            x1 = sc.lrx;
        }
        if (std::llabs(y1 - sc.lry) < 5 && y0 < sc.lry) {
            y1 = sc.lry;
        }
    }
    auto shift = [&](std::uint16_t origin) -> std::int64_t {
        return origin >= 2048 ? 0 : (static_cast<std::int64_t>(colorImage.width) * origin) >> 8;
    };
    x0 += shift(a.leftOrigin);
    x1 += shift(a.rightOrigin);
    // Halved limits leave room for later arithmetic: the difference between the two extremes is
    // 2147483647, which still fits in 32 bits.
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    FixedPointRect r = FixedPointRect::fromCorners(clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1));
    // Tested before checkFramebufferPair, so that an empty rectangle neither opens a pair nor
    // flushes pending triangles.
    if (r.isEmpty()) {
        return;
    }
    checkFramebufferPair();
    // Rectangle bounds and steps are stored once per draw call, so triangles already pending must
    // not share this one.
    state->flush();
    Workload& w = state->workload();
    FramebufferPair& pair = w.currentPair();
    if (!pair.findProjection(0, ProjectionRectangle)) {
        pair.addProjection(0, ProjectionRectangle);
    }
    if (!sc.isNull()) {
        pair.addScissorRect(sc);
        // Only the visible part widens the area the pair is known to draw. The depth extent
        // follows only when bit 0x20 of the low mode word is set.
        FixedPointRect drawn = sc.intersection(r);
        if (!drawn.isNull()) {
            pair.colorExtent().merge(drawn);
            if (otherModeLow & 0x20) {
                pair.depthExtent().merge(drawn);
            }
        }
    }
    // The fields below are written after this flush, so that they land in the draw call that
    // receives the two triangles. updateDrawStatus waits until they are filled in.
    bool dirty = state->flushIfDirty();
    DrawCall& d = state->draw.drawCall;
    d.minWorldIndex = 0;
    d.maxWorldIndex = 0;
    d.rect = r;
    d.rectDsDx = static_cast<std::uint16_t>(dsdx);
    d.rectDtDy = static_cast<std::uint16_t>(dtdy);
    d.rectLeftOrigin = a.leftOrigin;
    d.rectRightOrigin = a.rightOrigin;
    d.rectMode = rectStretchMode;
    if (dirty) {
        state->updateDrawStatus();
    }

    std::int32_t width = r.width(false, true);
    std::int32_t height = r.height(false, true);
    // Pixel counts along s and t rather than x and y: a flipped rectangle runs s down the screen
    // and t across it.
    std::int32_t cw = flip ? height : width;
    std::int32_t ch = flip ? width : height;
    // A top edge between pixels moves t on by one line's step, rounded down to 1/32 texel: a dtdy
    // of 1024 adds 32 / 32 = 1 texel.
    float yAdjust = (r.uly & 3) != 0 ? static_cast<float>(static_cast<std::int32_t>(dtdy) >> 5) / 32.0f : 0.0f;
    float s0 = static_cast<float>(s) / 32.0f;
    float t0 = static_cast<float>(t) / 32.0f + yAdjust;
    float s1 = rectCoordinate(s, cw, dsdx);
    float t1 = rectCoordinate(t, ch, dtdy) + yAdjust;
    // The quad always covers the whole -1 to 1 square, as top left, top right, bottom left, then
    // bottom right, top right, bottom left. The real placement is carried by d.rect.
    static constexpr float positions[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    float coords[6][2];
    if (!flip) {
        const float c[6][2] = {{s0, t0}, {s1, t0}, {s0, t1}, {s1, t1}, {s1, t0}, {s0, t1}};
        std::copy(&c[0][0], &c[0][0] + 12, &coords[0][0]);
    } else {
        // Same corner order as above, but the top right corner takes t1 and the bottom left s1,
        // which swaps the texture axes.
        const float c[6][2] = {{s0, t0}, {s0, t1}, {s1, t0}, {s1, t1}, {s0, t1}, {s1, t0}};
        std::copy(&c[0][0], &c[0][0] + 12, &coords[0][0]);
    }
    DrawData& data = w.drawData;
    for (int i = 0; i < 6; i++) {
        // The three arrays grow together, by 4, 2 and 4 floats per vertex, and must stay in step
        // with triangleCount.
        data.rawPosFloats.insert(data.rawPosFloats.end(), {positions[i][0], positions[i][1], 0.0f, 1.0f});
        data.rawTcFloats.insert(data.rawTcFloats.end(), {coords[i][0], coords[i][1]});
        data.rawColFloats.insert(data.rawColFloats.end(), {0.0f, 0.0f, 0.0f, 0.0f});
    }
    d.triangleCount += 2;

    // Sampled texel bounds: the corners of the drawn part of the rectangle.
    float cs0 = s0, ct0 = t0, cs1 = s1, ct1 = t1;
    if (!sc.isNull() && !sc.fullyContains(r)) {
        FixedPointRect c = sc.intersection(r);
        if (c.isNull()) {
            return;
        }
        // Distances run from the rectangle's own corner, not the scissor's. If the scissor hides
        // the left 10 pixels and dsdx is 1024, sampling starts 10 texels further along.
        std::int64_t dl = c.left(true) - r.left(true);
        std::int64_t dt = c.top(true) - r.top(true);
        std::int64_t dr = c.right(true) - r.left(true);
        std::int64_t db = c.bottom(true) - r.top(true);
        cs0 = rectCoordinate(s, flip ? dt : dl, dsdx);
        ct0 = rectCoordinate(t, flip ? dl : dt, dtdy) + yAdjust;
        cs1 = rectCoordinate(s, flip ? db : dr, dsdx);
        ct1 = rectCoordinate(t, flip ? dr : db, dtdy) + yAdjust;
    }
    updateTileBounds(cs0, ct0);
    updateTileBounds(cs1, ct1);
}

// Widens the texel bounds of every tile of the current draw call to include one point. Because
// each side takes a minimum or maximum, corners may come in any order, as with negative steps. A
// coordinate of 2.5 gives a low bound of 2 and a high bound of 3. A point with a NaN is ignored.
void RDP::updateTileBounds(float s, float t) {
    DrawCall& d = state->draw.drawCall;
    std::vector<DrawCallTile>& tiles = state->workload().drawData.callTiles;
    if (std::isnan(s) || std::isnan(t)) {
        return;
    }
    std::int32_t sLow = saturate(s, 0), tLow = saturate(t, 0);
    std::int32_t sHigh = saturate(std::ceil(s), 0), tHigh = saturate(std::ceil(t), 0);
    for (std::uint32_t i = 0; i < d.tileCount && d.firstTile + i < tiles.size(); i++) {
        FixedPointRect& b = tiles[d.firstTile + i].texCoordBounds;
        b.ulx = std::min(b.ulx, sLow);
        b.uly = std::min(b.uly, tLow);
        b.lrx = std::max(b.lrx, sHigh);
        b.lry = std::max(b.lry, tHigh);
    }
}

// Does the same for a triangle's three vertices, but gathers their range first so that each tile
// is updated once. Vertices with a NaN are skipped, and if none is left the bounds stay as they
// were.
void RDP::updateTileBounds(const float* const (&st)[3]) {
    DrawCall& d = state->draw.drawCall;
    if (d.tileCount == 0) {
        return;
    }
    // Starting from the opposite extremes lets the first usable vertex replace both ends of the
    // range.
    std::int32_t sLow = std::numeric_limits<std::int32_t>::max(), tLow = sLow;
    std::int32_t sHigh = std::numeric_limits<std::int32_t>::min(), tHigh = sHigh;
    bool any = false;
    for (const float* v : st) {
        if (std::isnan(v[0]) || std::isnan(v[1])) {
            continue;
        }
        any = true;
        sLow = std::min(sLow, saturate(v[0], 0));
        tLow = std::min(tLow, saturate(v[1], 0));
        sHigh = std::max(sHigh, saturate(std::ceil(v[0]), 0));
        tHigh = std::max(tHigh, saturate(std::ceil(v[1]), 0));
    }
    if (!any) {
        return;
    }
    std::vector<DrawCallTile>& tiles = state->workload().drawData.callTiles;
    for (std::uint32_t i = 0; i < d.tileCount && d.firstTile + i < tiles.size(); i++) {
        FixedPointRect& b = tiles[d.firstTile + i].texCoordBounds;
        b.ulx = std::min(b.ulx, sLow);
        b.uly = std::min(b.uly, tLow);
        b.lrx = std::max(b.lrx, sHigh);
        b.lry = std::max(b.lry, tHigh);
    }
}

// Appends triangles that are already in screen space, with 12 position, 6 texture and 12 colour
// floats each. Unlike drawRect it does not always flush, so consecutive triangles with unchanged
// state can share a draw call. The level field counts from zero, hence the + 1.
void RDP::drawRawTriangles(std::uint32_t count, const float* positions, const float* textureCoordinates, const float* colors,
                           std::uint8_t tile, std::uint8_t levels) {
    state->setTextureState(1, static_cast<std::uint8_t>(tile & 7), static_cast<std::uint8_t>(levels + 1));
    checkFramebufferPair();
    Workload& w = state->workload();
    FramebufferPair& pair = w.currentPair();
    if (!pair.findProjection(0, ProjectionTriangle)) {
        // Pending triangles belong to the earlier projection, so they are flushed before a new one
        // is added.
        state->flush();
        pair.addProjection(0, ProjectionTriangle);
    }
    bool dirty = state->flushIfDirty();
    state->draw.drawCall.minWorldIndex = 0;
    if (dirty) {
        state->updateDrawStatus();
    }
    DrawData& data = w.drawData;
    data.rawPosFloats.insert(data.rawPosFloats.end(), positions, positions + count * 12);
    data.rawTcFloats.insert(data.rawTcFloats.end(), textureCoordinates, textureCoordinates + count * 6);
    data.rawColFloats.insert(data.rawColFloats.end(), colors, colors + count * 12);
    state->draw.drawCall.triangleCount += count;
    const FixedPointRect& sc = scissor();
    if (sc.isNull()) {
        return;
    }
    pair.addScissorRect(sc);
    FixedPointRect box;
    for (std::uint32_t v = 0; v < count * 3; v++) {
        double x = positions[v * 4], y = positions[v * 4 + 1];
        // Converts pixels to quarter pixels, with the far edges rounded up to whole pixels: an x
        // of 10.3 gives 41 on the left side and 44 on the right.
        box.ulx = std::min(box.ulx, saturate(x * 4.0, 0));
        box.uly = std::min(box.uly, saturate(y * 4.0, 0));
        box.lrx = std::max(box.lrx, saturate(std::ceil(x) * 4.0, 0));
        box.lry = std::max(box.lry, saturate(std::ceil(y) * 4.0, 0));
    }
    FixedPointRect drawn = box.intersection(sc);
    if (!drawn.isNull()) {
        pair.colorExtent().merge(drawn);
        if (otherModeLow & 0x20) {
            pair.depthExtent().merge(drawn);
        }
    }
}

} // namespace Vosk
