// How a framebuffer pair's native coordinates land on its scaled render target: the viewport,
// the widening of a console image to a wider output (with parts anchored to the left or right
// edge by extended origins), scissors with fixed rounding, the screen mapping of rectangles and
// the ubershader chosen for a draw's depth state. Pure arithmetic, shared by the framebuffer
// renderer and its tests.
#pragma once

#include <cstdint>

#include "vosk/core/fixed_point_rect.h"

namespace Vosk {

// Extended origins of this value and above mean "not anchored".
inline constexpr std::uint32_t NoExtendedOrigin = 2048;

struct PairViewGeometry {
    float viewportWidth = 0;  // vw = sx * nativeWidth
    float viewportHeight = 0; // vh = the scaled height
    float margin = 0;         // the empty band on each side of an image drawn with square pixels
    float squareRatio = 1;    // (sy * nativeWidth) / vw
};

PairViewGeometry pairViewGeometry(std::uint32_t nativeWidth, std::uint32_t scaledHeight, float sx, float sy);

// The stretch of geometry that spans the pair: sourceAspect / targetAspect when the pair
// scissor has (within 0.1) the source aspect ratio, else 1.
float pairStretch(const FixedPointRect& pairScissor, float sourceAspect, float targetAspect);

// The native x an extended origin anchors to, moved from the centre by `weight` (0 to 1).
float extendedOriginAnchor(std::uint32_t origin, std::uint32_t nativeWidth, float weight);

// A perspective or orthographic projection's horizontal screen offset for extended origin
// `origin` below NoExtendedOrigin.
float anchoredScreenOffsetX(std::uint32_t origin, const PairViewGeometry& view, float weight);

struct ScaledScissor {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ScaledScissor&) const = default;
};

// A native scissor rectangle on the render target: stretched about its anchors, scaled, and
// for anchored edges snapped to whole vertical-scale steps and shifted by the misalignment.
ScaledScissor computeRectScissor(const FixedPointRect& rect, float sx, float sy, std::uint32_t nativeWidth, float stretch,
                                 float weight, float misalignment, std::uint32_t originLeft, std::uint32_t originRight);

// The placement of a rectangle draw: its scaled edges and the scale and offset that map the
// unit quad onto them.
struct RectScreenMapping {
    float left = 0, top = 0, right = 0, bottom = 0;
    float screenScale[2] = {1, 1};
    float screenOffset[2] = {0, 0};
};

RectScreenMapping rectScreenMapping(const FixedPointRect& rect, const PairViewGeometry& view, std::uint32_t nativeWidth, float sx,
                                    float sy, float stretch, float weight, float misalignment, std::uint32_t originLeft,
                                    std::uint32_t originRight);

// True for the fill cycle type (other-mode H bits 20-21 both set).
inline bool isFillCycle(std::uint32_t otherModeH) { return (otherModeH & 0x300000u) == 0x300000u; }

// The ubershader pipeline index for a draw's depth state: depthTest + 2 depthWrite + 4 b8.
std::uint32_t ubershaderIndex(std::uint32_t otherModeH, std::uint32_t otherModeL);

} // namespace Vosk
