// Frame interpolation on lavapipe with the validation layer on: the uploads of interpolated
// tiles, look-at vectors, world transforms, view-projection transforms and vertex velocities
// read back as computed, and the world-vertex pass at weights 0, 0.5 and 1 against a CPU model.
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "gpu_test_support.h"
#include "interpolation_fixture.h"
#include "vosk/interpolation/frame_data.h"

namespace {

using namespace interpolation_test;
using Vosk::BufferUploadWorker;
using Vosk::DrawBuffers;
using Vosk::GroupIdAutomatic;
using Vosk::Matrix4;

// A frame with a camera group, two world transforms of id 7 (position, rotation and vertex
// motion blended, matched by id), one tile and one look-at vector; vertices with normals.
void fillFrame(Vosk::Workload& w, float step) {
    WorkloadBuilder b(w);
    Modes m;
    m.decompose = 1;
    m.position = 1;
    m.rotation = 1;
    m.scale = 1;
    m.vertex = 1;
    // Both world transforms share this group. With vertex set to 1, the matching also derives
    // velocities from the vertex positions.
    const std::uint32_t g = b.group(7, m);
    const std::uint32_t camera = b.camera(translation(step, 0, -5), perspective(), b.group(GroupIdAutomatic));
    b.pair();
    b.projection(Vosk::ProjectionPerspective, camera);
    b.world(rotationZ(0.3f * step, step, 1, 0), g);
    // Between steps 0 and 1 the first vertex moves 0.5 in x and the third moves 1 in z; the others
    // stay where they are within their transform.
    b.vertex(0 + step * 0.5f, 0, 0);
    b.vertex(1, 0, 0);
    b.vertex(0, 1, step);
    b.world(scaled(rotationZ(-0.2f * step, 0, 2 * step, 1), 1, 2, 1), g);
    b.vertex(1, 1, 1);
    b.vertex(-1, 0.5f, 2);
    b.draw(0, 1);
    Vosk::DrawData& d = w.drawData;
    // The builder adds no normals, so the bytes for the five vertices are written here, four
    // signed bytes each. The third normal is all zero, to reach the branch that cannot normalize.
    // A vertex added above needs a row here too.
    const std::int8_t normals[5][4] = {{0, 0, 127, 0}, {127, 0, 0, 0}, {0, 0, 0, 0}, {0, -127, 0, 0}, {90, 90, 0, 0}};
    d.normColBytes.resize(5 * 4);
    std::memcpy(d.normColBytes.data(), normals, sizeof normals);
    Vosk::RDPTile t;
    t.uls = 4 * step;
    b.tile(t);
    b.lookAt(step, 1 - step);
}

// Holds one set of draw buffers per workload slot beside the CPU-side ring, so a test can
// interpolate on the CPU, upload, and read the GPU copy back for comparison.
class InterpolationGpu : public vosk_gpu_test::GpuTest {
protected:
    void SetUp() override {
        // The base class goes first, because the worker and the uploader below are made from what
        // it sets up.
        vosk_gpu_test::GpuTest::SetUp();
        for (auto& d : drawBuffers) {
            d = std::make_unique<DrawBuffers>();
        }
        for (int i = 0; i < 4; i++) {
            // These plain pointers only mirror the owning ones, since the code under test takes a
            // span of pointers. Replacing an entry of drawBuffers later would leave its pointer
            // dangling.
            bufferPointers[i] = drawBuffers[i].get();
        }
        worker = makeWorker();
        velocityUploader = std::make_unique<BufferUploadWorker>(device());
    }

    // Matches slot 1 (step 1) against slot 0 (step 0), with slot 2 as the frame before.
    void matchFrames() {
        fillFrame(ring[2], 0);
        fillFrame(ring[0], 0);
        fillFrame(ring[1], 1);
        ring.build(1, 2);
        ring.match(0, 0);
        // Frame 1 held slot 2 only so that frame 0 had something to match; now it is rebuilt from
        // slot 1. matchPrevious is called directly, as Ring::match passes neither draw buffers nor
        // an uploader, and the velocities have to reach the GPU.
        ring.build(1, 1);
        ring.frames[1].matchPrevious(ring.view(), buffers(), ring.frames[0], velocityUploader.get(), velocitiesUploaded,
                                     tilesChanged, lookAtsChanged);
    }

    std::span<DrawBuffers* const> buffers() { return std::span<DrawBuffers* const>(bufferPointers.data(), 4); }

    // T has to be trivially copyable with the same layout as the buffer's elements, because the
    // bytes read back are copied straight into it.
    template <class T>
    std::vector<T> readSlot(std::uint32_t slot, std::uint32_t drawSlot, std::size_t count) {
        Vosk::BufferPair& pair = drawBuffers[slot]->slots[drawSlot];
        EXPECT_FALSE(pair.isEmpty());
        const std::vector<std::uint8_t> bytes = readGpu(worker.get(), pair.gpuBuffer.get(), count * sizeof(T));
        std::vector<T> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    Ring ring;
    std::array<std::unique_ptr<DrawBuffers>, 4> drawBuffers;
    std::array<DrawBuffers*, 4> bufferPointers{};
    Vosk::GpuWorkerPointer worker;
    std::unique_ptr<BufferUploadWorker> velocityUploader;
    bool velocitiesUploaded = false, tilesChanged = false, lookAtsChanged = false;
};

TEST_F(InterpolationGpu, InterpolatedArraysAndVelocitiesReadBackAsComputed) {
    matchFrames();
    ASSERT_TRUE(velocitiesUploaded);
    Vosk::WorkloadInterpolation& r = ring.frames[1].workloadRecords[1];
    ASSERT_EQ(r.worldTransforms[0].matched, 1);
    // Tile and look-at records as a scroll and a moving light would leave them.
    r.tiles[0].matched = 1;
    // Halfway between 0 and 4 the tile's uls is 2. The look-at vector is 1 in slot 1, and with a
    // delta of 1 it becomes 1 - 1 * 0.5 = 0.5.
    r.tiles[0].previous = {0, 0, 0, 0};
    r.tiles[0].current = {4, 0, 0, 0};
    r.lookAts[0].matched = 1;
    r.lookAts[0].xDelta = {1, 0, 0, 0};

    // Each kind of data gets its own interpolator, and so its own uploader; all of them are passed
    // to one uploadAll further down.
    Vosk::FrameDataInterpolator tiles, lookAts, worlds, viewProjections;
    for (Vosk::FrameDataInterpolator* f : {&tiles, &lookAts, &worlds, &viewProjections}) {
        f->create(device());
    }
    Vosk::InterpolationParams params;
    params.workloads = ring.view();
    params.drawBuffers = buffers();
    params.current = &ring.frames[1];
    params.previous = &ring.frames[0];
    params.curFrameWeight = 0.5f;
    params.prevFrameWeight = 0.25f;
    // Interpolating fills the CPU arrays and submitting hands them to the uploader, so each submit
    // has to follow its own interpolate call.
    tiles.interpolateTiles(params);
    EXPECT_TRUE(tiles.submitTiles(params));
    lookAts.interpolateLookAts(params);
    EXPECT_TRUE(lookAts.submitLookAts(params));
    worlds.interpolateWorldTransforms(params);
    EXPECT_TRUE(worlds.submitWorldTransforms(params));
    ASSERT_TRUE(Vosk::viewProjectionsNeeded(params));
    viewProjections.interpolateViewProjections(params);
    EXPECT_TRUE(viewProjections.submitViewProjections(params));
    // The velocity uploader still holds what matchFrames submitted, so it joins this upload.
    uploadAll(worker.get(), {velocityUploader.get(), tiles.uploader.get(), lookAts.uploader.get(), worlds.uploader.get(),
                             viewProjections.uploader.get()});

    const Vosk::DrawData& d = ring[1].drawData;
    const auto tileBack = readSlot<Vosk::RDPTile>(1, DrawBuffers::SlotRdpTiles, 1);
    EXPECT_EQ(tileBack[0].uls, 2.0f);
    EXPECT_EQ(std::memcmp(tileBack.data(), d.interpolatedRdpTiles.data(), sizeof(Vosk::RDPTile)), 0);
    const auto lookAtBack = readSlot<Vosk::RSPLookAt>(1, DrawBuffers::SlotRspLookAts, 1);
    EXPECT_EQ(lookAtBack[0].x[0], 0.5f);
    const std::size_t worldCount = d.worldTransforms.size();
    // The blended matrices go into the regular world transform slot, in place of the raw ones; the
    // inequality check below rules out that the raw ones were uploaded.
    EXPECT_EQ(readSlot<Matrix4>(1, DrawBuffers::SlotWorldTransforms, worldCount), d.interpolatedWorldTransforms);
    EXPECT_EQ(readSlot<Matrix4>(1, Vosk::SlotPrevWorldTransforms, worldCount), d.prevWorldTransforms);
    EXPECT_EQ(readSlot<Matrix4>(1, Vosk::SlotInvTWorldTransforms, worldCount), d.invTWorldTransforms);
    EXPECT_NE(d.interpolatedWorldTransforms[0], d.worldTransforms[0]) << "blended halfway";
    const auto viewProj = readSlot<Matrix4>(1, DrawBuffers::SlotViewProjTransforms, d.viewProjTransforms.size());
    EXPECT_EQ(viewProj, d.interpolatedViewProjTransforms);
    EXPECT_NEAR(d.interpolatedViewTransforms[1][3].x, 0.5f, 1e-5f);
    const auto velocities = readSlot<float>(1, DrawBuffers::SlotVel, d.velFloats.size());
    EXPECT_EQ(velocities, d.velFloats);
    // The first vertex goes from x = 0 to 0.5 in its own space. The velocity is the whole motion
    // between the frames and is not scaled by the frame weight.
    EXPECT_EQ(velocities[0], 0.5f) << "the first vertex moved half a unit";
}

TEST_F(InterpolationGpu, NoRecordsMeansNoTileOrLookAtUpload) {
    fillFrame(ring[0], 0);
    // Built but never matched, and params.previous is left unset, so there is nothing to blend
    // with.
    ring.build(1, 0);
    Vosk::FrameDataInterpolator tiles, worlds;
    tiles.create(device());
    worlds.create(device());
    Vosk::InterpolationParams params;
    params.workloads = ring.view();
    params.drawBuffers = buffers();
    params.current = &ring.frames[1];
    tiles.interpolateTiles(params);
    EXPECT_FALSE(tiles.submitTiles(params));
    worlds.interpolateWorldTransforms(params);
    // World transforms are uploaded even so. The previous slot receives the same matrices as the
    // current one, so the transforms add no motion.
    EXPECT_TRUE(worlds.submitWorldTransforms(params));
    uploadAll(worker.get(), {worlds.uploader.get()});
    const Vosk::DrawData& d = ring[0].drawData;
    EXPECT_EQ(readSlot<Matrix4>(0, DrawBuffers::SlotWorldTransforms, d.worldTransforms.size()), d.worldTransforms);
    EXPECT_EQ(readSlot<Matrix4>(0, Vosk::SlotPrevWorldTransforms, d.worldTransforms.size()), d.worldTransforms);
}

// The world-vertex program's result for one vertex, from the CPU arrays.
struct WorldVertex {
    Vosk::float4 position, normal, velocity;
};
WorldVertex worldVertexModel(const Vosk::DrawData& d, std::uint32_t v, float prev, float cur) {
    const std::uint32_t w = d.worldIndices[v];
    const float* p = &d.posFloats[3 * v];
    const float* u = &d.velFloats[3 * v];
    auto moved = [&](float weight) {
        // Steps back from the drawn position along the vertex's own velocity: weight 1 gives the
        // drawn position, weight 0 the previous one. The first vertex, at x = 0.5 with velocity
        // 0.5, lies at 0.25 for weight 0.5.
        return Vosk::float4{p[0] - u[0] * (1 - weight), p[1] - u[1] * (1 - weight), p[2] - u[2] * (1 - weight), 1};
    };
    WorldVertex out;
    out.position = Vosk::transform(moved(cur), d.interpolatedWorldTransforms[w]);
    const auto* n = reinterpret_cast<const std::int8_t*>(&d.normColBytes[4 * v]);
    // A zero normal has no length to divide by, so it passes through as zero with w = 1.
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
        out.normal = {0, 0, 0, 1};
    } else {
        // The inverse transpose keeps normals perpendicular under uneven scale. With the second
        // transform's y scale of 2, the normal (90, 90, 0) becomes (90, 45, 0) before rotation.
        // The length is then divided out, so the byte range of the input does not matter.
        Vosk::float4 t = Vosk::transform({float(n[0]), float(n[1]), float(n[2]), 0}, d.invTWorldTransforms[w]);
        const float len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
        out.normal = {t.x / len, t.y / len, t.z / len, 1};
    }
    // Covers both sources of motion, the vertex moving within its object and the object's
    // transform. Both points have w = 1, so the difference has w = 0.
    out.velocity = out.position - Vosk::transform(moved(prev), d.prevWorldTransforms[w]);
    return out;
}

TEST_F(InterpolationGpu, WorldVertexPassAgreesWithTheCpuModel) {
    matchFrames();
    Vosk::BuiltinPipelines pipelines(false, false);
    ASSERT_TRUE(pipelines.createCommonPipelines(renderInterface(), device())) << pipelines.failure();
    Vosk::DrawData& d = ring[1].drawData;
    // The velocities from matchFrames are uploaded ahead of the passes, which need them to move
    // the vertices.
    uploadAll(worker.get(), {velocityUploader.get()});
    d.recordCounts();
    BufferUploadWorker drawUploader(device());
    drawBuffers[1]->submitUploads(worker.get(), &drawUploader, d);
    uploadAll(worker.get(), {&drawUploader});
    Vosk::ProcessedVertexBuffers processed;
    DrawBuffers::ensureTriangleBuffer(worker.get(), processed, d.vertexCount(), 0);
    Vosk::FrameDataInterpolator worlds;
    worlds.create(device());
    Vosk::WorldVertexPass pass;
    pass.create(device());

    const std::uint32_t n = d.vertexCount();
    for (float cur : {0.0f, 0.5f, 1.0f}) {
        // Gives the pairs 0 and 0, 0.5 and 0.25, 1 and 0.5. At the first pair both positions
        // coincide, so the expected velocity is zero.
        const float prev = cur * 0.5f;
        Vosk::InterpolationParams params;
        params.workloads = ring.view();
        params.drawBuffers = buffers();
        params.current = &ring.frames[1];
        params.previous = &ring.frames[0];
        params.curFrameWeight = cur;
        params.prevFrameWeight = prev;
        worlds.interpolateWorldTransforms(params);
        worlds.submitWorldTransforms(params);
        // Setup advances the write offsets. Without this reset the second weight would start
        // behind the first one's output, and the check for exactly 16 bytes per vertex, 80 for
        // five, would fail.
        processed.resetSecondaryOffsets();
        pass.setup(params, ring[1], *drawBuffers[1], processed);
        EXPECT_EQ(pass.constants.vertexStart, 0u);
        EXPECT_EQ(pass.constants.vertexCount, n);
        EXPECT_EQ(processed.buffers[3].writeOffset, 16u * n);
        worker->commandList->begin();
        // The copies sit between their two sets of barriers and ahead of the pass, so the pass
        // reads this weight's matrices and not those of the round before.
        worlds.uploader->recordBarriersBeforeCopy(worker.get());
        worlds.uploader->recordCopies(worker.get());
        worlds.uploader->recordBarriersAfterCopy(worker.get());
        pass.record(worker.get(), pipelines, processed);
        worker->commandList->end();
        // The uploader is waited for before the list is executed, so the recorded copies run only
        // after its work is done.
        worlds.uploader->wait();
        worker->execute();
        worker->wait();

        // Sized for the five vertices of fillFrame; the loop below runs to n and would write past
        // the end if the scene grew.
        WorldVertex got[5];
        // Buffers 3, 4 and 5 receive position, normal and velocity, one float4 per vertex.
        const auto pos = readGpu(worker.get(), processed.buffers[3].buffer.get(), 16 * n);
        const auto norm = readGpu(worker.get(), processed.buffers[4].buffer.get(), 16 * n);
        const auto vel = readGpu(worker.get(), processed.buffers[5].buffer.get(), 16 * n);
        for (std::uint32_t v = 0; v < n; v++) {
            std::memcpy(&got[v].position, pos.data() + 16 * v, 16);
            std::memcpy(&got[v].normal, norm.data() + 16 * v, 16);
            std::memcpy(&got[v].velocity, vel.data() + 16 * v, 16);
            const WorldVertex want = worldVertexModel(d, v, prev, cur);
            for (int k = 0; k < 4; k++) {
                EXPECT_NEAR(got[v].position[k], want.position[k], 1e-5f) << "weight " << cur << " vertex " << v;
                EXPECT_NEAR(got[v].normal[k], want.normal[k], 1e-5f) << "weight " << cur << " vertex " << v;
                EXPECT_NEAR(got[v].velocity[k], want.velocity[k], 1e-5f) << "weight " << cur << " vertex " << v;
            }
        }
        if (cur == 1.0f) {
            // At full weight the vertex sits where the game drew it.
            const Vosk::float4 drawn = Vosk::transform({d.posFloats[0], d.posFloats[1], d.posFloats[2], 1}, d.worldTransforms[0]);
            EXPECT_NEAR(got[0].position.x, drawn.x, 1e-5f);
            EXPECT_NEAR(got[0].position.y, drawn.y, 1e-5f);
        }
    }

    // No vertices: nothing recorded.
    Vosk::Workload empty;
    Vosk::InterpolationParams params;
    processed.resetSecondaryOffsets();
    // The pass is reused and still holds a count of 5 from the loop, so setup has to write the
    // zero itself.
    pass.setup(params, empty, *drawBuffers[1], processed);
    EXPECT_EQ(pass.constants.vertexCount, 0u);
}

} // namespace
