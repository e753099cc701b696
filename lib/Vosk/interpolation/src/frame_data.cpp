// The CPU halves of the per-frame interpolation passes: tiles, look-at vectors, world
// transforms with their inverse transposes, and the view, projection and view-projection
// transforms of every projection group.
#include "vosk/interpolation/frame_data.h"

#include <algorithm>
#include <cmath>

#include "interpolation_internal.h"

namespace Vosk {

namespace {

// Just under one, so a half turn about an axis is this value in that component and zero in the
// others, w included.
constexpr float HalfTurnScale = 0.99999988f;

// Exact at both ends: t = 0 gives a, t = 1 gives b.
float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// Hamilton product with w stored last. The order of the arguments matters: reexpressForBlend
// passes the stored rotation first and the half turn second, and swapping them would turn about
// different axes.
float4 quaternionProduct(const float4& a, const float4& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
float dot4(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Row 3 becomes 0, 0, 0, 1, so the result carries the rotation and scale of m without its
// translation. The view helpers need this both to take the rotation out of a translation row and
// to put a blended one back.
Matrix4 withUpper3x3Only(const Matrix4& m) {
    const Matrix3 u = upper3x3(m);
    Matrix4 r;
    for (int i = 0; i < 3; i++) {
        r[i] = u[i];
    }
    r[3] = {0, 0, 0, 1};
    return r;
}

// The camera position in the view's own rotated frame: translation row times the inverse of
// the upper 3x3.
float4 viewVector(const Matrix4& view) {
    float4 t = view[3];
    // With w at zero, row 3 of the matrix adds nothing to the product, whatever the view held
    // there.
    t.w = 0.0f;
    return transform(t, inverse(withUpper3x3Only(view)));
}

// Rebuilds the translation rows of two blended views from the blended camera vector.
void rebuildViewTranslation(const TransformInterpolation& r, const Matrix4& previousView, const Matrix4& currentView,
                            float curWeight, float prevWeight, Matrix4& interpolated, Matrix4& previous) {
    const float4 a = viewVector(previousView);
    const float4 b = viewVector(currentView);
    // A view whose upper 3x3 cannot be inverted may give infinities or NaN here. Both matrices
    // then keep the translation rows they came in with, rather than having bad numbers spread into
    // every vertex.
    if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(b.x) && std::isfinite(b.y) &&
          std::isfinite(b.z))) {
        return;
    }
    // Each matrix gets the camera vector at its own weight, turned by its own already blended
    // rotation. This keeps the camera on a straight path while the view turns, which blending the
    // two translation rows directly would not. With position blending off the vector is the
    // current one, but it still has to be turned to fit the blended rotation.
    auto rebuild = [&](Matrix4& m, float weight) {
        const float4 v = r.interpolatePosition == 1 ? a + (b - a) * weight : b;
        const float4 t = transform({v.x, v.y, v.z, 0.0f}, withUpper3x3Only(m));
        m[3] = {t.x, t.y, t.z, m[3].w};
    };
    rebuild(interpolated, curWeight);
    rebuild(previous, prevWeight);
}

// Merges the rectangles of the draw calls in use, bounded by both the stored count and the
// vector's size. With no draw calls the rectangle stays as constructed, which
// interpolateProjection tests for with isNull.
FixedPointRect drawRectOf(const Projection& p) {
    FixedPointRect rect;
    const std::uint32_t count = std::min<std::uint32_t>(p.drawCallCount, static_cast<std::uint32_t>(p.drawCalls.size()));
    for (std::uint32_t i = 0; i < count; i++) {
        rect.merge(p.drawCalls[i].rect);
    }
    return rect;
}

// The rectangle of a transform's viewport in quarter pixels, or a null one when the workload
// recorded none for it.
FixedPointRect viewportRectOf(const DrawData& d, std::uint32_t t) {
    // Each transform owns four consecutive clip ratios, so t = 2 reads entries 8 to 11 and needs
    // at least 12 of them. The index is widened before the multiplication so that a large t cannot
    // wrap past the check.
    if (t >= d.rspViewports.size() || 4 * static_cast<std::size_t>(t) + 3 >= d.clipRatioRecords.size()) {
        return {};
    }
    const RSPViewport& v = d.rspViewports[t];
    const std::int16_t* ratio = &d.clipRatioRecords[4 * static_cast<std::size_t>(t)];
    // One edge in quarter pixels. With translate 160 and scale 160, a ratio of 1 gives 0 and a
    // ratio of -1 gives 320 pixels, stored as 1280.
    auto corner = [](float translate, std::int16_t r, float scale) {
        return static_cast<std::int32_t>(std::lround((translate - static_cast<float>(r) * scale) * 4.0f));
    };
    const std::int32_t x0 = corner(v.translate[0], ratio[0], v.scale[0]);
    const std::int32_t y0 = corner(v.translate[1], ratio[1], v.scale[1]);
    const std::int32_t x1 = corner(v.translate[0], ratio[2], v.scale[0]);
    const std::int32_t y1 = corner(v.translate[1], ratio[3], v.scale[1]);
    // The signs of ratio and scale decide which corner comes out smaller, so the corners are put
    // in order before the rectangle is built.
    return FixedPointRect::fromCorners(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// How much the projection is narrowed: aspect mode 2 always, 1 never, 0 only for a projection
// that spans the framebuffer pair's scissor horizontally, is wider than tall and uses the
// standard viewport origin.
float narrowingOf(const Workload& w, const FramebufferPair& pair, const Projection& p, const FixedPointRect& drawRect,
                  float horizontalScale) {
    const TransformGroup& g = viewProjTransformGroup(w, p.transformIndex);
    const std::uint8_t aspect = groupMode(g, GroupAspect);
    // A horizontal scale of 1.25 narrows by 0.8. The two fixed modes return before any rectangle
    // is looked at.
    if (aspect == 2) {
        return 1.0f / horizontalScale;
    }
    if (aspect == 1) {
        return 1.0f;
    }
    // What counts is the area that can really be covered, so a projection using transforms has its
    // draw rectangle cut down to its viewport before the tests below.
    FixedPointRect rect = drawRect;
    if (p.usesTransforms()) {
        rect = rect.intersection(viewportRectOf(w.drawData, p.transformIndex));
    }
    const std::uint32_t t = p.transformIndex;
    const bool standardOrigin = t < w.drawData.viewportOrigins.size() && w.drawData.viewportOrigins[t] == 2048;
    const bool spans = rect.ulx <= pair.scissorUnion.ulx && rect.lrx >= pair.scissorUnion.lrx;
    if (!rect.isEmpty() && spans && rect.width(true, true) > rect.height(true, true) && standardOrigin) {
        return 1.0f / horizontalScale;
    }
    return 1.0f;
}

// Scales column 0, the x that each row contributes to clip space. Row vectors are multiplied from
// the left, so this squeezes the image horizontally and leaves y, z and w alone.
void narrow(Matrix4& projection, float d) {
    for (int row = 0; row < 4; row++) {
        projection[row].x *= d;
    }
}

// Fills the six view, projection and view-projection entries of one projection's transform. A
// camera override in the workload rules out blending; otherwise a matched record blends the
// previous frame's estimates with this frame's, and without one the current estimates are used for
// both outputs. Several projections may share a transform index, in which case the last one
// processed decides the entry.
void interpolateProjection(const InterpolationParams& params, const ProjectionRef& ref, std::uint32_t groupIndex,
                           bool perspective) {
    Workload* w = workloadAt(params.workloads, ref.workloadIndex);
    const Projection* p = projectionOf(params.workloads, ref);
    if (w == nullptr || p == nullptr) {
        return;
    }
    DrawData& d = w->drawData;
    const std::uint32_t t = p->transformIndex;
    // These three sizes cover all the arrays written below, because interpolateViewProjections has
    // just copied the others from arrays of the same lengths.
    if (t >= d.viewEstimates.size() || t >= d.projectionEstimates.size() || t >= d.interpolatedViewProjTransforms.size()) {
        return;
    }
    const FixedPointRect drawRect = drawRectOf(*p);
    // Nothing was drawn, so only the previous-side transforms are reset to the current estimates.
    // The interpolated ones keep what they hold, and the products at the end are still rebuilt
    // from both.
    if (drawRect.isNull()) {
        d.prevViewTransforms[t] = d.viewEstimates[t];
        d.prevProjTransforms[t] = d.projectionEstimates[t];
    } else {
        const CameraOverride camera = cameraOverrideOf(*w);
        const WorkloadInterpolation* record = blendRecord(params, ref.workloadIndex);
        const TransformInterpolation* r = nullptr;
        const Workload* pw = nullptr;
        // An active override turns blending off for every projection of this workload, not just
        // for the group it replaces, so overridden and recorded cameras are never mixed over time.
        if (record != nullptr && !camera.active && t < record->viewProjTransforms.size() &&
            record->viewProjTransforms[t].matched == 1) {
            pw = workloadAt(params.workloads, record->previousWorkloadIndex);
            const std::uint32_t pi = record->viewProjTransforms[t].previousIndex;
            // The previous index comes from the previous frame's data: checked against its arrays.
            if (pw != nullptr && pi < pw->drawData.viewEstimates.size() && pi < pw->drawData.projectionEstimates.size()) {
                r = &record->viewProjTransforms[t];
            }
        }
        const float narrowing = narrowingOf(*w, w->fbPairs[ref.framebufferPairIndex], *p, drawRect, params.horizontalScale);
        Matrix4 view = d.viewEstimates[t];
        Matrix4 projection = d.projectionEstimates[t];
        // Perspective and orthographic groups are numbered separately from zero, so the index
        // alone would also hit the orthographic group with the same number.
        if (camera.active && perspective && camera.groupIndex == groupIndex) {
            view = camera.view;
            projection = camera.projection;
        }
        // Current and previous projections are narrowed by the same factor before they are
        // blended. Narrowing only one would make the picture's width drift with the weight.
        narrow(projection, narrowing);
        if (r != nullptr) {
            const Matrix4& previousView = pw->drawData.viewEstimates[r->previousIndex];
            Matrix4 previousProjection = pw->drawData.projectionEstimates[r->previousIndex];
            narrow(previousProjection, narrowing);
            // Two samples are taken between the same pair of views: one at the current weight for
            // drawing and one at the previous weight, which tells where things were on the last
            // presented frame.
            Matrix4 interpolated = blendTransform(*r, params.curFrameWeight, previousView, view);
            Matrix4 previous = blendTransform(*r, params.prevFrameWeight, previousView, view);
            // Has to follow the blends, since it reads their rotations and replaces only their
            // translation rows.
            rebuildViewTranslation(*r, previousView, view, params.curFrameWeight, params.prevFrameWeight, interpolated, previous);
            d.interpolatedViewTransforms[t] = interpolated;
            d.prevViewTransforms[t] = previous;
            // The projection follows the camera: if neither position nor rotation is blended, it
            // takes the current value at once instead of sliding towards it.
            if (r->interpolatePosition == 1 || r->interpolateRotation == 1) {
                d.interpolatedProjTransforms[t] = lerpMatrix(previousProjection, projection, params.curFrameWeight);
                d.prevProjTransforms[t] = lerpMatrix(previousProjection, projection, params.prevFrameWeight);
            } else {
                d.interpolatedProjTransforms[t] = projection;
                d.prevProjTransforms[t] = projection;
            }
        } else {
            d.interpolatedViewTransforms[t] = view;
            d.prevViewTransforms[t] = view;
            d.interpolatedProjTransforms[t] = projection;
            d.prevProjTransforms[t] = projection;
        }
    }
    // View comes first because vectors are rows. The products are rebuilt from the blended parts,
    // as a blend of two finished products would not match them.
    d.interpolatedViewProjTransforms[t] = multiply(d.interpolatedViewTransforms[t], d.interpolatedProjTransforms[t]);
    d.prevViewProjTransforms[t] = multiply(d.prevViewTransforms[t], d.prevProjTransforms[t]);
}

} // namespace

// Null is the one signal for "do not blend this slot", shared by the passes here and the upload
// filter. It takes both frames and a record marked valid. The pointer leads into the current
// frame's record list, so that list must not be resized while it is held.
const WorkloadInterpolation* blendRecord(const InterpolationParams& p, std::uint32_t slot) {
    if (p.previous == nullptr || p.current == nullptr || slot >= p.current->workloadRecords.size() ||
        p.current->workloadRecords[slot].valid != 1) {
        return nullptr;
    }
    return &p.current->workloadRecords[slot];
}

// Normals need this matrix to stay perpendicular to their surface under uneven scaling: a scale of
// (2, 1, 1) turns into (0.5, 1, 1). The transpose is done by swapping the indices while copying.
Matrix4 inverseTranspose(const Matrix4& m) {
    const Matrix4 i = inverse(m);
    Matrix4 r;
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            r[row][col] = i[col][row];
        }
    }
    return r;
}

// A mirrored transform can be split into rotation and scale in several ways, so two frames with
// different flips may have rotations far apart although the objects barely moved. This rewrites
// the older split in an equivalent form whose rotation lies closest to the newer one, so that the
// blend does not spin the object.
DecomposedTransform reexpressForBlend(const DecomposedTransform& older, const DecomposedTransform& newer) {
    DecomposedTransform o = older;
    if (older.flipped == newer.flipped) {
        return o;
    }
    const float4 turns[3] = {{HalfTurnScale, 0, 0, 0}, {0, HalfTurnScale, 0, 0}, {0, 0, HalfTurnScale, 0}};
    // The absolute value is used because q and -q are the same rotation. The unchanged rotation
    // sets the score to beat, so it also wins ties.
    float best = std::fabs(dot4(older.rotation, newer.rotation));
    int chosen = -1;
    float4 chosenRotation = older.rotation;
    for (int axis = 0; axis < 3; axis++) {
        const float4 candidate = quaternionProduct(older.rotation, turns[axis]);
        const float score = std::fabs(dot4(candidate, newer.rotation));
        if (score > best) {
            best = score;
            chosen = axis;
            chosenRotation = candidate;
        }
    }
    if (chosen >= 0) {
        o.rotation = chosenRotation;
        // A half turn about one axis negates the other two, and negating their scales cancels
        // that. With axis 1 chosen, a scale of (2, 3, 4) becomes (-2, 3, -4).
        for (int k = 0; k < 3; k++) {
            if (k != chosen) {
                o.scale[k] = -o.scale[k];
            }
        }
    }
    return o;
}

// Blends the stored decompositions when the record asks for it and both are valid, and otherwise
// blends the two matrices given. On the first path the matrices are not read, so the record must
// already hold this frame's decomposition.
Matrix4 blendTransform(const TransformInterpolation& r, float weight, const Matrix4& previous, const Matrix4& current) {
    // The two decompositions swap roles through the lowest bit of currentSlot: a value of 3 makes
    // entry 1 the newer and entry 0 the older.
    const DecomposedTransform& newer = r.decomposed[r.currentSlot & 1];
    const DecomposedTransform& other = r.decomposed[(r.currentSlot & 1) ^ 1];
    if (r.decompose == 1 && newer.valid && other.valid) {
        const DecomposedTransform older = reexpressForBlend(other, newer);
        const DecomposedTransform b = DecomposedTransform::interpolate(
            older, newer, weight, r.interpolatePosition != 0, r.interpolateRotation != 0, r.interpolateScale != 0,
            r.interpolateSkew != 0, r.interpolatePerspective != 0, true);
        return composeMatrix(b.rotation, b.scale, b.skew, b.translation, b.perspective);
    }
    return interpolateTransform(previous, current, r.interpolatePosition != 0, r.interpolateRotation != 0,
                                r.interpolatePerspective != 0, weight);
}

// Starts from a copy of this frame's tiles and overwrites the bounds of the matched ones, so
// unmatched tiles show their current values. Slots that are not blended keep whatever the array
// held before, which is why submitTiles skips them.
void interpolateTiles(const InterpolationParams& params) {
    forEachFrameSlot(params, [&](std::uint32_t slot, Workload& w) {
        const WorkloadInterpolation* record = blendRecord(params, slot);
        if (record == nullptr) {
            return;
        }
        std::vector<RDPTile>& tiles = w.drawData.interpolatedRdpTiles;
        tiles = w.drawData.rdpTiles;
        const std::size_t count = std::min(tiles.size(), record->tiles.size());
        const float t = params.curFrameWeight;
        for (std::size_t i = 0; i < count; i++) {
            const TileInterpolation& s = record->tiles[i];
            if (s.matched == 1) {
                // A bound moving from 8 to 12 gives 9 at weight 0.25.
                tiles[i].uls = mix(s.previous[0], s.current[0], t);
                tiles[i].ult = mix(s.previous[1], s.current[1], t);
                tiles[i].lrs = mix(s.previous[2], s.current[2], t);
                tiles[i].lrt = mix(s.previous[3], s.current[3], t);
            }
        }
    });
}

void interpolateLookAts(const InterpolationParams& params) {
    forEachFrameSlot(params, [&](std::uint32_t slot, Workload& w) {
        const WorkloadInterpolation* record = blendRecord(params, slot);
        if (record == nullptr) {
            return;
        }
        std::vector<RSPLookAt>& lookAts = w.drawData.interpolatedLookAts;
        lookAts = w.drawData.rspLookAts;
        const std::size_t count = std::min(lookAts.size(), record->lookAts.size());
        // Works backwards from the current vectors: weight 1 leaves them as they are, and weight
        // 0.25 takes off three quarters of the delta, so 0.8 with a delta of 0.2 gives 0.65.
        const float back = 1.0f - params.curFrameWeight;
        for (std::size_t i = 0; i < count; i++) {
            const LookAtInterpolation& l = record->lookAts[i];
            if (l.matched == 1) {
                for (int k = 0; k < 3; k++) {
                    lookAts[i].x[k] -= back * l.xDelta[k];
                    lookAts[i].y[k] -= back * l.yDelta[k];
                }
            }
        }
    });
}

void interpolateWorldTransforms(const InterpolationParams& params) {
    forEachFrameSlot(params, [&](std::uint32_t slot, Workload& w) {
        DrawData& d = w.drawData;
        // The arrays are refilled with push_back, so leftovers from an earlier presented frame
        // would shift every index.
        d.prevWorldTransforms.clear();
        d.invTWorldTransforms.clear();
        d.interpolatedWorldTransforms.clear();
        const WorkloadInterpolation* record = blendRecord(params, slot);
        const Workload* pw = record != nullptr ? workloadAt(params.workloads, record->previousWorkloadIndex) : nullptr;
        if (record == nullptr || pw == nullptr) {
            // Without a previous frame the two blended arrays stay empty, and
            // submitWorldTransforms uploads the recorded transforms instead. The inverse
            // transposes have no such fallback and are built either way.
            if (params.previous != nullptr) {
                d.interpolatedWorldTransforms = d.worldTransforms;
                d.prevWorldTransforms = d.worldTransforms;
            }
            for (const Matrix4& m : d.worldTransforms) {
                d.invTWorldTransforms.push_back(inverseTranspose(m));
            }
            return;
        }
        // Each pass adds exactly one entry to all three arrays, which keeps them lined up with the
        // world indices stored in the vertices.
        for (std::size_t i = 0; i < d.worldTransforms.size(); i++) {
            const Matrix4& c = d.worldTransforms[i];
            const TransformInterpolation* r = i < record->worldTransforms.size() ? &record->worldTransforms[i] : nullptr;
            // The previous index comes from the previous frame's data: checked against its array.
            if (r != nullptr && r->matched == 1 && r->previousIndex < pw->drawData.worldTransforms.size()) {
                const Matrix4& p = pw->drawData.worldTransforms[r->previousIndex];
                d.prevWorldTransforms.push_back(blendTransform(*r, params.prevFrameWeight, p, c));
                d.interpolatedWorldTransforms.push_back(blendTransform(*r, params.curFrameWeight, p, c));
            } else {
                d.prevWorldTransforms.push_back(c);
                d.interpolatedWorldTransforms.push_back(c);
            }
            // Taken from the blended transform, not the recorded one, so that normals agree with
            // the positions drawn.
            d.invTWorldTransforms.push_back(inverseTranspose(d.interpolatedWorldTransforms.back()));
        }
    });
}

// Tells whether the recorded view-projections would have to change: because of horizontal scaling,
// a previous frame to blend with, or a camera override. The small tolerance keeps rounding in the
// scale from counting as a change.
bool viewProjectionsNeeded(const InterpolationParams& params) {
    if (std::fabs(params.horizontalScale - 1.0f) > 0.000001f) {
        return true;
    }
    if (params.previous != nullptr && params.previous->valid == 1) {
        return true;
    }
    return params.current != nullptr && params.current->hasCameraOverride(params.workloads);
}

void interpolateViewProjections(const InterpolationParams& params) {
    if (params.current == nullptr) {
        return;
    }
    // Seeds every slot with its recorded values first. Transforms that no group refers to keep
    // them, and interpolateProjection relies on the array sizes set here.
    forEachFrameSlot(params, [](std::uint32_t, Workload& w) {
        DrawData& d = w.drawData;
        d.interpolatedViewTransforms = d.viewEstimates;
        d.prevViewTransforms = d.viewEstimates;
        d.interpolatedProjTransforms = d.projectionEstimates;
        d.prevProjTransforms = d.projectionEstimates;
        d.interpolatedViewProjTransforms = d.viewProjTransforms;
        d.prevViewProjTransforms = d.viewProjTransforms;
    });
    const std::vector<ProjectionGroup>* kinds[2] = {&params.current->perspectiveGroups, &params.current->orthographicGroups};
    for (int kind = 0; kind < 2; kind++) {
        const std::vector<ProjectionGroup>& groups = *kinds[kind];
        for (std::uint32_t g = 0; g < groups.size(); g++) {
            for (const ProjectionRef& ref : groups[g]) {
                interpolateProjection(params, ref, g, kind == 0);
            }
        }
    }
}

} // namespace Vosk
