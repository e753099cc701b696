// Transform interpolation state: which parts of a matched transform may be blended, its
// decompositions, the comparison that ranks candidate pairs, and the vertex and texture-
// coordinate velocities of a matched world transform's vertices.
#include <algorithm>
#include <cmath>

#include <xxhash.h>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

constexpr float LargestFloat = 3.4028235e38f;

float4 cross3(const float4& a, const float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// The scalar triple product of the rows, which is the determinant. Its sign flips when a transform
// mirrors.
float handedness(const Matrix4& m) {
    const Matrix3 u = upper3x3(m);
    return dot3(u[0], cross3(u[1], u[2]));
}

// The vertices [first, first + count) of world transform i: they run to the next transform's
// first vertex (the vertex count for the last), clipped to the position and texture-coordinate
// arrays so that the ranges read and written always exist.
struct VertexRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
VertexRange vertexRangeOf(const Workload& w, std::uint32_t i) {
    const DrawData& d = w.drawData;
    const std::uint32_t vertices = std::min<std::uint32_t>(
        {d.vertexCount(), static_cast<std::uint32_t>(d.posFloats.size() / 3), static_cast<std::uint32_t>(d.tcFloats.size() / 2)});
    if (i >= d.worldFirstVertices.size() || i >= d.worldTransforms.size()) {
        return {};
    }
    const std::uint32_t first = d.worldFirstVertices[i];
    std::uint32_t end = vertices;
    // With first vertices 0 and 10 and 25 vertices in all, transform 0 gets 10 vertices and
    // transform 1 gets 15.
    if (i + 1 < d.worldTransforms.size() && i + 1 < d.worldFirstVertices.size()) {
        end = std::min(end, d.worldFirstVertices[i + 1]);
    }
    if (first >= end) {
        return {first, 0};
    }
    return {first, end - first};
}

// Compares bit patterns, so 0.0 and -0.0 count as different. The caller must pass a range inside
// the array, as vertexRangeOf provides.
std::uint64_t hashFloats(const std::vector<float>& values, std::uint32_t first, std::uint32_t count) {
    return XXH3_64bits(values.data() + first, count * sizeof(float));
}

// Only grows the array, so velocities already written for other transforms survive.
void ensureSize(std::vector<float>& values, std::size_t size) {
    if (values.size() < size) {
        values.resize(size, 0.0f);
    }
}

// The step of a texture coordinate taken the shorter way round its wrap period. A period that is
// zero, negative or not finite does not wrap (the game sets it through the extended commands).
float wrapVelocity(float v, float period) {
    // Written as a negated comparison so that a NaN period is caught as well.
    if (!(period > 0.0f) || !std::isfinite(period)) {
        return v;
    }
    if (std::fabs(v) > 0.5f * period) {
        // With period 64, a step of 60 rounds to one whole period and becomes -4. A step of
        // exactly half a period is left alone.
        v -= std::round(v / period) * period;
    }
    return v;
}

// Both ranges must have the same count, since vertices are paired by their place in the range.
void writePositionVelocities(Workload& current, const Workload& previous, const VertexRange& c, const VertexRange& p) {
    std::vector<float>& vel = current.drawData.velFloats;
    ensureSize(vel, 3 * static_cast<std::size_t>(c.first + c.count));
    const float* cur = current.drawData.posFloats.data() + 3 * c.first;
    const float* prev = previous.drawData.posFloats.data() + 3 * p.first;
    for (std::uint32_t k = 0; k < 3 * c.count; k++) {
        vel[3 * c.first + k] = cur[k] - prev[k];
    }
}

} // namespace

void TransformInterpolation::carryFrom(const TransformInterpolation& partner) {
    // The index and the matched flag describe this frame's own pairing, so they are put back after
    // the partner's state has been copied over them.
    const std::uint32_t keepIndex = previousIndex;
    const std::uint8_t keepMatched = matched;
    *this = partner;
    previousIndex = keepIndex;
    matched = keepMatched;
}

// a is the previous matrix and b the current one. Mode 1 forces blending, mode 2 decides from the
// motion, and other modes turn it off. Outside mode 2 the stored step is cleared, so a later
// automatic decision starts from rest.
void TransformInterpolation::updatePosition(const Matrix4& a, const Matrix4& b, std::uint8_t mode) {
    if (mode != 2) {
        interpolatePosition = mode == 1 ? 1 : 0;
        translationDelta = {};
        return;
    }
    const float4 c = b[3] - a[3];
    const float4 d = translationDelta;
    const float e = length3(c);
    const float f = std::max(length3(d), InterpolationEpsilon);
    // The cosine between the last step and the new one. It is 0 when there was no last step.
    const float cosine = dot3(d * (1.0f / f), c * (1.0f / std::max(e, InterpolationEpsilon)));
    // Dividing by the cosine lengthens a step that turns away from the last one. Sideways or
    // backward motion divides by the epsilon instead and so becomes very large.
    const float s = e / std::max(cosine, InterpolationEpsilon);
    // After a step of 2, a step of 12 in the same direction has ratio 6 and is blended, while one
    // of 30 has ratio 15 and is taken as a jump.
    interpolatePosition = (s < 5.0f || s / f < 10.0f) ? 1 : 0;
    // Stored even when the step was rejected, so that the next frame is judged against the newest
    // motion.
    translationDelta = c;
}

// The decision rests on the modes alone. Automatic scale and skew are switched on only when
// rotation is automatic too; with any other rotation mode, 2 counts as off for them.
void TransformInterpolation::updateRotation(const Matrix4&, const Matrix4&, std::uint8_t rotationMode, std::uint8_t scaleMode,
                                            std::uint8_t skewMode) {
    interpolateScale = scaleMode == 1 ? 1 : 0;
    interpolateSkew = skewMode == 1 ? 1 : 0;
    if (rotationMode != 2) {
        interpolateRotation = rotationMode == 1 ? 1 : 0;
        return;
    }
    interpolateRotation = 1;
    if (scaleMode == 2) {
        interpolateScale = 1;
    }
    if (skewMode == 2) {
        interpolateSkew = 1;
    }
}

void TransformInterpolation::updatePerspective(std::uint8_t mode) { interpolatePerspective = mode == 1 ? 1 : 0; }

void TransformInterpolation::updateDecomposition(const Matrix4& current, std::uint8_t mode) {
    // The two slots alternate: the older decomposition stays where it was and the new one goes
    // into the other slot. Call this once per match, after carryFrom, or a second call overwrites
    // the decomposition to blend from.
    const std::uint8_t other = static_cast<std::uint8_t>(1 - currentSlot);
    decomposed[other] = mode != 0 ? DecomposedTransform(current) : DecomposedTransform();
    currentSlot = other;
    decompose = mode;
}

void clearVertexVelocities(Workload& w, std::uint32_t i) {
    const VertexRange range = vertexRangeOf(w, i);
    DrawData& d = w.drawData;
    // The velocity arrays grow on demand and may end before this range does, hence the second
    // bound.
    for (std::size_t k = 3 * std::size_t{range.first}; k < 3 * std::size_t{range.first + range.count} && k < d.velFloats.size();
         k++) {
        d.velFloats[k] = 0.0f;
    }
    for (std::size_t k = 2 * std::size_t{range.first}; k < 2 * std::size_t{range.first + range.count} && k < d.tcVelFloats.size();
         k++) {
        d.tcVelFloats[k] = 0.0f;
    }
}

void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& r, const WorkloadInterpolation* q,
                         std::uint32_t ci, std::uint32_t pi, VelocityFlags& flags) {
    const DrawData& dc = current.drawData;
    const DrawData& dp = previous.drawData;
    if (ci >= r.worldTransforms.size() || ci >= dc.worldTransforms.size() || pi >= dp.worldTransforms.size() ||
        pi >= r.usedWorldTransforms.size()) {
        return;
    }
    TransformInterpolation& t = r.worldTransforms[ci];
    if (q != nullptr && pi < q->worldTransforms.size()) {
        // Must come before the updates below: updatePosition needs the partner's last step, and
        // updateDecomposition needs its current slot.
        t.carryFrom(q->worldTransforms[pi]);
    }
    const Matrix4& b = dc.worldTransforms[ci];
    const Matrix4& a = dp.worldTransforms[pi];
    const TransformGroup& g = worldTransformGroup(current, ci);
    t.updatePosition(a, b, groupMode(g, GroupPosition));
    t.updateRotation(a, b, groupMode(g, GroupRotation), groupMode(g, GroupScale), groupMode(g, GroupSkew));
    t.updatePerspective(groupMode(g, GroupPerspective));
    t.updateDecomposition(b, groupMode(g, GroupDecompose));
    t.previousIndex = pi;
    t.matched = 1;
    r.usedWorldTransforms[pi] = true;

    const VertexRange c = vertexRangeOf(current, ci);
    const VertexRange p = vertexRangeOf(previous, pi);
    const bool sameLength = c.count == p.count;
    const std::uint8_t vertexMode = groupMode(g, GroupVertex);
    const std::uint8_t texcoordMode = groupMode(g, GroupTexcoord);

    // Stays true when the lengths differ or no mode needs the comparison, so the position step
    // below is then skipped. That also guarantees equal counts for writePositionVelocities.
    bool same = true;
    if (sameLength && (vertexMode != 0 || texcoordMode == 2)) {
        same = hashFloats(dc.posFloats, 3 * c.first, 3 * c.count) == hashFloats(dp.posFloats, 3 * p.first, 3 * p.count);
    }
    if (vertexMode != 0 && !same && c.count != 0) {
        writePositionVelocities(current, previous, c, p);
        flags.positions = true;
    }

    if (sameLength && texcoordMode != 0) {
        const bool changed =
            hashFloats(dc.tcFloats, 2 * c.first, 2 * c.count) != hashFloats(dp.tcFloats, 2 * p.first, 2 * p.count);
        // In mode 2, texture coordinates are blended only while the positions are unchanged; in
        // other nonzero modes the positions do not matter.
        if (!(texcoordMode == 2 && !same) && changed && c.count != 0) {
            std::vector<float>& vel = current.drawData.tcVelFloats;
            ensureSize(vel, 2 * static_cast<std::size_t>(c.first + c.count));
            const float* cur = dc.tcFloats.data() + 2 * c.first;
            const float* prev = dp.tcFloats.data() + 2 * p.first;
            for (std::uint32_t k = 0; k < 2 * c.count; k++) {
                // Even floats wrap by the first frame parameter and odd ones by the second,
                // matching the two coordinates of each vertex.
                vel[2 * c.first + k] = wrapVelocity(cur[k] - prev[k], current.frameParams[static_cast<int>(k & 1)]);
            }
        }
        // Set even when the coordinates did not change and no velocity was written.
        flags.texcoords = true;
    }

    // Automatic ids: vertices that moved by no more than the object's own size are blended;
    // larger motion is taken as a cut.
    if (g.id == GroupIdAutomatic && sameLength && c.count != 0 && vertexMode == 0) {
        const float* cur = dc.posFloats.data() + 3 * c.first;
        const float* prev = dp.posFloats.data() + 3 * p.first;
        float largestStep = 0.0f;
        for (std::uint32_t k = 0; k < 3 * c.count; k++) {
            largestStep = std::max(largestStep, std::fabs(cur[k] - prev[k]));
        }
        float extent = 0.0f;
        for (int axis = 0; axis < 3; axis++) {
            float lo = cur[axis], hi = cur[axis];
            for (std::uint32_t v = 1; v < c.count; v++) {
                lo = std::min(lo, cur[3 * v + axis]);
                hi = std::max(hi, cur[3 * v + axis]);
            }
            extent = std::max(extent, hi - lo);
        }
        // The largest change along a single axis is held against the longest side of the current
        // bounding box. In an object 10 units long, a vertex moving 8 is blended and one moving 12
        // is not. Without motion there is nothing to write.
        if (largestStep > 0.0f && largestStep <= extent) {
            writePositionVelocities(current, previous, c, p);
            flags.positions = true;
        }
    }
}

TransformComparison compareTransforms(const Matrix4& c, const Matrix4& cv, const Matrix4& pw, const Matrix4& pv,
                                      const TransformInterpolation* s) {
    TransformComparison result;
    // Opposite signs mean that one transform is mirrored, which no rotation can bridge, so the
    // result is returned with its defaults.
    if (handedness(c) * handedness(pw) < 0.0f) {
        return result;
    }
    float4 moved = pw[3];
    if (s != nullptr) {
        // Adds the last step as a prediction, so steady motion costs nothing: from x = 10 with a
        // last step of 3, a transform now at 13 has distance 0.
        moved = moved + s->translationDelta;
    }
    result.translationDistance = length3(c[3] - moved);
    result.rotationDifference = 0.0f;
    result.scaleDifference = 0.0f;
    for (int row = 0; row < 3; row++) {
        const float lc = length3(c[row]);
        const float lp = length3(pw[row]);
        // Each row adds 0 when its direction is unchanged and up to 2 when it is reversed.
        result.rotationDifference += 1.0f - dot3(c[row] * (1.0f / lc), pw[row] * (1.0f / lp));
        if (lc > 0.0f && lp > 0.0f) {
            // The logarithm makes growth and shrinkage equal: doubling and halving a row both add
            // about 0.69.
            result.scaleDifference += std::fabs(std::log(lc / lp));
        }
    }
    float4 h = transform(pw[3], pv);
    float4 j = transform(c[3], cv);
    // The perspective divide is skipped when w is close to 0, where it would blow the position up.
    if (std::fabs(h.w) >= InterpolationEpsilon) {
        h = h * (1.0f / h.w);
    }
    if (std::fabs(j.w) >= InterpolationEpsilon) {
        j = j * (1.0f / j.w);
    }
    result.screenDistance = length3(j - h);
    result.valid = 1;
    return result;
}

float comparisonScore(const TransformComparison& t) {
    float score = 0.0f;
    for (float d : {t.translationDistance, t.rotationDifference, t.screenDistance, t.scaleDifference}) {
        // A measure at the largest float or above is left out of the sum. NaN fails this
        // comparison too, so it cannot spoil the score.
        if (d < LargestFloat) {
            score += d;
        }
    }
    return score;
}

} // namespace Vosk
