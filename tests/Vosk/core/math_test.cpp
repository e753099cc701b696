// Matrix maths, transform decomposition and fixed-point rectangles, checked against GLM
// (an independent implementation) and against values worked out by hand.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "vosk/core/decomposed_transform.h"
#include "vosk/core/fixed_point_rect.h"
#include "vosk/core/math.h"

using namespace Vosk;

namespace {

// GLM keeps column-vector matrices column by column; the same sixteen floats read row by row
// are the row-vector form the renderer uses.
Matrix4 fromGlm(const glm::mat4& g) {
    Matrix4 m;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // g[r] is a column in GLM and m[r] is a row here, so copying index for index is
            // already the transpose. A translation in GLM's column 3 arrives in row 3.
            m[r][c] = g[r][c];
        }
    }
    return m;
}

// b is the expected matrix and sets the scale. Elements up to 1 in size are compared with the
// plain tolerance, larger ones in proportion: an expected 300 allows an error of 3e-3 by default.
void expectNear(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            float scale = std::max(1.0f, std::fabs(b[r][c]));
            EXPECT_NEAR(a[r][c], b[r][c], tolerance * scale) << "element [" << r << "][" << c << "]";
        }
    }
}

// Other tests pick these by index, so the order matters: 2 is the combined transform, 3 the
// sheared one, 4 the mirrored one. Add new samples at the end.
std::vector<glm::mat4> sampleTransforms() {
    std::vector<glm::mat4> out;
    glm::mat4 id(1.0f);
    out.push_back(glm::translate(id, glm::vec3(3, -4, 12)));
    out.push_back(glm::rotate(id, 0.7f, glm::normalize(glm::vec3(1, 2, 3))));
    out.push_back(
        glm::scale(glm::rotate(glm::translate(id, glm::vec3(-1, 5, 2)), 2.1f, glm::vec3(0, 1, 0)), glm::vec3(2, 0.5f, 3)));
    glm::mat4 skewed = glm::rotate(id, -1.2f, glm::normalize(glm::vec3(-1, 0.3f, 0.2f)));
    // This gives the second axis an extra x part, so the axes are no longer perpendicular and
    // decomposition has to find a skew.
    skewed[1][0] += 0.4f; // shear
    skewed[3] = glm::vec4(7, 8, 9, 1);
    out.push_back(skewed);
    out.push_back(glm::scale(glm::rotate(id, 3.0f, glm::vec3(0, 0, 1)), glm::vec3(-1, 1, 1))); // mirrored
    // The 3x3 trace is 1 + 2cos(3.1), about -1. A quaternion cannot be taken from the trace alone
    // there, so this sample reaches the other way of extracting it.
    out.push_back(glm::rotate(id, 3.1f, glm::vec3(1, 0, 0)));                                  // trace below 0
    return out;
}

} // namespace

TEST(MatrixMaths, ProductInverseAndDeterminantMatchGlm) {
    auto samples = sampleTransforms();
    // The projection is added to a local copy only. It brings in a matrix whose last column is not
    // 0, 0, 0, 1, which none of the shared samples has.
    samples.push_back(glm::perspective(0.9f, 4.0f / 3.0f, 0.5f, 300.0f));
    for (const auto& ga : samples) {
        for (const auto& gb : samples) {
            // Row vectors: (p x A) x B, the transposed order of GLM's column-vector product.
            expectNear(multiply(fromGlm(ga), fromGlm(gb)), fromGlm(gb * ga));
        }
        // The inverse gets twice the default tolerance, since dividing by the determinant
        // magnifies rounding errors.
        expectNear(inverse(fromGlm(ga)), fromGlm(glm::inverse(ga)), 2e-5f);
        EXPECT_NEAR(determinant(fromGlm(ga)), glm::determinant(ga), 1e-4f);
        glm::vec4 p(1.5f, -2.0f, 0.25f, 1.0f);
        glm::vec4 expected = ga * p;
        float4 got = transform({p.x, p.y, p.z, p.w}, fromGlm(ga));
        EXPECT_NEAR(got.x, expected.x, 1e-4f);
        // w matters for the projection sample: it becomes -z, here -0.25, while the affine samples
        // keep it at 1.
        EXPECT_NEAR(got.w, expected.w, 1e-4f);
    }
}

TEST(MatrixMaths, SimpleConstructorsAndPredicates) {
    EXPECT_TRUE(isIdentity(identityMatrix()));
    Matrix4 t = translationMatrix({1, 2, 3, 0});
    EXPECT_EQ(t[3], (float4{1, 2, 3, 1}));
    EXPECT_TRUE(isAffine(t));
    EXPECT_FALSE(isIdentity(t));
    Matrix3 ry = rotationMatrixY(0.5f);
    // The signs fix the turning direction. For the same angle glm::rotate about Y, passed through
    // fromGlm, has -sin at [0].z, so these constructors give the transpose of that form. Swapping
    // one for the other would reverse the rotation.
    EXPECT_FLOAT_EQ(ry[0].z, std::sin(0.5f));
    EXPECT_FLOAT_EQ(ry[2].x, -std::sin(0.5f));
    Matrix3 rx = rotationMatrixX(0.5f);
    EXPECT_FLOAT_EQ(rx[1].z, -std::sin(0.5f));
    EXPECT_FLOAT_EQ(trace3x3(rx), 1.0f + 2.0f * std::cos(0.5f));
    // Row 1 is (0, 3, 0) before and (0, 1, 0) after, because each row is divided by its own
    // length.
    Matrix3 n = normalizeRows3x3(upper3x3(fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4)))));
    EXPECT_FLOAT_EQ(n[1].y, 1.0f);
    // The matrices differ only in the translation, and 1 + 2 + 3 = 6. A sum of squares would give
    // 14.
    EXPECT_FLOAT_EQ(matrixDifference(identityMatrix(), t), 6.0f);

    struct Case {
        const char* label;
        float m33;
        bool viewProjection;
    } cases[] = {{"pure perspective", 0.0f, false},
                 {"affine", 1.0f, false},
                 {"almost one", 1.0000005f, false},
                 {"translated view", -2.0f, true},
                 {"tiny", 5e-7f, false}};
    // Only m[3].w changes between cases. Values close to 0 or 1 mean a plain projection or an
    // affine matrix, with a tolerance wide enough for 5e-7; a value clear of both, such as -2,
    // marks a view multiplied in.
    for (const auto& c : cases) {
        Matrix4 m = identityMatrix();
        m[3].w = c.m33;
        EXPECT_EQ(isViewProjection(m), c.viewProjection) << c.label;
    }
}

TEST(MatrixMaths, ProjectionQueriesRecoverPerspectiveParameters) {
    Matrix4 p = fromGlm(glm::perspective(0.8f, 1.5f, 2.0f, 500.0f));
    EXPECT_NEAR(projectionNearPlane(p), 2.0f, 1e-4f);
    // p[2].z is -502/498, about -1.008, and the far plane depends on its small distance from -1.
    // Rounding is magnified there, so the bound is much wider than for the near plane.
    EXPECT_NEAR(projectionFarPlane(p), 500.0f, 0.05f);
    EXPECT_NEAR(projectionFieldOfView(p), 0.8f, 1e-5f);
    Matrix4 bad = identityMatrix();
    bad[3].z = -1.0f;
    bad[3].w = 0.0f;
    bad[2].z = 2.0f;
    bad[2].w = 0.0f;
    EXPECT_FLOAT_EQ(projectionNearPlane(bad), 1e-5f); // negative quotient: the bound
}

TEST(MatrixMaths, SplitViewProjectionRecoversViewAndPerspective) {
    Matrix4 view = fromGlm(glm::lookAt(glm::vec3(10, 4, -3), glm::vec3(0, 1, 2), glm::vec3(0, 1, 0)));
    Matrix4 persp = identityMatrix();
    persp[0].x = 1.3f;
    persp[1].y = 1.7f;
    persp[2] = {0, 0, -1.01f, -1.0f};
    persp[3] = {0, 0, -20.0f, 0.0f};
    Matrix4 m = multiply(view, persp);
    // The split needs this to hold. Here m[3].w is the negated z translation of the view, about
    // 10.97, well away from 0 and 1.
    ASSERT_TRUE(isViewProjection(m));
    Matrix4 v, p;
    splitViewProjection(m, v, p);
    expectNear(v, view, 1e-4f);
    expectNear(p, persp, 1e-4f);

    // A pure perspective splits into the identity and itself.
    splitViewProjection(persp, v, p);
    expectNear(v, identityMatrix());
    expectNear(p, persp);

    // A zero column makes the split meaningless: identity and the input.
    Matrix4 zero = {};
    splitViewProjection(zero, v, p);
    // Identity times the input is still the input, so the product of the two results stays right
    // even in this fallback.
    EXPECT_TRUE(isIdentity(v));
    EXPECT_EQ(p, zero);
}

TEST(MatrixMaths, InterpolationAndRandomAndBarycentrics) {
    Matrix4 a = fromGlm(glm::perspective(0.8f, 1.5f, 2.0f, 500.0f));
    Matrix4 b = fromGlm(sampleTransforms()[2]);
    // With every switch off the result is compared exactly, so b must come back without any
    // arithmetic on it.
    EXPECT_EQ(interpolateTransform(a, b, false, false, false, 0.3f), b);
    Matrix4 half = lerpMatrix(a, b, 0.5f);
    EXPECT_FLOAT_EQ(half[1][1], (a[1][1] + b[1][1]) * 0.5f);
    Matrix4 blended = interpolateTransform(a, b, true, true, true, 0.25f);
    EXPECT_FLOAT_EQ(blended[3].x, a[3].x + (b[3].x - a[3].x) * 0.25f);
    EXPECT_FLOAT_EQ(blended[2].w, a[2].w + (b[2].w - a[2].w) * 0.25f);
    // The first switch alone leaves row 0 and [3].w as they are in b, so the w of the translation
    // row does not belong to the translation.
    Matrix4 translateOnly = interpolateTransform(a, b, true, false, false, 0.25f);
    EXPECT_EQ(translateOnly[0], b[0]);
    EXPECT_EQ(translateOnly[3].w, b[3].w);

    std::uint32_t state = 0;
    float r = randomFloat(state);
    EXPECT_EQ(state, 1013904223u);
    // The new state divided by 2^32 would be about 0.236, so the returned value is not just the
    // scaled state.
    EXPECT_NEAR(r, 0.43340f, 1e-5f);
    for (int i = 0; i < 1000; i++) {
        float v = randomFloat(state);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }

    float2 pa{1, 1}, pb{5, 2}, pc{2, 6};
    struct Case {
        float2 p;
        // u is the weight along pa to pb and v the weight along pa to pc. (3, 1.5) is pa plus half
        // of (4, 1), so u is 0.5 and v is 0. NAN marks a point without hand-made weights, which is
        // checked only by rebuilding it.
        float u, v;
    } cases[] = {{pa, 0, 0}, {pb, 1, 0}, {pc, 0, 1}, {{3.0f, 1.5f}, 0.5f, 0.0f}, {{2.5f, 3.0f}, NAN, NAN}};
    for (const auto& c : cases) {
        float4 w = intersectLines2D(c.p, pa, pb, pc);
        // Independent check: rebuild p from the weights.
        EXPECT_NEAR(pa.x + w.x * (pb.x - pa.x) + w.y * (pc.x - pa.x), c.p.x, 1e-5f);
        EXPECT_NEAR(pa.y + w.x * (pb.y - pa.y) + w.y * (pc.y - pa.y), c.p.y, 1e-5f);
        if (!std::isnan(c.u)) {
            EXPECT_NEAR(w.x, c.u, 1e-5f);
            EXPECT_NEAR(w.y, c.v, 1e-5f);
        }
    }
    // The three corners lie on one line, so the area to divide by is 0. The function reports this
    // through a non-finite result, which the caller has to test for.
    EXPECT_FALSE(std::isfinite(intersectLines2D({0, 0}, {0, 0}, {1, 1}, {2, 2}).x));
}

TEST(MatrixDecomposition, MatchesGlmOnAffineAndPerspectiveMatrices) {
    auto samples = sampleTransforms();
    glm::mat4 withPerspective = samples[2];
    // Entries in the w column give the decomposition a perspective part to extract; the shared
    // samples have none.
    withPerspective[0][3] = 0.01f;
    withPerspective[2][3] = -0.02f;
    samples.push_back(withPerspective);
    for (std::size_t n = 0; n < samples.size(); n++) {
        SCOPED_TRACE(n);
        glm::vec3 gScale, gTranslation, gSkew;
        glm::quat gRotation;
        glm::vec4 gPerspective;
        ASSERT_TRUE(glm::decompose(samples[n], gScale, gRotation, gTranslation, gSkew, gPerspective));
        float4 rotation, perspective;
        float3 scale, skew, translation;
        bool flipped;
        ASSERT_TRUE(decomposeMatrix(fromGlm(samples[n]), rotation, scale, skew, translation, perspective, flipped));
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(scale[i], gScale[i], 1e-5f);
            EXPECT_NEAR(skew[i], gSkew[i], 1e-5f);
            EXPECT_NEAR(translation[i], gTranslation[i], 1e-5f);
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(perspective[i], gPerspective[i], 1e-5f);
        }
        // The signs are compared directly although q and -q are the same rotation, so both
        // implementations must also pick the same one of the two.
        EXPECT_NEAR(rotation.x, gRotation.x, 1e-5f);
        EXPECT_NEAR(rotation.y, gRotation.y, 1e-5f);
        EXPECT_NEAR(rotation.z, gRotation.z, 1e-5f);
        EXPECT_NEAR(rotation.w, gRotation.w, 1e-5f);
    }
}

TEST(MatrixDecomposition, DegenerateAndMirroredMatrices) {
    float4 rotation, perspective;
    float3 scale, skew, translation;
    bool flipped = false;
    Matrix4 tiny = identityMatrix();
    // The matrix would have to be divided by m[3].w, and 1e-8 is too close to 0 for that. The flat
    // matrix below fails for another reason: its determinant is 0, so one axis has no direction.
    tiny[3].w = 1e-8f;
    EXPECT_FALSE(decomposeMatrix(tiny, rotation, scale, skew, translation, perspective, flipped));
    Matrix4 flat = identityMatrix();
    flat[2].z = 0.0f;
    EXPECT_FALSE(decomposeMatrix(flat, rotation, scale, skew, translation, perspective, flipped));

    Matrix4 mirror = identityMatrix();
    mirror[0].x = -1.0f;
    ASSERT_TRUE(decomposeMatrix(mirror, rotation, scale, skew, translation, perspective, flipped));
    // A rotation cannot mirror, so all three scales are negated instead. diag(-1, 1, 1) is -1
    // times diag(1, -1, -1), and the latter is a half turn about x, the quaternion (1, 0, 0, 0) in
    // x, y, z, w order.
    EXPECT_TRUE(flipped);
    EXPECT_EQ(scale.x, -1.0f);
    EXPECT_EQ(scale.y, -1.0f);
    EXPECT_EQ(scale.z, -1.0f);
    EXPECT_EQ(rotation, (float4{1, 0, 0, 0}));
}

TEST(TransformDecomposition, ComposeInvertsDecomposeForRigidTransforms) {
    auto samples = sampleTransforms();
    // The mirrored sample 4 is left out, and the sheared sample 3 is checked separately below.
    for (std::size_t n : {0u, 1u, 2u, 5u}) {
        Matrix4 m = fromGlm(samples[n]);
        DecomposedTransform d(m);
        ASSERT_TRUE(d.valid);
        expectNear(composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective), m, 1e-5f);
    }
    Matrix4 sheared = fromGlm(samples[3]);
    DecomposedTransform d(sheared);
    expectNear(composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective), sheared, 1e-5f);
}

TEST(TransformDecomposition, InterpolationBlendsEachPart) {
    glm::mat4 id(1.0f);
    // GLM applies the translation inside the rotated axes, so the stored translation is the
    // rotated (1, 2, 3). That is why the checks compare with p.translation and not with those
    // numbers.
    DecomposedTransform p(fromGlm(glm::translate(glm::rotate(id, 0.2f, glm::vec3(0, 1, 0)), glm::vec3(1, 2, 3))));
    DecomposedTransform c(
        fromGlm(glm::scale(glm::translate(glm::rotate(id, 1.4f, glm::vec3(0, 1, 0)), glm::vec3(5, 2, -3)), glm::vec3(2, 2, 2))));
    auto all = [&](float t, bool spherical) {
        // The five switches choose the parts to blend, the second one being the rotation. The last
        // argument chooses spherical or linear blending of the rotation.
        return DecomposedTransform::interpolate(p, c, t, true, true, true, true, true, spherical);
    };
    DecomposedTransform at0 = all(0.0f, true);
    EXPECT_NEAR(at0.translation.x, p.translation.x, 1e-6f);
    EXPECT_NEAR(at0.scale.y, p.scale.y, 1e-6f);
    EXPECT_NEAR(at0.rotation.y, p.rotation.y, 1e-4f);
    DecomposedTransform at1 = all(1.0f, true);
    EXPECT_NEAR(at1.translation.z, c.translation.z, 1e-6f);
    EXPECT_NEAR(std::fabs(at1.rotation.y), std::fabs(c.rotation.y), 2e-4f);
    EXPECT_EQ(at1.valid, 1);
    EXPECT_EQ(at1.flipped, 0);

    // Spherical: equal to GLM's slerp of the two rotations (equal angle steps).
    glm::quat qp(p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z);
    // glm::quat takes w first, while the float4 rotation is stored as x, y, z, w.
    glm::quat qc(c.rotation.w, c.rotation.x, c.rotation.y, c.rotation.z);
    for (float t : {0.3f, 0.5f, 0.8f}) {
        glm::quat expected = glm::slerp(qp, qc, t);
        DecomposedTransform mid = all(t, true);
        // q and -q describe the same rotation, so the result is brought to the sign of the
        // expected one before its components are compared.
        const float sign =
            glm::dot(expected, glm::quat(mid.rotation.w, mid.rotation.x, mid.rotation.y, mid.rotation.z)) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * mid.rotation.y, expected.y, 1e-6f) << t;
        EXPECT_NEAR(sign * mid.rotation.w, expected.w, 1e-6f) << t;
    }
    DecomposedTransform linear = all(0.3f, false);
    float len = std::sqrt(linear.rotation.x * linear.rotation.x + linear.rotation.y * linear.rotation.y +
                          linear.rotation.z * linear.rotation.z + linear.rotation.w * linear.rotation.w);
    // The quaternions are 0.6 rad apart, so a plain linear blend at 0.3 would have a length of
    // about 0.963. The result must therefore be normalised.
    EXPECT_NEAR(len, 1.0f, 1e-5f);

    // Equal rotations (sin of the angle is 0) give that rotation back.
    DecomposedTransform same = DecomposedTransform::interpolate(p, p, 0.6f, false, true, false, false, false, true);
    EXPECT_NEAR(same.rotation.y, p.rotation.y, 1e-5f);
    EXPECT_NEAR(same.rotation.w, p.rotation.w, 1e-5f);

    // A negative dot product blends towards the negated current quaternion.
    DecomposedTransform negated = c;
    negated.rotation = -c.rotation;
    DecomposedTransform shortArc = DecomposedTransform::interpolate(p, negated, 0.5f, false, true, false, false, false, false);
    DecomposedTransform direct = DecomposedTransform::interpolate(p, c, 0.5f, false, true, false, false, false, false);
    // Both blends meet halfway, at y = sin(0.4), about 0.389. Without the sign change the negated
    // input would give about -0.921, a quite different rotation.
    EXPECT_NEAR(shortArc.rotation.y, direct.rotation.y, 1e-6f);

    // Every switch off: the current parts, flipped cleared, valid set.
    DecomposedTransform flippedCurrent = c;
    flippedCurrent.flipped = 1;
    DecomposedTransform none =
        DecomposedTransform::interpolate(p, flippedCurrent, 0.5f, false, false, false, false, false, false);
    EXPECT_EQ(none.translation, c.translation);
    EXPECT_EQ(none.rotation, c.rotation);
    EXPECT_EQ(none.scale, c.scale);
    EXPECT_EQ(none.flipped, 0);
    EXPECT_EQ(none.valid, 1);
}

TEST(FixedPointRects, NullEmptyMergeAndIntersection) {
    FixedPointRect r;
    EXPECT_TRUE(r.isNull());
    EXPECT_TRUE(r.isEmpty());
    EXPECT_FALSE(r.contains(0, 0));
    // Merging into a null rectangle takes over the other one, and merging a null one in changes
    // nothing. A union can therefore start from a default rectangle.
    r.merge(FixedPointRect::fromCorners(4, 4, 8, 8));
    EXPECT_EQ(r, FixedPointRect::fromCorners(4, 4, 8, 8));
    r.merge(FixedPointRect());
    EXPECT_EQ(r, FixedPointRect::fromCorners(4, 4, 8, 8));
    FixedPointRect thin = FixedPointRect::fromCorners(0, 0, 0, 10);
    // Zero width makes a rectangle empty but not null. Null needs corners in reversed order, as in
    // the disjoint result below.
    EXPECT_FALSE(thin.isNull());
    EXPECT_TRUE(thin.isEmpty());
    FixedPointRect disjoint = FixedPointRect::fromCorners(0, 0, 8, 8).intersection(FixedPointRect::fromCorners(16, 16, 24, 24));
    // The intersection takes the larger upper-left corner, 16, and the smaller lower-right one, 8,
    // and leaves them reversed. Callers must test isNull() before using the corners.
    EXPECT_EQ(disjoint, FixedPointRect::fromCorners(16, 16, 8, 8));
    EXPECT_TRUE(disjoint.isNull());
    EXPECT_TRUE(FixedPointRect().intersection(r).isNull());
    // The lower-right corner counts as inside.
    EXPECT_TRUE(r.contains(8, 8));
    EXPECT_FALSE(r.contains(9, 8));
    EXPECT_TRUE(FixedPointRect::fromCorners(0, 0, 100, 100).fullyContains(r));
    EXPECT_FALSE(r.fullyContains(FixedPointRect::fromCorners(0, 0, 100, 100)));
    r.reset();
    EXPECT_TRUE(r.isNull());
}

TEST(FixedPointRects, EdgesRoundToWholePixels) {
    struct Case {
        const char* label;
        std::int32_t value;
        bool ceil;
        std::int32_t pixels;
    } cases[] = {{"floor keeps sign", -1, false, -1}, {"ceil of 5", 5, true, 2},    {"floor of 5", 5, false, 1},
                 {"ceil of exact", 8, true, 2},       {"ceil of -5", -5, true, -1}, {"ceil of max", INT32_MAX, true, 536870912}};
    // Coordinates are quarter pixels: 5 is 1.25 pixels, so floor gives 1 and ceil 2, while -5
    // rounds up to -1. For INT32_MAX, adding 3 before the division would overflow 32 bits, so the
    // ceiling has to be formed another way.
    for (const auto& c : cases) {
        FixedPointRect r = FixedPointRect::fromCorners(c.value, c.value, c.value, c.value);
        EXPECT_EQ(r.left(c.ceil), c.pixels) << c.label;
        EXPECT_EQ(r.right(c.ceil), c.pixels) << c.label;
    }
    FixedPointRect r = FixedPointRect::fromCorners(1, 0, 5, 4);
    // The flags choose the rounding of the first and second edge. Left is floor(1/4) = 0 and right
    // is ceil(5/4) = 2, so the width is 2 pixels.
    EXPECT_EQ(r.width(false, true), 2);
    EXPECT_EQ(r.height(false, false), 1);
    EXPECT_EQ(FixedPointRect::fromCorners(1, 1, 7, 7).scaled(2.0f, 2.0f), FixedPointRect::fromCorners(0, 0, 16, 16));
    // Edges round outward to whole pixels both before and after scaling. The right edge 10 is 2.5
    // pixels, becomes 3, scales to 4.5 and becomes 5, stored as 20. The left edge -6 goes from
    // -1.5 to -2 to -3 pixels, stored as -12.
    EXPECT_EQ(FixedPointRect::fromCorners(-6, 4, 10, 9).scaled(1.5f, 1.0f), FixedPointRect::fromCorners(-12, 4, 20, 12));
}
