// Per-frame interpolation on the CPU: transform blends against GLM's decompose, slerp and
// recompose (with the half-turn re-expression of mirrored transforms), inverse transposes
// against GLM, and the interpolated tiles, look-at vectors, world transforms and
// view-projection transforms of workloads built in test code.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "interpolation_fixture.h"
#include "vosk/interpolation/frame_data.h"

namespace {

using namespace interpolation_test;
using Vosk::GroupIdAutomatic;
using Vosk::Matrix4;

// Our matrices are stored row by row for row vectors; the same 16 floats are GLM's column-major
// matrix for column vectors.
glm::mat4 toGlm(const Matrix4& m) {
    // GLM indexes a matrix by column, so row r of ours lands in column r and the 16 floats keep
    // their order in memory.
    glm::mat4 g;
    for (int r = 0; r < 4; r++) {
        g[r] = glm::vec4(m[r].x, m[r].y, m[r].z, m[r].w);
    }
    return g;
}
Matrix4 fromGlm(const glm::mat4& g) {
    Matrix4 m;
    for (int r = 0; r < 4; r++) {
        m[r] = {g[r].x, g[r].y, g[r].z, g[r].w};
    }
    return m;
}

void expectNear(const Matrix4& a, const Matrix4& b, float tolerance, const std::string& label) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(a[r][c], b[r][c], tolerance) << label << " [" << r << "][" << c << "]";
        }
    }
}

// GLM's blend of two affine transforms: decompose both, re-express the older rotation by a half
// turn when exactly one is mirrored, slerp the rotations, mix translation and scale, recompose.
Matrix4 glmBlend(const Matrix4& previous, const Matrix4& current, float weight) {
    // Names ending in p belong to the previous transform, those ending in c to the current one.
    // GLM's decompose also writes skew (k) and perspective (p), which the recomposition below
    // leaves out, so this reference fits only affine transforms without shear.
    glm::vec3 sp, sc, tp, tc, kp, kc;
    glm::quat qp, qc;
    glm::vec4 pp, pc;
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a matrix.
    EXPECT_TRUE(glm::decompose(toGlm(previous), sp, qp, tp, kp, pp));
    EXPECT_TRUE(glm::decompose(toGlm(current), sc, qc, tc, kc, pc));
    const bool previousMirrored = glm::determinant(glm::mat3(toGlm(previous))) < 0;
    const bool currentMirrored = glm::determinant(glm::mat3(toGlm(current))) < 0;
    // GLM's decompose expresses a mirror by making all three scales negative, whichever axis was
    // flipped. Two nearby transforms of which one is mirrored can therefore get rotations far
    // apart, and a slerp between them would swing through unrelated orientations.
    if (previousMirrored != currentMirrored) {
        const float s = 0.99999988f;
        // The quaternion constructor takes w first, so these are half turns about x, y and z, each
        // with w = 0.
        const glm::quat turns[3] = {glm::quat(0, s, 0, 0), glm::quat(0, 0, s, 0), glm::quat(0, 0, 0, s)};
        // The absolute value is taken because q and -q are the same rotation; the larger it is,
        // the closer the two rotations are. If no half turn beats the starting value, chosen stays
        // -1 and the decomposition is used as it came.
        float best = std::fabs(glm::dot(qp, qc));
        int chosen = -1;
        glm::quat chosenQuat = qp;
        for (int axis = 0; axis < 3; axis++) {
            const glm::quat candidate = qp * turns[axis];
            if (std::fabs(glm::dot(candidate, qc)) > best) {
                best = std::fabs(glm::dot(candidate, qc));
                chosen = axis;
                chosenQuat = candidate;
            }
        }
        // A half turn about one axis negates the other two, so negating those two scales cancels
        // it and the matrix stays the same. Example: a scale of (-1, 1, 1) with a turn of 0.4
        // about z decomposes to (-1, -1, -1) and an extra half turn about x. Against a turn of 0.9
        // the x candidate scores about 0.97, and the scale becomes (-1, 1, 1) again.
        if (chosen >= 0) {
            qp = chosenQuat;
            for (int k = 0; k < 3; k++) {
                if (k != chosen) {
                    sp[k] = -sp[k];
                }
            }
        }
    }
    // glm::slerp negates one quaternion when their dot product is negative, so the sign left by
    // the half turn does not send the blend the long way round.
    const glm::quat q = glm::slerp(qp, qc, weight);
    const glm::vec3 t = glm::mix(tp, tc, weight);
    const glm::vec3 s = glm::mix(sp, sc, weight);
    return fromGlm(glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), s));
}

// For column vectors the rightmost factor acts first: scale, then rotation, then translation.
// glmBlend recomposes in the same order.
Matrix4 transformOf(float angle, glm::vec3 axis, glm::vec3 scale, glm::vec3 translation) {
    return fromGlm(glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), translation), angle, axis), scale));
}

// A matched record blending every part by decomposition, as the matching leaves it.
Vosk::TransformInterpolation decomposedRecord(const Matrix4& previous, const Matrix4& current) {
    Vosk::TransformInterpolation r;
    // One update per matrix, older first, so that both decomposition slots are filled. A record
    // that has had a single update falls back to the element blend, as
    // ElementBlendAndSwitchedOffParts checks.
    r.updateDecomposition(previous, 1);
    r.updateDecomposition(current, 1);
    r.interpolatePosition = r.interpolateRotation = r.interpolateScale = r.interpolateSkew = r.interpolatePerspective = 1;
    r.matched = 1;
    return r;
}

TEST(TransformBlend, DecomposedBlendsEqualGlmDecomposeSlerpAndRecompose) {
    struct Row {
        const char* label;
        Matrix4 previous, current;
    };
    const glm::vec3 y(0, 1, 0), z(0, 0, 1), tilted = glm::normalize(glm::vec3(1, 2, 0.5f));
    // One negative scale component makes the determinant negative. The two rows with opposite
    // determinants take the half-turn branch of glmBlend, one for each side being mirrored; the
    // last row has both sides mirrored and skips it.
    const Row rows[] = {
        {"rotation and translation", transformOf(0.2f, y, {1, 1, 1}, {1, 2, 3}), transformOf(1.4f, y, {1, 1, 1}, {5, 2, -3})},
        {"rotation, translation and scale", transformOf(0.3f, tilted, {1, 2, 1}, {0, 1, 0}),
         transformOf(2.0f, tilted, {2, 2, 3}, {4, -1, 2})},
        {"opposite determinants, previous mirrored", transformOf(0.4f, z, {-1, 1, 1}, {0, 0, 0}),
         transformOf(0.9f, z, {1, 1, 1}, {2, 0, 0})},
        {"opposite determinants, current mirrored", transformOf(0.1f, tilted, {1, 1.5f, 1}, {1, 1, 1}),
         transformOf(0.6f, tilted, {1, 1.5f, -1}, {1, 3, 1})},
        {"both mirrored", transformOf(0.1f, y, {1, -1, 1}, {0, 0, 0}), transformOf(0.7f, y, {1, -1, 1}, {0, 2, 0})},
    };
    for (const Row& row : rows) {
        const Vosk::TransformInterpolation r = decomposedRecord(row.previous, row.current);
        // Weight 0 stands for the previous transform and weight 1 for the current one.
        for (float weight : {0.0f, 0.5f, 1.0f}) {
            const Matrix4 blended = Vosk::blendTransform(r, weight, row.previous, row.current);
            const std::string label = std::string(row.label) + " at " + std::to_string(weight);
            expectNear(blended, glmBlend(row.previous, row.current, weight), 1e-5f, label);
        }
        // The ends are the two matrices themselves: the re-expression leaves the older one unchanged.
        expectNear(Vosk::blendTransform(r, 0.0f, row.previous, row.current), row.previous, 1e-5f, row.label);
        expectNear(Vosk::blendTransform(r, 1.0f, row.previous, row.current), row.current, 1e-5f, row.label);
    }
}

TEST(TransformBlend, ElementBlendAndSwitchedOffParts) {
    const Matrix4 previous = transformOf(0.2f, {0, 0, 1}, {1, 1, 1}, {0, 0, 0});
    const Matrix4 current = transformOf(1.2f, {0, 0, 1}, {1, 1, 1}, {4, 2, 0});
    Vosk::TransformInterpolation r;
    // With decompose at 0 the matrix elements are mixed directly, each part under its own switch.
    // Only position is on, so row 3 goes from (0, 0) and (4, 2) to (2, 1), while the rotation rows
    // come from the current matrix unblended.
    r.decompose = 0;
    r.interpolatePosition = 1;
    const Matrix4 m = Vosk::blendTransform(r, 0.5f, previous, current);
    EXPECT_FLOAT_EQ(m[3].x, 2.0f);
    EXPECT_FLOAT_EQ(m[3].y, 1.0f);
    EXPECT_EQ(m[0], current[0]) << "rotation not blended";
    // A decomposed record with only one valid slot falls back to the element blend.
    Vosk::TransformInterpolation one;
    one.updateDecomposition(current, 1);
    one.interpolatePosition = 1;
    EXPECT_FLOAT_EQ(Vosk::blendTransform(one, 0.5f, previous, current)[3].x, 2.0f);
}

TEST(TransformBlend, InverseTransposeEqualsGlms) {
    const Matrix4 matrices[] = {
        transformOf(0.7f, glm::normalize(glm::vec3(1, 1, 0)), {2, 3, 0.5f}, {1, -2, 3}),
        transformOf(2.5f, {0, 1, 0}, {-1, 1, 1}, {10, 0, -4}),
        fromGlm(glm::perspective(1.0f, 1.5f, 0.5f, 100.0f)),
    };
    for (const Matrix4& m : matrices) {
        const Matrix4 expected = fromGlm(glm::inverseTranspose(toGlm(m)));
        const Matrix4 actual = Vosk::inverseTranspose(m);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                // The tolerance grows with the expected element but never drops below 1e-5: an
                // element of 10 may be off by 1e-4, one of 0.1 by 1e-5.
                EXPECT_NEAR(actual[r][c], expected[r][c], 1e-5f * std::max(1.0f, std::fabs(expected[r][c])));
            }
        }
    }
    // A zero x scale makes the determinant zero. The cofactor of element [1][1] is 0 * 1 * 1, also
    // zero, so dividing by the determinant gives no finite number. The test pins this down:
    // singular input yields a non-finite element, not a substitute matrix.
    const Matrix4 singular = scaled(Vosk::identityMatrix(), 0, 1, 1);
    EXPECT_FALSE(std::isfinite(Vosk::inverseTranspose(singular)[1][1]));
}

// Interpolated arrays ---------------------------------------------------------------------------------

// Slot 0 (previous frame) and slot 1 (current frame) with one tile, one look-at vector and two
// world transforms (id 7, matched by id), matched over three frames so records carry.
struct TwoFrames {
    Ring ring;
    Vosk::InterpolationParams params;

    explicit TwoFrames(bool withPrevious = true) {
        // Slots 2 and 0 both hold x = 0 and slot 1 holds x = 1, so the only motion is between the
        // last two frames, from 0 to 1.
        fill(ring[2], 0);
        fill(ring[0], 0);
        fill(ring[1], 1);
        // Frame 1 is built from slot 2 first, only to give frame 0 something to match against. The
        // second match rebuilds frame 1 from slot 1 and compares it with frame 0; swapping these
        // calls would match the wrong pair.
        ring.build(1, 2);
        ring.match(0, 0);
        ring.match(1, 1);
        params.workloads = ring.view();
        params.current = &ring.frames[1];
        // The matching has run either way; without a previous frame only the pointer handed to the
        // interpolation is withheld.
        params.previous = withPrevious ? &ring.frames[0] : nullptr;
    }

    static void fill(Vosk::Workload& w, float x) {
        WorkloadBuilder b(w);
        Modes m;
        m.position = 1;
        // Position is the only part switched on and decompose stays 0, so the first transform
        // blends by elements and its x follows the weight directly.
        const std::uint32_t g = b.group(7, m);
        b.world(translation(x, 0, 0), g);
        b.vertex(0, 0, 0);
        // The second transform belongs to a group of id 0 and gets no vertices. It moves from 10
        // to 11 as well, so a blend applied to it by mistake would show.
        b.world(translation(10 + x, 0, 0), b.group(0));
        b.tile(Vosk::RDPTile{});
        b.lookAt(x, x);
    }
};

TEST(InterpolatedArrays, TilesAndLookAtsBlendAtTheFrameWeight) {
    TwoFrames f;
    Vosk::WorkloadInterpolation& r = f.ring.frames[1].workloadRecords[1];
    ASSERT_EQ(r.valid, 1);
    // The records are overwritten by hand, so the expected values do not depend on what the
    // matching made of the fixture's tile and look-at vector. The workload's own tile keeps its
    // defaults, so the coordinates checked below come from the record.
    r.tiles[0].matched = 1;
    r.tiles[0].previous = {0.1f, 0.2f, 4.3f, 8.7f};
    r.tiles[0].current = {0.3f, 0.2f, 4.9f, 9.1f};
    r.lookAts[0].matched = 1;
    // The delta is current minus previous, and the blend steps back from the current vector: 0.7 -
    // 0.3 * (1 - weight) gives 0.4, 0.55 and 0.7 at the three weights.
    r.lookAts[0].xDelta = {0.3f, 0, 0, 0};
    f.ring[1].drawData.rspLookAts[0].x[0] = 0.7f;
    for (float weight : {0.0f, 0.5f, 1.0f}) {
        f.params.curFrameWeight = weight;
        Vosk::interpolateTiles(f.params);
        Vosk::interpolateLookAts(f.params);
        const Vosk::RDPTile& t = f.ring[1].drawData.interpolatedRdpTiles[0];
        const Vosk::RSPLookAt& l = f.ring[1].drawData.interpolatedLookAts[0];
        // Compared exactly: a form such as previous + (current - previous) * 1 can miss the
        // current value by a rounding step, which would make a resting image shift slightly.
        if (weight == 1.0f) {
            EXPECT_EQ(t.uls, 0.3f) << "exactly the current coordinates";
            EXPECT_EQ(t.lrt, 9.1f);
            EXPECT_EQ(l.x[0], 0.7f) << "exactly the current vector";
        } else if (weight == 0.0f) {
            EXPECT_EQ(t.uls, 0.1f);
            EXPECT_NEAR(l.x[0], 0.4f, 1e-6f);
        } else {
            EXPECT_NEAR(t.lrs, 4.6f, 1e-6f);
            EXPECT_NEAR(l.x[0], 0.55f, 1e-6f);
        }
    }
}

TEST(InterpolatedArrays, WithoutAPreviousFrameNothingIsBlended) {
    TwoFrames f(false);
    Vosk::interpolateTiles(f.params);
    Vosk::interpolateLookAts(f.params);
    Vosk::interpolateWorldTransforms(f.params);
    const Vosk::DrawData& d = f.ring[1].drawData;
    // An empty array means there is nothing blended to use. The inverse transposes are still
    // computed, here from the raw transforms.
    EXPECT_TRUE(d.interpolatedRdpTiles.empty());
    EXPECT_TRUE(d.interpolatedLookAts.empty());
    EXPECT_TRUE(d.interpolatedWorldTransforms.empty()) << "the raw transforms are uploaded instead";
    ASSERT_EQ(d.invTWorldTransforms.size(), 2u);
    EXPECT_EQ(d.invTWorldTransforms[0], Vosk::inverseTranspose(d.worldTransforms[0]));
}

TEST(InterpolatedArrays, WorldTransformsBlendMatchedOnesAtBothWeights) {
    TwoFrames f;
    // One call blends at two weights: the current weight fills interpolatedWorldTransforms and the
    // previous weight fills prevWorldTransforms. As x runs from 0 to 1, each result equals its
    // weight.
    f.params.curFrameWeight = 0.75f;
    f.params.prevFrameWeight = 0.25f;
    Vosk::interpolateWorldTransforms(f.params);
    const Vosk::DrawData& d = f.ring[1].drawData;
    ASSERT_EQ(d.interpolatedWorldTransforms.size(), 2u);
    EXPECT_FLOAT_EQ(d.interpolatedWorldTransforms[0][3].x, 0.75f);
    EXPECT_FLOAT_EQ(d.prevWorldTransforms[0][3].x, 0.25f);
    EXPECT_EQ(d.interpolatedWorldTransforms[1], d.worldTransforms[1]) << "id 0 is shown as drawn";
    EXPECT_EQ(d.prevWorldTransforms[1], d.worldTransforms[1]);
    // The inverse transpose has to follow the blended matrix, not the raw one, so that normals
    // agree with the positions shown.
    EXPECT_EQ(d.invTWorldTransforms[0], Vosk::inverseTranspose(d.interpolatedWorldTransforms[0]));

    // A previous index beyond the previous workload's transforms is shown as drawn.
    f.ring.frames[1].workloadRecords[1].worldTransforms[0].previousIndex = 1000;
    // d refers to the workload's live draw data, so the check below sees the result of this second
    // run.
    Vosk::interpolateWorldTransforms(f.params);
    EXPECT_EQ(d.interpolatedWorldTransforms[0], d.worldTransforms[0]);
}

// View-projection transforms ---------------------------------------------------------------------------

Matrix4 projectionMatrix() { return fromGlm(glm::perspective(1.0f, 4.0f / 3.0f, 1.0f, 100.0f)); }

// One perspective projection whose draw covers `drawRight` quarter pixels of a 1280-wide scissor.
void aspectScene(Vosk::Workload& w, std::uint8_t aspect, std::int32_t drawRight, float viewX = 0) {
    WorkloadBuilder b(w);
    Modes m;
    m.aspect = aspect;
    const std::uint32_t g = b.group(GroupIdAutomatic, m);
    const std::uint32_t c = b.camera(translation(viewX, 0, -5), projectionMatrix(), g);
    Vosk::RSPViewport& vp = w.drawData.rspViewports[c];
    // Scale and translate of 160 by 120 describe a viewport 320 by 240 pixels in size. In quarter
    // pixels that is 1280 by 960, the same area as the scissor, so a drawRight of 1280 fills the
    // width and 640 fills half.
    vp.scale[0] = 160;
    vp.scale[1] = 120;
    vp.translate[0] = 160;
    vp.translate[1] = 120;
    // The pair has to exist before the projection, and the projection before the draw, because
    // each is added to the latest one of its parent.
    b.pair().scissorUnion = Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960);
    b.projection(Vosk::ProjectionPerspective, c);
    b.draw(0, 0).rect = Vosk::FixedPointRect::fromCorners(0, 0, drawRight, 960);
}

TEST(ViewProjections, AspectModesDecideTheNarrowing) {
    struct Row {
        const char* label;
        std::uint8_t aspect;
        std::int32_t drawRight;
        bool narrowed;
    };
    // Each fixed mode gets the draw width for which automatic would decide the opposite: half
    // width for always, full width for never. A result that followed the width instead of the mode
    // would fail.
    const Row rows[] = {
        {"always narrowed", 2, 640, true},
        {"never narrowed", 1, 1280, false},
        {"automatic, full width", 0, 1280, true},
        {"automatic, part of the width", 0, 640, false},
    };
    for (const Row& row : rows) {
        Ring ring;
        aspectScene(ring[0], row.aspect, row.drawRight);
        ring.build(0, 0);
        Vosk::InterpolationParams params;
        params.workloads = ring.view();
        params.current = &ring.frames[0];
        // There is no previous frame here, so the horizontal scale alone has to make the pass
        // necessary.
        params.horizontalScale = 2.0f;
        EXPECT_TRUE(Vosk::viewProjectionsNeeded(params));
        Vosk::interpolateViewProjections(params);
        const Vosk::DrawData& d = ring[0].drawData;
        // Narrowing divides the projection's x scale by the horizontal scale, a factor of 0.5 for
        // a scale of 2.
        const float expected = projectionMatrix()[0].x * (row.narrowed ? 0.5f : 1.0f);
        // The scene's single camera sits at index 1, behind an entry the workload already holds.
        // With nothing to blend, the current and the previous projection come out equal.
        EXPECT_FLOAT_EQ(d.interpolatedProjTransforms[1][0].x, expected) << row.label;
        EXPECT_FLOAT_EQ(d.prevProjTransforms[1][0].x, expected) << row.label;
        EXPECT_EQ(d.interpolatedViewProjTransforms[1],
                  Vosk::multiply(d.interpolatedViewTransforms[1], d.interpolatedProjTransforms[1]))
            << row.label;
    }
}

TEST(ViewProjections, MatchedCamerasBlendAndTheOverrideReplacesTheGroupsCamera) {
    Ring ring;
    aspectScene(ring[2], 1, 1280, 0);
    aspectScene(ring[0], 1, 1280, 0);
    aspectScene(ring[1], 1, 1280, 4);
    ring.build(1, 2);
    ring.match(0, 0);
    ring.match(1, 1);
    Vosk::InterpolationParams params;
    params.workloads = ring.view();
    params.current = &ring.frames[1];
    params.previous = &ring.frames[0];
    params.curFrameWeight = 0.5f;
    params.prevFrameWeight = 0.25f;
    // Checked first, because an unmatched camera would not be blended. The view's x goes from 0 to
    // 4, so weight 0.5 gives 2 and weight 0.25 gives 1.
    ASSERT_EQ(ring.record(1, 1).viewProjTransforms[1].matched, 1);
    Vosk::interpolateViewProjections(params);
    const Vosk::DrawData& d = ring[1].drawData;
    EXPECT_NEAR(d.interpolatedViewTransforms[1][3].x, 2.0f, 1e-5f);
    EXPECT_NEAR(d.prevViewTransforms[1][3].x, 1.0f, 1e-5f);

    Vosk::CameraOverride o;
    o.active = true;
    // Group 0 is the one aspectScene creates first and gives to its camera.
    o.groupIndex = 0;
    o.view = translation(0, 7, 0);
    o.projection = projectionMatrix();
    Vosk::setCameraOverride(ring[1], o);
    // Dropping the previous frame and setting the scale to 1 removes the other reasons for the
    // pass, so the two answers below depend on the override alone: needed while it is active, not
    // needed once it is switched off.
    params.previous = nullptr;
    params.horizontalScale = 1.0f;
    EXPECT_TRUE(Vosk::viewProjectionsNeeded(params));
    Vosk::interpolateViewProjections(params);
    EXPECT_EQ(d.interpolatedViewTransforms[1], o.view);
    o.active = false;
    Vosk::setCameraOverride(ring[1], o);
    EXPECT_FALSE(Vosk::viewProjectionsNeeded(params));
}

} // namespace
