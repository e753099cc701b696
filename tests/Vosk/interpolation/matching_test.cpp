// Matching of two game frames over workloads built in test code: projection groups, the
// group-id join, group pairing (equal scores, non-finite matrices), cameras, world transforms
// found through draw calls (mirrored objects), the blend flags, vertex and texture-coordinate
// velocities, and indices from game data that do not fit their arrays.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "interpolation_fixture.h"

namespace {

using namespace interpolation_test;
using Vosk::GroupIdAutomatic;
using Vosk::Matrix4;
using Vosk::ProjectionOrthographic;
using Vosk::ProjectionPerspective;

// Projection groups ---------------------------------------------------------------------------------

TEST(ProjectionGroups, GroupByFramebufferDescriptionAndMatricesWithinTolerance) {
    // A secondColor of 0 leaves the second projection in the first pair, and secondDepth and
    // secondUsesDepth are then not read. The field groups is the expected number of perspective
    // groups.
    struct Row {
        const char* label;
        float viewOffset;          // added to one element of the second projection's view
        std::uint32_t secondColor; // colour address of the second projection's pair (0: same pair)
        std::uint32_t secondDepth;
        bool firstUsesDepth, secondUsesDepth;
        std::size_t groups;
    };
    const Row rows[] = {
        {"same pair, same matrices", 0, 0, 0, false, false, 1},
        {"view differs by exactly 0.000001", 0.000001f, 0, 0, false, false, 1},
        {"view differs by 0.000002", 0.000002f, 0, 0, false, false, 2},
        {"same matrices, other colour image", 0, 0x300000, 0x200000, false, false, 2},
        {"same colour image, depth addresses differ, one pair without depth", 0, 0x100000, 0x280000, true, false, 1},
        {"same colour image, depth addresses differ, both use depth", 0, 0x100000, 0x280000, true, true, 2},
        {"same colour image and depth", 0, 0x100000, 0x200000, true, true, 1},
    };
    // The two offset rows lie on either side of the tolerance: the smaller step keeps one group,
    // the doubled step splits it. The other rows keep the matrices equal, so only the framebuffer
    // addresses and depth use can split the group.
    for (const Row& row : rows) {
        Ring ring;
        WorkloadBuilder b(ring[0]);
        const std::uint32_t g = b.group(GroupIdAutomatic);
        Matrix4 view = translation(1, 2, 3);
        const std::uint32_t c1 = b.camera(view, perspective(), g);
        // The first camera has been added by now, so the offset reaches only the second one.
        view[3].x += row.viewOffset;
        const std::uint32_t c2 = b.camera(view, perspective(), g);
        // The first pair shows its depth use through depthRead and the second through depthWrite.
        // The row where both use depth expects a split, so each of the two flags has to count as
        // use by itself.
        b.pair().depthRead = row.firstUsesDepth ? 1 : 0;
        b.projection(ProjectionPerspective, c1);
        if (row.secondColor != 0) {
            b.pair(row.secondColor, row.secondDepth).depthWrite = row.secondUsesDepth ? 1 : 0;
        }
        b.projection(ProjectionPerspective, c2);
        // The orthographic projection must land in its own list, even though it shares camera c1
        // with a perspective one, and the rectangle projection must add to neither list.
        b.projection(ProjectionOrthographic, c1);
        b.projection(Vosk::ProjectionRectangle, 0);
        ring.build(0, 0);
        EXPECT_EQ(ring.frames[0].perspectiveGroups.size(), row.groups) << row.label;
        EXPECT_EQ(ring.frames[0].orthographicGroups.size(), 1u) << row.label;
        EXPECT_EQ(ring.frames[0].workloadRecords.size(), 4u) << row.label;
    }
}

// The override is stored on slot 1, and the same frame object is built three times: with no slots,
// with slot 0 and with slot 1. Only the last build may see the override, so the answer has to
// follow the slot list of the latest build.
TEST(ProjectionGroups, CameraOverrideIsSeenOnlyOnTheFramesSlots) {
    Ring ring;
    WorkloadBuilder first(ring[0]);
    WorkloadBuilder second(ring[1]);
    Vosk::CameraOverride o;
    o.active = true;
    Vosk::setCameraOverride(ring[1], o);
    ring.frames[0].build(ring.view(), nullptr, 0);
    EXPECT_FALSE(ring.frames[0].hasCameraOverride(ring.view())) << "empty slot list";
    ring.build(0, 0);
    EXPECT_FALSE(ring.frames[0].hasCameraOverride(ring.view()));
    ring.build(0, 1);
    EXPECT_TRUE(ring.frames[0].hasCameraOverride(ring.view()));
    // Only the low eight bits are compared, so the test says nothing about what the higher flag
    // bits hold.
    EXPECT_EQ(ring[1].screenState.flags & 0xFF, 1u);
}

// Group-id join ---------------------------------------------------------------------------------------

// Slot with `count` world transforms of group id 7 (ordering 0), then one of id 0 and one automatic.
void idScene(Vosk::Workload& w, int count, float x = 0, const Modes& modes = {}) {
    WorkloadBuilder b(w);
    const std::uint32_t g7 = b.group(7, modes);
    const std::uint32_t g0 = b.group(0);
    const std::uint32_t ga = b.group(GroupIdAutomatic);
    for (int i = 0; i < count; i++) {
        b.world(translation(x + static_cast<float>(i), 0, 0), g7);
        b.vertex(0, 0, 0);
    }
    // These two follow the id 7 transforms, so their world indices are count and count + 1, which
    // is 3 and 4 for the scene with three transforms.
    b.world(translation(9, 0, 0), g0);
    b.world(translation(8, 0, 0), ga);
}

// The join needs a group index on both slots, and matching is what fills it. Slot 1 is therefore
// matched against slot 0 first, which makes it usable as the previous side when frame 0 is taken
// on to slot 2.
TEST(GroupIdJoin, ThreeCurrentAgainstTwoPreviousPairInIndexOrder) {
    Ring ring;
    idScene(ring[0], 2);
    idScene(ring[1], 2);
    idScene(ring[2], 3);
    ring.build(0, 0);
    ring.match(1, 1); // fills slot 1's group index
    ring.match(0, 2);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 2);
    ASSERT_EQ(r.worldTransforms.size(), 5u);
    EXPECT_EQ(r.worldTransforms[0].matched, 1);
    EXPECT_EQ(r.worldTransforms[0].previousIndex, 0u);
    EXPECT_EQ(r.worldTransforms[1].matched, 1);
    EXPECT_EQ(r.worldTransforms[1].previousIndex, 1u);
    EXPECT_EQ(r.worldTransforms[2].matched, 0) << "the surplus transform keeps a default record";
    EXPECT_EQ(r.worldTransforms[3].matched, 0) << "id 0 never gets a partner";
    EXPECT_EQ(r.worldTransforms[4].matched, 0) << "the automatic id is not in the join";
    EXPECT_EQ(r.previousWorkloadIndex, 1u);
    // With three id 7 transforms at indices 0 to 2, the id 0 transform sits at index 3. It is kept
    // in this separate list and stays out of groupIndexMap.
    EXPECT_EQ(ring[2].zeroIdWorldIndices, std::vector<std::uint32_t>{3});
    ASSERT_EQ(ring[2].groupIndexMap.size(), 3u);
    // Entries are pairs of group id and world index, in ascending index order for one id, so the
    // third entry names transform 2. The size of 3 also shows that the automatic id was left out.
    EXPECT_EQ(ring[2].groupIndexMap[2], (std::pair<std::uint32_t, std::uint32_t>{7, 2}));
}

// Both scenes hold the same transform at the same place, so nothing but the absent index on the
// previous side can keep them apart.
TEST(GroupIdJoin, FirstMatchedFrameUsesNoPreviousRecords) {
    Ring ring;
    Modes m;
    m.position = 2;
    idScene(ring[0], 1, 0, m);
    idScene(ring[1], 1, 0, m);
    ring.build(0, 0);
    ring.match(1, 1);
    // The previous frame was never matched: slot 0 has no group index, so nothing pairs.
    EXPECT_EQ(ring.record(1, 1).worldTransforms[0].matched, 0);
    // Matching slot 1 fills the index of slot 1 only and leaves that of the previous slot as it
    // was.
    EXPECT_TRUE(ring[0].groupIndexMap.empty());
}

// Position mode 2 across three frames: (x of frames 0, 1, 2) -> blended at frame 1, at frame 2.
TEST(TransformState, AutomaticPositionBlendsShortOrSteadyStepsOnly) {
    // x0 to x3 are the positions of one object in four successive frames. The fields frame2 and
    // frame3 are the expected position flags after slots 2 and 3 have been matched.
    struct Row {
        const char* label;
        float x0, x1, x2, x3;
        int frame2, frame3;
    };
    // In the steady row the step of 1 has no earlier step to be compared with at slot 2 and is
    // refused; at slot 3 it repeats the step of 1 and is blended. In the last two rows a step of
    // 20 after a step of 1 is refused, but a step of 4.9 after the same step is accepted.
    const Row rows[] = {
        {"first matched frame, no motion", 0, 0, 0, 0, 1, 1},
        {"first matched frame, tiny step", 0, 0, 0.000004f, 0.000008f, 1, 1},
        {"first matched frame, steady motion starts blending next frame", 0, 0, 1, 2, 0, 1},
        {"reversal of a noticeable step", 0, 0, 1, 0, 0, 0},
        {"jump of twenty steps", 0, 0, 1, 21, 0, 0},
        {"step under five units is always blended", 0, 0, 1, 5.9f, 0, 1},
    };
    for (const Row& row : rows) {
        Ring ring;
        Modes m;
        m.position = 2;
        idScene(ring[0], 1, row.x0, m);
        idScene(ring[1], 1, row.x1, m);
        idScene(ring[2], 1, row.x2, m);
        idScene(ring[3], 1, row.x3, m);
        ring.build(0, 0);
        // This match pairs nothing, because slot 0 has no group index yet, but it fills the index
        // of slot 1. The match of slot 2 is therefore the first with a real partner, and slot 3 is
        // the first that has an earlier step to compare with.
        ring.match(1, 1);
        ring.match(0, 2);
        EXPECT_EQ(ring.record(0, 2).worldTransforms[0].interpolatePosition, row.frame2) << row.label;
        ring.match(1, 3);
        EXPECT_EQ(ring.record(1, 3).worldTransforms[0].interpolatePosition, row.frame3) << row.label;
        // The delta is recorded even in the rows where blending is refused, since the next frame
        // needs it as its earlier step. Exact equality works because both sides are the same float
        // subtraction.
        EXPECT_EQ(ring.record(1, 3).worldTransforms[0].translationDelta.x, row.x3 - row.x2) << row.label;
    }
}

// One object is used throughout, so the order of the calls matters: the later checks rely on the
// slot that the earlier decomposition left behind.
TEST(TransformState, ComponentModesAndDecompositionSlots) {
    Vosk::TransformInterpolation t;
    const Matrix4 a = translation(0, 0, 0), b = rotationZ(0.5f, 1, 2, 3);
    t.updateRotation(a, b, 1, 2, 2);
    EXPECT_EQ(t.interpolateRotation, 1);
    EXPECT_EQ(t.interpolateScale, 0) << "automatic scale needs automatic rotation";
    // Scale mode 2 is unchanged from the call above. Raising the rotation mode from 1 to 2 is what
    // turns scale blending on, while skew mode 1 now asks for skew directly.
    t.updateRotation(a, b, 2, 2, 1);
    EXPECT_EQ(t.interpolateScale, 1);
    EXPECT_EQ(t.interpolateSkew, 1);
    t.updatePerspective(2);
    EXPECT_EQ(t.interpolatePerspective, 0);
    // A call first moves to the other of the two slots and then writes there. Starting from slot
    // 0, the first call lands in slot 1 and the second in slot 0, so the result before the latest
    // one is still at hand.
    t.updateDecomposition(b, 1);
    EXPECT_EQ(t.currentSlot, 1);
    EXPECT_EQ(t.decomposed[1].valid, 1);
    t.updateDecomposition(b, 0);
    EXPECT_EQ(t.currentSlot, 0) << "decompose mode 0 still flips the slot";
    EXPECT_EQ(t.decomposed[0].valid, 0);
    EXPECT_EQ(t.decomposed[1].valid, 1) << "the older decomposition stays";
    EXPECT_EQ(t.decompose, 0);
}

// Vertex and texture-coordinate velocities ------------------------------------------------------------

struct VelocityCase {
    const char* label;
    std::uint32_t id;
    // These go into the group's modes as they are. The row with the automatic id and a small
    // motion expects position velocities although its vertex mode is 0, so for that id the size of
    // the motion decides.
    std::uint8_t vertexMode, texcoordMode;
    float dx;          // motion of every vertex
    float ds;          // step of the s coordinate
    float period;      // texture-coordinate wrap period (s and t)
    bool positions;    // position velocities written
    float velocityX;   // expected x velocity of vertex 0
    float velocityS;   // expected s velocity of vertex 0
    bool texcoordFlag; // texture-coordinate upload flagged
};

// Builds one triangle under an identity world transform. All motion is put into the vertices
// themselves, so it can show up only as vertex velocities and not as a change of the transform.
void velocityScene(Vosk::Workload& w, const VelocityCase& c, float dx, float ds) {
    WorkloadBuilder b(w);
    Modes m;
    m.vertex = c.vertexMode;
    m.texcoord = c.texcoordMode;
    m.ordering = c.id == GroupIdAutomatic ? 1 : 0;
    const std::uint32_t g = b.group(c.id, m);
    b.world(Vosk::identityMatrix(), g);
    // Only this vertex gets the s step; the other two keep their texture coordinates, which gives
    // zero steps to check beside a moving one.
    b.vertex(0 + dx, 0, 0, 0.5f + ds, 0.25f);
    // The triangle is 2 wide and 1 high. A motion of 1.5 is less than its width, while 2.5 is more
    // than even its diagonal of about 2.24, which is what separates the two rows with the
    // automatic id.
    b.vertex(2 + dx, 1, 0, 0.5f, 0.25f);
    b.vertex(0 + dx, 1, 0, 0.5f, 0.25f);
    w.frameParams = {c.period, c.period, 0, 0};
}

TEST(Velocities, VertexAndTexcoordModesWriteVelocitiesOfMatchedTransforms) {
    // A wrap period turns a step into the shortest equal one: 0.9 with period 1 becomes 0.9 - 1 =
    // -0.1. Period 8092 is far larger than the steps used here, so those rows keep the raw value.
    // The upload flag can be set while velocities stay zero, as in the row with unchanged
    // coordinates.
    const VelocityCase cases[] = {
        {"vertex mode 1, moved", 7, 1, 0, 0.5f, 0, 8092, true, 0.5f, 0, false},
        {"vertex mode 0, moved: nothing", 7, 0, 0, 0.5f, 0, 8092, false, 0, 0, false},
        {"texcoord mode 1, scrolled", 7, 0, 1, 0, 0.25f, 8092, false, 0, 0.25f, true},
        {"texcoord wrap: 0.9 with period 1 becomes -0.1", 7, 0, 1, 0, 0.9f, 1, false, 0, -0.1f, true},
        {"texcoord wrap period 0 gives the raw step", 7, 0, 1, 0, 0.9f, 0, false, 0, 0.9f, true},
        {"texcoord mode 2 on geometry that moved: flag only", 7, 1, 2, 0.5f, 0.25f, 8092, true, 0.5f, 0, true},
        {"unchanged texcoords: flag only", 7, 0, 1, 0, 0, 8092, false, 0, 0, true},
        {"automatic id, motion within the object's extent", GroupIdAutomatic, 0, 0, 1.5f, 0, 8092, true, 1.5f, 0, false},
        {"automatic id, motion beyond the object's extent is a cut", GroupIdAutomatic, 0, 0, 2.5f, 0, 8092, false, 0, 0, false},
    };
    for (const VelocityCase& c : cases) {
        Ring ring;
        velocityScene(ring[0], c, 0, 0);
        velocityScene(ring[1], c, c.dx, c.ds);
        Vosk::VelocityFlagsList velocities;
        Vosk::WorkloadInterpolation r;
        // The matcher is called directly for transform 0 against transform 0, with no frame to
        // prepare the record. Both arrays must therefore get their size here, because the call
        // writes to the record and marks the previous transform as used.
        r.worldTransforms.resize(1);
        r.usedWorldTransforms.assign(1, false);
        Vosk::VelocityFlags flags;
        Vosk::matchWorldTransform(ring[1], ring[0], r, nullptr, 0, 0, flags);
        EXPECT_EQ(flags.positions, c.positions) << c.label;
        EXPECT_EQ(flags.texcoords, c.texcoordFlag) << c.label;
        // Position velocities hold three floats per vertex and texture-coordinate velocities two,
        // so element 0 is the x or s value of vertex 0 in both arrays.
        EXPECT_FLOAT_EQ(ring[1].drawData.velFloats[0], c.velocityX) << c.label;
        EXPECT_NEAR(ring[1].drawData.tcVelFloats[0], c.velocityS, 1e-6f) << c.label;
        // The row with period 0 is the one at risk: dividing the zero steps of vertices 1 and 2 by
        // that period would give 0 / 0, which is NaN.
        for (float v : ring[1].drawData.tcVelFloats) {
            EXPECT_FALSE(std::isnan(v)) << c.label;
        }
        // The pairing holds in all rows, also where the motion counts as a cut or the modes write
        // nothing. Only the velocities are dropped there.
        EXPECT_EQ(r.worldTransforms[0].matched, 1) << c.label;
        EXPECT_TRUE(r.usedWorldTransforms[0]) << c.label;
    }
}

// Both modes are 1 and the current frame has moved by 1 in x and in s, so velocities would be due
// if the counts agreed. Only the count of 4 against 3 stops them.
TEST(Velocities, DifferentVertexCountsWriteNothing) {
    Ring ring;
    const VelocityCase c{"", 7, 1, 1, 0, 0, 8092, false, 0, 0, false};
    velocityScene(ring[0], c, 0, 0);
    velocityScene(ring[1], c, 1, 1);
    // A fourth vertex in the current frame.
    Vosk::DrawData& d = ring[1].drawData;
    // One vertex takes three position floats, two texture-coordinate floats and one world index.
    // All three arrays are extended together so that they still describe the same number of
    // vertices.
    d.posFloats.insert(d.posFloats.end(), {5, 5, 5});
    d.tcFloats.insert(d.tcFloats.end(), {1, 1});
    d.worldIndices.push_back(0);
    Vosk::WorkloadInterpolation r;
    r.worldTransforms.resize(1);
    r.usedWorldTransforms.assign(1, false);
    Vosk::VelocityFlags flags;
    Vosk::matchWorldTransform(ring[1], ring[0], r, nullptr, 0, 0, flags);
    EXPECT_FALSE(flags.positions);
    EXPECT_FALSE(flags.texcoords);
}

// Group pairing ------------------------------------------------------------------------------------------

// One perspective projection per (colour address, view x) with an automatic camera.
void cameraScene(Vosk::Workload& w, std::initializer_list<std::pair<std::uint32_t, float>> projections) {
    WorkloadBuilder b(w);
    const std::uint32_t g = b.group(GroupIdAutomatic);
    for (const auto& [color, x] : projections) {
        Matrix4 view = translation(x, 0, 0);
        // A NaN x is only a marker from the caller. The NaN goes into the second row of the matrix
        // while the translation stays finite, so a check of the translation alone would not notice
        // it.
        if (std::isnan(x)) {
            view = translation(0, 0, 0);
            view[1].y = std::numeric_limits<float>::quiet_NaN();
        }
        // The first camera added gets index 1, which is why the tests read viewProjTransforms from
        // element 1 on.
        const std::uint32_t c = b.camera(view, perspective(), g);
        // Within one scene the callers pass different colour addresses, so each projection ends up
        // in a group of its own and pairing has real choices to make.
        b.pair(color);
        b.projection(ProjectionPerspective, c);
    }
}

// Both previous cameras stand at x 1, exactly where the current one does, so their scores are
// equal. Neither previous colour address equals the current one either, which leaves only the list
// order to settle the tie.
TEST(GroupPairing, EqualScoresTakeThePreviousGroupListedFirst) {
    Ring ring;
    cameraScene(ring[1], {{0x100000, 1}, {0x180000, 1}});
    cameraScene(ring[0], {{0x200000, 1}});
    ring.build(1, 1);
    ring.match(0, 0);
    const Vosk::TransformInterpolation& camera = ring.record(0, 0).viewProjTransforms[1];
    EXPECT_EQ(camera.matched, 1);
    EXPECT_EQ(camera.previousIndex, 1u) << "the first previous group's camera";
}

// The current cameras at x 1 and x 2 are both 0.5 away from the previous camera at 1.5. The first
// current group takes it, and the second must then accept the camera at x 5, at distance 3,
// because a previous group can be used only once.
TEST(GroupPairing, BestScoreWinsAndEachGroupPairsOnce) {
    Ring ring;
    cameraScene(ring[1], {{0x100000, 5}, {0x180000, 1.5f}});
    cameraScene(ring[0], {{0x200000, 1}, {0x280000, 2}});
    ring.build(1, 1);
    ring.match(0, 0);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    EXPECT_EQ(r.viewProjTransforms[1].previousIndex, 2u) << "x 1 pairs with x 1.5 (score 0.5)";
    EXPECT_EQ(r.viewProjTransforms[2].previousIndex, 1u) << "x 2 takes what is left";
}

// Ordered comparisons with NaN are false, so a plain search for the smallest score could not rank
// such a matrix. The two frames list their groups in opposite order, so pairing by position would
// fail this test.
TEST(GroupPairing, NonFiniteMatricesPairOnlyWithNonFiniteOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Ring ring;
    cameraScene(ring[1], {{0x100000, nan}, {0x180000, 1}});
    cameraScene(ring[0], {{0x200000, 1}, {0x280000, nan}});
    ring.build(1, 1);
    ring.match(0, 0);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    EXPECT_EQ(r.viewProjTransforms[1].matched, 1);
    EXPECT_EQ(r.viewProjTransforms[1].previousIndex, 2u) << "finite with finite";
    EXPECT_EQ(r.viewProjTransforms[2].matched, 1);
    EXPECT_EQ(r.viewProjTransforms[2].previousIndex, 1u) << "NaN with NaN";
}

TEST(GroupPairing, FramesWithMoreSlotsMatchOnlyTheirFirstSlotPairs) {
    Ring ring;
    idScene(ring[0], 1);
    idScene(ring[1], 1);
    idScene(ring[2], 1);
    const std::uint32_t previousSlots[] = {0};
    const std::uint32_t currentSlots[] = {1, 2};
    // Slots are paired by their place in the two lists, so slot 1 meets slot 0 and slot 2 has no
    // counterpart. The frames are built by hand because each needs its own slot list.
    ring.frames[1].build(ring.view(), previousSlots, 1);
    ring.frames[0].build(ring.view(), currentSlots, 2);
    ring.frames[0].matchWorkloads(ring.view(), ring.frames[1], ring.velocities, ring.tilesChanged, ring.lookAtsChanged);
    EXPECT_EQ(ring.record(0, 1).valid, 1);
    EXPECT_EQ(ring.record(0, 2).valid, 0);
}

// Cameras ---------------------------------------------------------------------------------------------------

TEST(Cameras, GroupIdsDecideWhetherTheCameraIsMatched) {
    // The last three fields are the state expected on the camera's record. The position mode stays
    // at its default in the groups, so the 1 expected in the automatic row cannot come from the
    // group.
    struct Row {
        const char* label;
        std::uint32_t currentId, previousId;
        int matched;
        int position; // blend flag after the match
        int decompose;
    };
    const Row rows[] = {
        {"id 0 is never matched", 0, 0, 0, 0, 1},
        {"automatic id always is, every part in mode 1, no decomposition", GroupIdAutomatic, 5, 1, 1, 0},
        {"equal game ids match with the group's modes", 5, 5, 1, 0, 1},
        {"different game ids do not", 5, 6, 0, 0, 1},
    };
    for (const Row& row : rows) {
        Ring ring;
        // Slot 0 is the current frame and slot 1 the previous one, as frame 0 is matched against
        // frame 1 below. The automatic row pairs with a previous camera of id 5, so the ids need
        // not agree when the current one is automatic.
        for (int slot = 0; slot < 2; slot++) {
            WorkloadBuilder b(ring[slot]);
            Modes m;
            m.decompose = 1;
            const std::uint32_t g = b.group(slot == 0 ? row.currentId : row.previousId, m);
            b.pair();
            b.projection(ProjectionPerspective, b.camera(translation(static_cast<float>(slot), 0, 0), perspective(), g));
        }
        ring.build(1, 1);
        ring.match(0, 0);
        const Vosk::TransformInterpolation& t = ring.record(0, 0).viewProjTransforms[1];
        EXPECT_EQ(t.matched, row.matched) << row.label;
        EXPECT_EQ(t.interpolatePosition, row.position) << row.label;
        EXPECT_EQ(t.decompose, row.decompose) << row.label;
        if (row.matched) {
            EXPECT_EQ(t.previousIndex, 1u) << row.label;
        }
    }
}

// All cameras of a slot share one view and one pair, so they form a single group whose members are
// tried in order. The first has id 0 and finds nobody, the second is automatic and pairs, and the
// third has id 0 again but receives the second one's result.
TEST(Cameras, SecondMemberTriesAgainWhenTheFirstFindsNoPartnerAndLaterMembersTakeItsRecord) {
    Ring ring;
    for (int slot = 0; slot < 2; slot++) {
        WorkloadBuilder b(ring[slot]);
        const std::uint32_t never = b.group(0);
        const std::uint32_t automatic = b.group(GroupIdAutomatic);
        const Matrix4 view = translation(static_cast<float>(slot), 0, 0);
        const std::uint32_t c1 = b.camera(view, perspective(), never);
        const std::uint32_t c2 = b.camera(view, perspective(), automatic);
        const std::uint32_t c3 = b.camera(view, perspective(), never);
        b.pair();
        b.projection(ProjectionPerspective, c1);
        b.projection(ProjectionPerspective, c2);
        if (slot == 0) {
            b.projection(ProjectionPerspective, c3); // beyond the previous group's size
        }
    }
    ring.build(1, 1);
    ring.match(0, 0);
    ASSERT_EQ(ring.frames[0].perspectiveGroups.size(), 1u);
    ASSERT_EQ(ring.frames[0].perspectiveGroups[0].size(), 3u);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    EXPECT_EQ(r.viewProjTransforms[1].matched, 0);
    // The second camera has index 2 in both frames. The third is beyond the previous group's two
    // members, so its previousIndex of 2 can only come from the copied record.
    EXPECT_EQ(r.viewProjTransforms[2].matched, 1);
    EXPECT_EQ(r.viewProjTransforms[2].previousIndex, 2u);
    EXPECT_EQ(r.viewProjTransforms[3].matched, 1) << "copied from the member that found a partner";
    EXPECT_EQ(r.viewProjTransforms[3].previousIndex, 2u);
}

// World transforms through draw calls ---------------------------------------------------------------------

// A camera group and one draw call per world transform (automatic id unless given).
void objectScene(Vosk::Workload& w, std::initializer_list<Matrix4> worlds, std::uint32_t id = GroupIdAutomatic,
                 std::uint8_t ordering = 0) {
    WorkloadBuilder b(w);
    const std::uint32_t cameraGroup = b.group(GroupIdAutomatic);
    Modes m;
    m.ordering = ordering;
    m.tile = 1;
    const std::uint32_t g = b.group(id, m);
    const std::uint32_t c = b.camera(Vosk::identityMatrix(), perspective(), cameraGroup);
    b.pair();
    b.projection(ProjectionPerspective, c);
    for (const Matrix4& world : worlds) {
        // Each transform gets a single vertex and a draw call whose world index range is just that
        // transform. Draw call k therefore stands for transform k, which tests rely on when they
        // change one draw call.
        const std::uint32_t i = b.world(world, g);
        b.vertex(0, 0, 0);
        b.draw(i, i);
    }
}

// The two objects are listed in opposite order in the two frames. Pairing draw calls by position
// would join objects about 5 units apart, whereas the nearest partners are only 0.1 away.
TEST(WorldTransforms, DrawCallsProposePartnersAndTheNearestWins) {
    Ring ring;
    objectScene(ring[1], {translation(0, 0, -10), translation(5, 0, -10)});
    objectScene(ring[0], {translation(5.1f, 0, -10), translation(0.1f, 0, -10)});
    ring.build(1, 1);
    ring.match(0, 0);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    EXPECT_EQ(r.worldTransforms[0].matched, 1);
    EXPECT_EQ(r.worldTransforms[0].previousIndex, 1u);
    EXPECT_EQ(r.worldTransforms[1].matched, 1);
    EXPECT_EQ(r.worldTransforms[1].previousIndex, 0u);
}

// A draw call whose interpolation a material preset turned off is drawn as the game drew it: its
// world transform loses its partner and the transform's vertices keep no position or texture-
// coordinate velocity (a vertex-animated object would still move between frames); the draw call
// beside it keeps both.
TEST(WorldTransforms, DrawCallsWithInterpolationOffAreHeldStill) {
    // The step moves the vertices and their s coordinate but not the world transforms, so the
    // motion can reach the result only as velocities. Ordering 1 makes id 7 pair through draw
    // calls and not through the join.
    auto scene = [](Vosk::Workload& w, float step) {
        WorkloadBuilder b(w);
        const std::uint32_t cameraGroup = b.group(GroupIdAutomatic);
        Modes m;
        m.vertex = 1;
        m.texcoord = 1;
        m.ordering = 1;
        const std::uint32_t g = b.group(7, m);
        const std::uint32_t c = b.camera(Vosk::identityMatrix(), perspective(), cameraGroup);
        b.pair();
        b.projection(ProjectionPerspective, c);
        // The draw call with interpolation off comes first. It owns transform 0 with vertices 0
        // and 1, and the enabled one owns transform 1 with vertices 2 and 3.
        for (std::uint8_t enabled : {0, 1}) {
            const std::uint32_t i = b.world(translation(5.0f * enabled, 0, -10), g);
            b.vertex(step, 0, 0, step, 0);
            b.vertex(1 + step, 0, 0, step, 0);
            b.draw(i, i).interpolationEnabled = enabled;
        }
    };
    Ring ring;
    scene(ring[1], 0);
    scene(ring[0], 0.5f);
    ring.build(1, 1);
    // The current frame is built by hand as well, because matchPrevious is called directly below
    // and works on two frames that already exist.
    ring.build(0, 0);
    bool uploaded = false;
    ring.frames[0].matchPrevious(ring.view(), {}, ring.frames[1], nullptr, uploaded, ring.tilesChanged, ring.lookAtsChanged);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    ASSERT_EQ(r.worldTransforms.size(), 2u);
    EXPECT_EQ(r.worldTransforms[0].matched, 0);
    EXPECT_EQ(r.worldTransforms[1].matched, 1);
    const Vosk::DrawData& d = ring[0].drawData;
    ASSERT_EQ(d.velFloats.size(), 12u);
    ASSERT_EQ(d.tcVelFloats.size(), 8u);
    for (std::size_t v = 0; v < 4; v++) {
        // Positions and s coordinates move by the same 0.5, so one expected value serves both
        // arrays. Only the two vertices of the enabled draw call may carry it.
        const float expected = v < 2 ? 0.0f : 0.5f;
        EXPECT_EQ(d.velFloats[3 * v], expected) << "vertex " << v;
        EXPECT_EQ(d.tcVelFloats[2 * v], expected) << "vertex " << v;
    }
}

TEST(WorldTransforms, MirroredObjectsNeverPairWithUnmirroredOnes) {
    struct Row {
        const char* label;
        Matrix4 previous, current;
        int matched;
    };
    // What counts is the sign of the determinant, not the mirrored axis. The last row flips y in
    // one frame and x in the other; both determinants are negative and the two differ by a half
    // turn about z, so they may pair.
    const Row rows[] = {
        {"both unmirrored", translation(0, 0, -10), translation(0, 0, -10), 1},
        {"current mirrored", translation(0, 0, -10), scaled(translation(0, 0, -10), -1, 1, 1), 0},
        {"both mirrored", scaled(translation(0, 0, -10), 1, -1, 1), scaled(translation(0, 0, -10), -1, 1, 1), 1},
    };
    for (const Row& row : rows) {
        Ring ring;
        objectScene(ring[1], {row.previous});
        objectScene(ring[0], {row.current});
        ring.build(1, 1);
        ring.match(0, 0);
        EXPECT_EQ(ring.record(0, 0).worldTransforms[0].matched, row.matched) << row.label;
    }
}

// The object does not move, so only the id and the ordering can decide. The join cannot step in
// for the game id ordered by id, because the previous slot is built but never matched and so has
// no group index.
TEST(WorldTransforms, OnlyAutomaticOrDrawCallOrderedIdsPairHere) {
    struct Row {
        const char* label;
        std::uint32_t id;
        std::uint8_t ordering;
        int matched;
    };
    const Row rows[] = {
        {"automatic id", GroupIdAutomatic, 0, 1},
        {"game id ordered through draw calls", 9, 1, 1},
        {"game id ordered by id (left to the join)", 9, 0, 0},
        {"id 0", 0, 1, 0},
    };
    for (const Row& row : rows) {
        Ring ring;
        objectScene(ring[1], {translation(0, 0, -10)}, row.id, row.ordering);
        objectScene(ring[0], {translation(0, 0, -10)}, row.id, row.ordering);
        ring.build(1, 1);
        ring.match(0, 0);
        EXPECT_EQ(ring.record(0, 0).worldTransforms[0].matched, row.matched) << row.label;
    }
}

TEST(WorldTransforms, ComparisonMeasuresMotionAgainstThePreviousStep) {
    Vosk::TransformInterpolation carried;
    carried.translationDelta = {1, 0, 0, 0};
    const Matrix4 vp = Vosk::identityMatrix();
    // The previous x of 1 plus the carried step of 1 predicts 2, which is where the current
    // transform is, so the distance is 0. The screen distance does not use the prediction and
    // still measures the plain move from 1 to 2.
    const Vosk::TransformComparison t = Vosk::compareTransforms(translation(2, 0, 0), vp, translation(1, 0, 0), vp, &carried);
    EXPECT_EQ(t.valid, 1);
    EXPECT_FLOAT_EQ(t.translationDistance, 0.0f) << "moved on by the previous step";
    EXPECT_FLOAT_EQ(t.scaleDifference, 0.0f);
    EXPECT_NEAR(t.rotationDifference, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(t.screenDistance, 1.0f);
    // Scale is compared by logarithm: doubling one axis gives ln 2, about 0.693. No carried record
    // is passed here, so a null pointer has to be accepted.
    const Vosk::TransformComparison s = Vosk::compareTransforms(scaled(vp, 2, 1, 1), vp, vp, vp, nullptr);
    EXPECT_NEAR(s.scaleDifference, std::log(2.0f), 1e-6f);
    const Vosk::TransformComparison m = Vosk::compareTransforms(scaled(vp, -1, 1, 1), vp, vp, vp, nullptr);
    EXPECT_EQ(m.valid, 0);
    // An invalid comparison reports the largest finite float as its distance, so it cannot beat a
    // usable candidate when the smallest distance is sought.
    EXPECT_EQ(m.translationDistance, 3.4028235e38f);
}

// The second draw call runs from world index 1 to 0 and so covers no transform. The third has the
// range of the first and differs only in its triangle count, which isolates that input of the
// hash.
TEST(WorldTransforms, SignaturesHashStateAndGroupIds) {
    Ring ring;
    WorkloadBuilder b(ring[0]);
    const std::uint32_t g = b.group(GroupIdAutomatic);
    b.world(Vosk::identityMatrix(), g);
    b.pair();
    b.projection(ProjectionPerspective, 0);
    b.draw(0, 0);
    b.draw(1, 0); // empty range
    b.draw(0, 0, 2);
    std::vector<Vosk::DrawCallSignature> sigs;
    Vosk::collectDrawCallSignatures(3, ring[0], ring[0].currentPair().lastProjection(), sigs);
    ASSERT_EQ(sigs.size(), 3u);
    // The 3 passed to the collector comes back in the low bits. Bit 30 is set for the draw call
    // that covers the transform with the automatic id and stays clear for the empty range, which
    // has a 1 at bit 10 instead.
    EXPECT_EQ(sigs[0].info, (1u << 30) | 3u);
    EXPECT_EQ(sigs[1].info, (1u << 10) | 3u) << "an empty range has no flags";
    EXPECT_NE(sigs[0].hash, sigs[1].hash);
    EXPECT_NE(sigs[0].hash, sigs[2].hash) << "triangle count is part of the signature";
}

// Look-at vectors ---------------------------------------------------------------------------------------------

void lookAtScene(Vosk::Workload& w, float x, std::uint32_t geometryMode, std::uint16_t lookAtIndex = 4) {
    WorkloadBuilder b(w);
    const std::uint32_t g = b.group(GroupIdAutomatic);
    b.lookAt(x, 1);
    b.lookAt(x + 1, 1);
    b.pair();
    b.projection(ProjectionPerspective, b.camera(Vosk::identityMatrix(), perspective(), g));
    b.world(Vosk::identityMatrix(), g);
    b.vertex(0, 0, 0, 0, 0, lookAtIndex);
    // The look-at entry is reached in steps: faceIndexStart selects this face index, the face
    // index selects vertex 0, and that vertex carries lookAtIndex.
    w.drawData.faceIndices.push_back(0);
    Vosk::DrawCall& d = b.draw(0, 0);
    d.faceIndexStart = 0;
    d.geometryMode = geometryMode;
}

TEST(LookAts, PairedOnlyForLitDrawsWithTextureGeneration) {
    struct Row {
        const char* label;
        std::uint32_t geometryMode;
        std::uint16_t lookAtIndex;
        bool changed;
    };
    // The second row drops bit 18 and keeps a usable index. The third keeps both mode bits but has
    // an index far beyond the two entries of the scene, so it must be skipped without a read.
    const Row rows[] = {
        {"lighting and texture generation", (1u << 17) | (1u << 18), 4, true},
        {"lighting only", 1u << 17, 4, false},
        {"look-at index beyond the look-at array", (1u << 17) | (1u << 18), 40, false},
    };
    for (const Row& row : rows) {
        Ring ring;
        lookAtScene(ring[1], 0.25f, row.geometryMode, row.lookAtIndex);
        lookAtScene(ring[0], 0.5f, row.geometryMode, row.lookAtIndex);
        ring.build(1, 1);
        ring.match(0, 0);
        EXPECT_EQ(ring.lookAtsChanged, row.changed) << row.label;
        // The default index of 4 used by the scene leads to entry 1. That entry moves from 1.25 to
        // 1.5, which gives the delta of 0.25 checked below.
        const Vosk::LookAtInterpolation& l = ring.record(0, 0).lookAts[1];
        EXPECT_EQ(l.matched, row.changed ? 1 : 0) << row.label;
        if (row.changed) {
            EXPECT_FLOAT_EQ(l.xDelta.x, 0.25f) << row.label;
            EXPECT_FLOAT_EQ(l.xDelta.w, 0.0f) << row.label;
        }
    }
}

// Matching is called with a ready list of index pairs, so the geometry mode of 0 plays no part.
// Pair 0-0 is taken first, 0-1 and 1-0 each name an entry already spent, and 1-1 is what remains.
// A wrong partner would show as a delta of -0.75 or 1.25 instead of 0.25.
TEST(LookAts, FirstPairInAscendingOrderWins) {
    Ring ring;
    lookAtScene(ring[1], 0.25f, 0);
    lookAtScene(ring[0], 0.5f, 0);
    Vosk::WorkloadInterpolation r;
    r.lookAts.resize(2);
    r.usedLookAts.assign(2, false);
    bool changed = false;
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    Vosk::matchLookAts(ring[0], ring[1], r, pairs, changed);
    EXPECT_TRUE(changed);
    EXPECT_FLOAT_EQ(r.lookAts[0].xDelta.x, 0.25f) << "0 pairs with 0";
    EXPECT_FLOAT_EQ(r.lookAts[1].xDelta.x, 0.25f) << "1 pairs with 1 (0 is used)";
}

// Indices from game data ---------------------------------------------------------------------------------------

TEST(GameDataIndices, IndicesOutsideTheirArraysLeaveDefaultRecords) {
    Ring ring;
    objectScene(ring[1], {translation(0, 0, -10)});
    objectScene(ring[0], {translation(0, 0, -10)});
    // Both frames get the same bad values, so their draw calls still resemble each other. The
    // world index range stays valid, and transform 0 must therefore still find its partner.
    for (int slot = 0; slot < 2; slot++) {
        Vosk::DrawCall& d = ring[slot].currentPair().lastProjection().drawCalls[0];
        d.firstTile = 1000; // tile indices beyond the tile arrays
        d.tileCount = 3;
        d.geometryMode = (1u << 17) | (1u << 18);
        d.faceIndexStart = 500; // beyond the face indices
    }
    // A world transform whose group index lies beyond the group array reads as id 0.
    ring[0].drawData.worldGroupIndices.push_back(99);
    // Group index, matrix and first vertex are parallel arrays with one entry per transform, so
    // all three grow together. The new transform has index 1, the one expected in the id 0 list at
    // the end.
    ring[0].drawData.worldTransforms.push_back(Vosk::identityMatrix());
    ring[0].drawData.worldFirstVertices.push_back(77); // beyond the vertices
    ring.build(1, 1);
    ring.match(0, 0);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    EXPECT_EQ(r.worldTransforms[0].matched, 1);
    EXPECT_EQ(r.worldTransforms[1].matched, 0);
    EXPECT_FALSE(ring.tilesChanged);
    EXPECT_FALSE(ring.lookAtsChanged);
    EXPECT_EQ(ring[0].zeroIdWorldIndices, std::vector<std::uint32_t>{1});
}

TEST(GameDataIndices, GroupMembersInOtherSlotsProposeNothingBeyondTheFirstSlot) {
    Ring ring;
    // Slot 0 holds few transforms; slot 2, in the same group, many and far beyond slot 0's arrays.
    objectScene(ring[0], {translation(0, 0, -10)});
    objectScene(ring[1], {translation(0, 0, -10)});
    objectScene(ring[2], {translation(0, 0, -10), translation(1, 0, -10), translation(2, 0, -10)});
    objectScene(ring[3], {translation(0, 0, -10), translation(1, 0, -10), translation(2, 0, -10)});
    // The third draw call of the larger slots is widened to cover transforms 0 to 2. If its range
    // were applied to slot 0, indices 1 and 2 would lie outside a record that holds a single
    // transform.
    for (int slot : {2, 3}) {
        Vosk::DrawCall& d = ring[slot].currentPair().lastProjection().drawCalls[2];
        d.minWorldIndex = 0;
        d.maxWorldIndex = 2;
    }
    // Slots 0 and 1 come first in their lists and are paired with each other, as are 2 and 3.
    // Equal cameras and framebuffers put both slots of a frame into one group, so the group has
    // members from different slots.
    const std::uint32_t previousSlots[] = {1, 3};
    const std::uint32_t currentSlots[] = {0, 2};
    ring.frames[1].build(ring.view(), previousSlots, 2);
    ring.frames[0].build(ring.view(), currentSlots, 2);
    ASSERT_EQ(ring.frames[0].perspectiveGroups.size(), 1u);
    ASSERT_EQ(ring.frames[0].perspectiveGroups[0].size(), 2u);
    ring.frames[0].matchWorkloads(ring.view(), ring.frames[1], ring.velocities, ring.tilesChanged, ring.lookAtsChanged);
    const Vosk::WorkloadInterpolation& r = ring.record(0, 0);
    ASSERT_EQ(r.worldTransforms.size(), 1u);
    EXPECT_EQ(r.worldTransforms[0].matched, 1);
    // The list of used previous transforms follows the size of slot 1, which holds one transform.
    // It must not have grown because of the members in slots 2 and 3.
    EXPECT_EQ(r.usedWorldTransforms.size(), 1u);
}

} // namespace
