/*
 * Splits a matrix into rotation, scale, skew, translation and perspective, blends two such splits
 * part by part, and builds a matrix back from the parts. The constructor gets its parts from
 * decomposeMatrix and records success in valid. composeMatrix undoes that split, so its order of
 * steps has to stay the mirror image of the one in decomposeMatrix.
 */
#include "vosk/core/decomposed_transform.h"

#include <algorithm>
#include <cmath>

namespace Vosk {

namespace {
float4 lerp3(const float4& a, const float4& b, float t) { return {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t), a.w}; }
float dot4(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

} // namespace

DecomposedTransform::DecomposedTransform(const Matrix4& matrix) {
    float3 s, k, t;
    bool flip = false;
    bool ok = decomposeMatrix(matrix, rotation, s, k, t, perspective, flip);
    scale = {s.x, s.y, s.z, 0.0f};
    skew = {k.x, k.y, k.z, 0.0f};
    translation = {t.x, t.y, t.z, 0.0f};
    flipped = flip ? 1 : 0;
    valid = ok ? 1 : 0;
}

DecomposedTransform DecomposedTransform::interpolate(const DecomposedTransform& p, const DecomposedTransform& c, float t,
                                                     bool translationOn, bool rotationOn, bool scaleOn, bool skewOn,
                                                     bool perspectiveOn, bool sphericalOn) {
    DecomposedTransform r;
    // decomposeMatrix has already moved a mirroring into the sign of the scale, so the blend needs
    // no flag of its own.
    r.flipped = 0;
    r.translation = translationOn ? lerp3(p.translation, c.translation, t) : c.translation;
    if (rotationOn) {
        float4 target = c.rotation;
        float d = dot4(p.rotation, target);
        // q and -q are the same rotation; negating one when the dot product is not positive takes
        // the shorter way round.
        if (d <= 0.0f) {
            target = -target;
            d = -d;
        }
        // Spherical: the weights of the two quaternions are sin((1 - t) theta) / sin theta and
        // sin(t theta) / sin theta, so equal steps of t turn by equal angles. Linear (and
        // spherical over an angle too small for its sine): a normalised linear blend.
        float a = 1.0f - t;
        float b = t;
        if (sphericalOn) {
            // Rounding can push the dot product just above 1, where acos would return NaN.
            float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
            float sinTheta = std::sin(theta);
            if (sinTheta > 1e-6f) {
                a = std::sin((1.0f - t) * theta) / sinTheta;
                b = std::sin(t * theta) / sinTheta;
            }
        }
        float4 q = p.rotation * a + target * b;
        float len = std::sqrt(dot4(q, q));
        r.rotation = q * (1.0f / len);
    } else {
        r.rotation = c.rotation;
    }
    r.scale = scaleOn ? lerp3(p.scale, c.scale, t) : c.scale;
    r.skew = skewOn ? lerp3(p.skew, c.skew, t) : c.skew;
    if (perspectiveOn) {
        r.perspective = {lerp(p.perspective.x, c.perspective.x, t), lerp(p.perspective.y, c.perspective.y, t),
                         lerp(p.perspective.z, c.perspective.z, t), lerp(p.perspective.w, c.perspective.w, t)};
    } else {
        r.perspective = c.perspective;
    }
    r.valid = 1;
    return r;
}

Matrix4 composeMatrix(const float4& q, const float4& scale, const float4& skew, const float4& translation,
                      const float4& perspective) {
    Matrix4 m = identityMatrix();
    m[0].w = perspective.x;
    m[1].w = perspective.y;
    m[2].w = perspective.z;
    m[3].w = perspective.w;
    // Must follow the perspective column: the sum carries the w of the first three rows into
    // m[3].w and still reads the old m[3].
    m[3] = m[0] * translation.x + m[1] * translation.y + m[2] * translation.z + m[3];
    Matrix4 r = identityMatrix();
    r[0] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y + q.z * q.w), 2 * (q.x * q.z - q.y * q.w), 0};
    r[1] = {2 * (q.x * q.y - q.z * q.w), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.x * q.w), 0};
    r[2] = {2 * (q.x * q.z + q.y * q.w), 2 * (q.y * q.z - q.x * q.w), 1 - 2 * (q.x * q.x + q.y * q.y), 0};
    m = multiply(r, m);
    // Row 2 takes its skews while row 1 is still unskewed, and scaling comes last because
    // decomposeMatrix divided the skews by the scale.
    if (skew.x != 0.0f) m[2] = m[2] + m[1] * skew.x;
    if (skew.y != 0.0f) m[2] = m[2] + m[0] * skew.y;
    if (skew.z != 0.0f) m[1] = m[1] + m[0] * skew.z;
    m[0] = m[0] * scale.x;
    m[1] = m[1] * scale.y;
    m[2] = m[2] * scale.z;
    return m;
}

} // namespace Vosk
