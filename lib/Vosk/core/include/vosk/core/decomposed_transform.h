// A transform taken apart into rotation, scale, skew, translation and perspective, for
// blending the matching transforms of two frames part by part.
#pragma once

#include "vosk/core/math.h"

namespace Vosk {

struct alignas(16) DecomposedTransform {
    float4 rotation;    // unit quaternion (x, y, z, w)
    float4 scale;       // x, y, z
    float4 skew;        // x: row 2 by row 1, y: row 2 by row 0, z: row 1 by row 0
    float4 translation; // x, y, z
    float4 perspective; // the perspective column
    std::uint8_t flipped = 0;
    std::uint8_t valid = 0;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Matrix4& matrix);

    static DecomposedTransform interpolate(const DecomposedTransform& previous, const DecomposedTransform& current, float t,
                                           bool translationOn, bool rotationOn, bool scaleOn, bool skewOn, bool perspectiveOn,
                                           bool sphericalOn);
};

Matrix4 composeMatrix(const float4& rotation, const float4& scale, const float4& skew, const float4& translation,
                      const float4& perspective);

} // namespace Vosk
