// Matching and per-frame interpolation allocate nothing once warm: frames of the same shape
// are matched in turn, as the workload ring alternates its two interpolation frames.
#include <gtest/gtest.h>

#include "counting_new.h"
#include "interpolation_fixture.h"
#include "vosk/interpolation/frame_data.h"

namespace {

using namespace interpolation_test;

// Only the values depend on step, never the counts: each call yields 3 groups, 2 pairs, 40
// transforms with 3 vertices apiece, 40 tiles and 2 look-at vectors. Slots filled with different
// steps therefore need the same record storage.
void frame(Vosk::Workload& w, float step) {
    WorkloadBuilder b(w);
    Modes m;
    m.decompose = 1;
    m.position = 2;
    m.rotation = 2;
    m.vertex = 1;
    m.texcoord = 1;
    m.tile = 1;
    const std::uint32_t g = b.group(Vosk::GroupIdAutomatic, m);
    const std::uint32_t ids = b.group(5, m);
    const std::uint32_t camera = b.camera(translation(step, 0, -5), Vosk::identityMatrix(), b.group(Vosk::GroupIdAutomatic));
    for (int pair = 0; pair < 2; pair++) {
        b.pair(0x100000 + 0x80000 * static_cast<std::uint32_t>(pair));
        b.projection(Vosk::ProjectionPerspective, camera);
        b.projection(Vosk::ProjectionOrthographic, camera);
    }
    for (int k = 0; k < 40; k++) {
        // Every fourth transform, ten of the 40, uses the group with id 5; the other thirty use
        // the automatic group.
        b.world(rotationZ(0.1f * static_cast<float>(k) + step * 0.02f, static_cast<float>(k), step, -9), k % 4 == 0 ? ids : g);
        for (int v = 0; v < 3; v++) {
            b.vertex(static_cast<float>(v) + step * 0.01f, 1, 0, step, 0, 4);
        }
        Vosk::RDPTile t;
        t.masks = 32;
        t.uls = 2 * step;
        Vosk::DrawCall& call = b.draw(k, k, 1, static_cast<std::uint32_t>(k % 7));
        call.firstTile = b.tile(t);
        call.tileCount = 1;
        call.geometryMode = (1u << 17) | (1u << 18);
    }
    w.drawData.faceIndices.assign(40, 0);
    b.lookAt(step, 0);
    b.lookAt(step, 1);
}

TEST(InterpolationAllocations, SteadyFramesAllocateNothing) {
    Ring ring;
    for (int slot = 0; slot < 4; slot++) {
        frame(ring[slot], static_cast<float>(slot));
    }
    std::uint64_t before = 0;
    for (int round = 0; round < 12; round++) {
        // Rounds 0 to 7 are the warm-up, in which each slot is matched twice. Counting covers
        // rounds 8 to 11, one more pass over the four slots.
        if (round == 8) {
            before = counting_new::allocations.load();
        }
        // Frame 0 takes slots 0 and 2, frame 1 takes slots 1 and 3, so each match compares
        // neighbouring steps.
        const int current = round % 2;
        ring.match(current, static_cast<std::uint32_t>(round % 4));
        Vosk::InterpolationParams params;
        params.workloads = ring.view();
        params.current = &ring.frames[current];
        params.previous = &ring.frames[1 - current];
        for (float weight : {0.5f, 1.0f}) {
            params.curFrameWeight = weight;
            Vosk::interpolateTiles(params);
            Vosk::interpolateLookAts(params);
            Vosk::interpolateWorldTransforms(params);
            Vosk::interpolateViewProjections(params);
        }
    }
    EXPECT_EQ(counting_new::allocations.load() - before, 0u);
    // A count of zero proves nothing if no work was done, so these check that matching did find
    // moving tiles, look-at vectors and velocities.
    EXPECT_TRUE(ring.tilesChanged);
    EXPECT_TRUE(ring.lookAtsChanged);
    EXPECT_FALSE(ring.velocities.empty());
}

} // namespace
