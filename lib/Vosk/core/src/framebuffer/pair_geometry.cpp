/*
 * Works out where native-resolution rectangles land in a scaled and possibly wider render target.
 * The functions keep no state: pairViewGeometry() supplies the viewport and margin, and
 * pairStretch() the horizontal factor that callers pass on. computeRectScissor() and
 * rectScreenMapping() place the same rectangle, the first as whole-pixel bounds and the second as
 * a scale and offset in clip space. Both move edges about an anchor from extendedOriginAnchor().
 * ubershaderIndex() stands apart and packs mode bits into a small index.
 */
#include "vosk/core/pair_geometry.h"

#include <cmath>

namespace Vosk {

// The margin is the extra width on each side when the horizontal scale exceeds the vertical one.
// For width 320, sx 4 and sy 3 the viewport is 1280 wide, the margin is 640 - 480 = 160 and
// squareRatio is 0.75. Equal scales give a margin of 0 and a ratio of 1.
PairViewGeometry pairViewGeometry(std::uint32_t nativeWidth, std::uint32_t scaledHeight, float sx, float sy) {
    PairViewGeometry view;
    const float nw = static_cast<float>(nativeWidth);
    view.viewportWidth = sx * nw;
    view.viewportHeight = static_cast<float>(scaledHeight);
    view.margin = 0.5f * view.viewportWidth - 0.5f * sy * nw;
    view.squareRatio = view.viewportWidth != 0.0f ? (sy * nw) / view.viewportWidth : 1.0f;
    return view;
}

// Only a scissor shaped like the whole source picture, within 10 percent, is corrected. A 320 by
// 240 scissor with a 4:3 source and a 16:9 target gives 0.75, while a 200 by 240 one has a ratio
// of 0.625 and stays at 1. Null or flat scissors and zero aspects give 1 too, which avoids
// dividing by zero.
float pairStretch(const FixedPointRect& pairScissor, float sourceAspect, float targetAspect) {
    if (pairScissor.isNull() || targetAspect == 0.0f || sourceAspect == 0.0f) {
        return 1.0f;
    }
    const float width = static_cast<float>(pairScissor.width(true, true));
    const float height = static_cast<float>(pairScissor.height(true, true));
    if (height <= 0.0f) {
        return 1.0f;
    }
    const float ratio = (width / height) / sourceAspect;
    return std::fabs(ratio - 1.0f) < 0.1f ? sourceAspect / targetAspect : 1.0f;
}

// The origin counts in 1/1024 of the native width: with width 320, 0 is the left edge, 512 is 160
// and 1024 is 320. Weight 1 uses that point, weight 0 the centre, and values between blend the
// two.
float extendedOriginAnchor(std::uint32_t origin, std::uint32_t nativeWidth, float weight) {
    if (origin >= NoExtendedOrigin) {
        return static_cast<float>(nativeWidth) * 0.5f;
    }
    const std::uint32_t edge = (nativeWidth * origin) / 1024;
    const std::uint32_t centre = nativeWidth / 2;
    return static_cast<float>(edge) * weight + static_cast<float>(centre) * (1.0f - weight);
}

float anchoredScreenOffsetX(std::uint32_t origin, const PairViewGeometry& view, float weight) {
    const float e = static_cast<float>(origin);
    const float m = view.margin;
    // Origin 512 cancels out and leaves only the final half-pixel shift. With margin 160, viewport
    // width 1280 and weight 1, origin 0 gives -160 / 640 = -0.25 before that shift, and 1024 gives
    // +0.25. Weight 0 gives no anchor shift for any origin.
    return ((e * m / 512.0f) * weight + m * (1.0f - weight) - m) / (0.5f * view.viewportWidth) + 1.0f / view.viewportWidth;
}

namespace {

// Removes the remainder modulo k (with the sign of the dividend) and the misalignment.
std::int32_t snapAnchored(std::int32_t edge, std::int32_t k, std::int32_t misalignment) {
    // k is the rounded vertical scale and becomes 0 for scales below one half, where an integer
    // remainder would be undefined.
    const std::int32_t remainder = k != 0 ? edge % k : 0;
    return edge - (remainder + misalignment);
}

} // namespace

ScaledScissor computeRectScissor(const FixedPointRect& rect, float sx, float sy, std::uint32_t nativeWidth, float stretch,
                                 float weight, float misalignment, std::uint32_t originLeft, std::uint32_t originRight) {
    ScaledScissor out;
    if (rect.isNull()) {
        return out;
    }
    const std::int32_t centre = static_cast<std::int32_t>(nativeWidth / 2);
    const std::int32_t aL = originLeft < NoExtendedOrigin
                                ? static_cast<std::int32_t>(std::lroundf(extendedOriginAnchor(originLeft, nativeWidth, weight)))
                                : centre;
    const std::int32_t aR = originRight < NoExtendedOrigin
                                ? static_cast<std::int32_t>(std::lroundf(extendedOriginAnchor(originRight, nativeWidth, weight)))
                                : centre;
    // Each edge is stretched about its own anchor and then scaled. With centre 160, stretch 0.75
    // and sx 4, the edges 0 and 320 become 160 and 1120. Rounding left down and right up keeps
    // partly covered pixels inside the scissor. Vertical edges are only scaled.
    out.left = static_cast<std::int32_t>(std::floor((static_cast<float>(rect.left(true) - aL) * stretch + aL) * sx));
    out.right = static_cast<std::int32_t>(std::ceil((static_cast<float>(rect.right(true) - aR) * stretch + aR) * sx));
    out.top = static_cast<std::int32_t>(std::lroundf(static_cast<float>(rect.top(true)) * sy));
    out.bottom = static_cast<std::int32_t>(std::lroundf(static_cast<float>(rect.bottom(true)) * sy));
    const std::int32_t k = static_cast<std::int32_t>(std::lroundf(sy));
    const std::int32_t m = static_cast<std::int32_t>(misalignment);
    if (originLeft < NoExtendedOrigin) {
        out.left = snapAnchored(out.left, k, m);
    }
    if (originRight < NoExtendedOrigin) {
        out.right = snapAnchored(out.right, k, m);
    }
    return out;
}

// Uses the same stretch and anchors as computeRectScissor(), but rounds to the nearest pixel and
// stays in floats. It divides by both viewport dimensions, so view must have nonzero ones.
RectScreenMapping rectScreenMapping(const FixedPointRect& rect, const PairViewGeometry& view, std::uint32_t nativeWidth, float sx,
                                    float sy, float stretch, float weight, float misalignment, std::uint32_t originLeft,
                                    std::uint32_t originRight) {
    RectScreenMapping out;
    const float aL = extendedOriginAnchor(originLeft, nativeWidth, weight);
    const float aR = extendedOriginAnchor(originRight, nativeWidth, weight);
    out.left = std::roundf(((static_cast<float>(rect.left(true)) - aL) * stretch + aL) * sx);
    out.right = std::roundf(((static_cast<float>(rect.right(true)) - aR) * stretch + aR) * sx);
    if (originLeft < NoExtendedOrigin) {
        out.left -= std::fmod(out.left, sy) + misalignment;
    }
    if (originRight < NoExtendedOrigin) {
        out.right -= std::fmod(out.right, sy) + misalignment;
    }
    out.top = std::roundf(static_cast<float>(rect.top(true)) * sy);
    out.bottom = std::roundf(static_cast<float>(rect.bottom(true)) * sy);
    const float w = out.right - out.left;
    const float h = out.bottom - out.top;
    const float vw = view.viewportWidth;
    const float vh = view.viewportHeight;
    out.screenScale[0] = w / vw;
    out.screenScale[1] = h / vh;
    // Distance of the rectangle's centre from the viewport's centre, in half viewports. For a
    // 1280-pixel viewport, the span 0 to 640 gives a scale of 0.5 and an offset of -0.5 plus the
    // half-pixel term 1/1280. The vertical offset is negated because rows count downwards while
    // clip space points up.
    out.screenOffset[0] = (out.left + w / 2.0f - 0.5f * vw) / (0.5f * vw) + 1.0f / vw;
    out.screenOffset[1] = (0.5f * vh - (out.top + h / 2.0f)) / (0.5f * vh) - 1.0f / vh;
    return out;
}

std::uint32_t ubershaderIndex(std::uint32_t otherModeH, std::uint32_t otherModeL) {
    // Copy and fill write pixels as they are: no depth, no coverage.
    if (((otherModeH >> 20) & 2u) != 0) {
        return 0;
    }
    const std::uint32_t depthTest = ((otherModeL & 0x10u) != 0 && (otherModeL & 0xC00u) != 0xC00u) ? 1u : 0u;
    const std::uint32_t depthWrite = (otherModeL & 0x20u) != 0 ? 1u : 0u;
    const std::uint32_t b8 = (otherModeL >> 8) & 1u;
    // Gives 0 to 7, one bit per property. An otherModeL of 0x130 sets all three, so 1 + 2 + 4 = 7.
    return depthTest + 2 * depthWrite + 4 * b8;
}

} // namespace Vosk
