// Workload processing with interpolation on lavapipe (validation layer on): each produced frame
// records the upload workers its interpolation passes list, and the world transforms and the
// world-space vertex positions the GPU then holds are those of the frame's weights.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../interpolation/interpolation_fixture.h"
#include "gpu_test_support.h"
#include "vosk/app/workload_processing.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace {

using namespace interpolation_test;
using Vosk::DrawBuffers;
using Vosk::Matrix4;

constexpr std::uint32_t GpuColorAddress = 0x100000;

struct FrameReadBack {
    float currentWeight = 0;
    bool worldVertices = false;
    Matrix4 world;       // slot 23 as the GPU holds it
    Vosk::float4 vertex; // world-space position of vertex 0 from the world-vertex pass
};

// Records what a framebuffer renderer records before its pairs: the frame's uploads and the
// world-vertex pass; then reads the results back.
class UploadingRenderer final : public Vosk::FrameRenderer {
public:
    void drawFrame(Vosk::SharedFrameState&, const Frame& frame) override {
        Vosk::GpuWorker* worker = frame.worker;
        const std::uint32_t slot = frame.slotIndex % 4;
        FrameReadBack r;
        r.currentWeight = frame.currentWeight;
        r.worldVertices = frame.work->worldVertices;
        worker->commandList->begin();
        for (Vosk::BufferUploadWorker* u : frame.work->uploads) {
            u->recordBarriersBeforeCopy(worker);
        }
        for (Vosk::BufferUploadWorker* u : frame.work->uploads) {
            u->recordCopies(worker);
        }
        for (Vosk::BufferUploadWorker* u : frame.work->uploads) {
            u->recordBarriersAfterCopy(worker);
        }
        if (frame.work->worldVertices) {
            frame.interpolation->worldVertexPass.record(worker, *pipelines, *processed[slot]);
        }
        worker->commandList->end();
        for (Vosk::BufferUploadWorker* u : frame.work->uploads) {
            u->wait();
        }
        worker->execute();
        worker->wait();
        const auto world = read(worker, draw[slot]->slots[DrawBuffers::SlotWorldTransforms].gpuBuffer.get(), 64);
        std::memcpy(&r.world, world.data(), 64);
        if (frame.work->worldVertices) {
            const auto pos = read(worker, processed[slot]->buffers[3].buffer.get(), 16);
            std::memcpy(&r.vertex, pos.data(), 16);
        }
        frames.push_back(r);
    }

    std::function<std::vector<std::uint8_t>(Vosk::GpuWorker*, glisk::RenderBuffer*, std::uint64_t)> read;
    const Vosk::BuiltinPipelines* pipelines = nullptr;
    std::array<DrawBuffers*, 4> draw{};
    std::array<Vosk::ProcessedVertexBuffers*, 4> processed{};
    std::vector<FrameReadBack> frames;
};

class InterpolationWiringGpu : public vosk_gpu_test::GpuTest {
protected:
    void SetUp() override {
        vosk_gpu_test::GpuTest::SetUp();
        worker = makeWorker();
        pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
        ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
        drawUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
        transformUploader = std::make_unique<Vosk::BufferUploadWorker>(device());
        for (int i = 0; i < 4; i++) {
            draw[i] = std::make_unique<DrawBuffers>();
            processed[i] = std::make_unique<Vosk::ProcessedVertexBuffers>();
            renderer.draw[i] = draw[i].get();
            renderer.processed[i] = processed[i].get();
        }
        renderer.read = [this](Vosk::GpuWorker* w, glisk::RenderBuffer* b, std::uint64_t n) { return readGpu(w, b, n); };
        renderer.pipelines = pipelines.get();
        shared.userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        shared.framebufferTracker.get(GpuColorAddress, 2, 320, 240).interpolated = true;
        processing = std::make_unique<Vosk::WorkloadProcessing>(&shared, &renderer, worker.get());
        processing->interpolation.create(device());
        processing->interpolation.buffers = [this](const Vosk::Workload& w) {
            for (std::uint32_t i = 0; i < 4; i++) {
                if (&ring.slot(i) == &w) {
                    return Vosk::FrameInterpolation::SlotBuffers{draw[i].get(), processed[i].get()};
                }
            }
            return Vosk::FrameInterpolation::SlotBuffers{};
        };
    }

    void TearDown() override {
        processing.reset();
        drawUploader.reset();
        transformUploader.reset();
        pipelines.reset();
        worker.reset();
        vosk_gpu_test::GpuTest::TearDown();
    }

    // Game frame k: a world transform of group 7 moved 10 units a frame, one vertex; its draw
    // data and transforms uploaded as the display-list side does before publishing it.
    void publish(std::uint64_t k) {
        const auto slot = static_cast<std::uint32_t>(k % 4);
        WorkloadBuilder b(ring.slot(slot));
        b.world(translation(10.0f * static_cast<float>(k), 1, 0), b.group(7, Modes{.position = 1}));
        b.vertex(0.5f, 0, 0);
        b.pair(GpuColorAddress).colorExtent() = Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960);
        Vosk::Workload& w = b.w;
        w.viSummary.width = 320;
        w.viSummary.height = 240;
        w.gameRate = 30;
        w.workloadId = w.presentId = k + 1;
        w.drawData.recordCounts();
        draw[slot]->submitUploads(worker.get(), drawUploader.get(), w.drawData);
        draw[slot]->submitTransformUploads(transformUploader.get(), w.drawData);
        uploadAll(worker.get(), {drawUploader.get(), transformUploader.get()});
        DrawBuffers::ensureTriangleBuffer(worker.get(), *processed[slot], w.drawData.vertexCount(), 0);
        processing->process(ring, slot);
    }

    Vosk::GpuWorkerPointer worker;
    std::unique_ptr<Vosk::BuiltinPipelines> pipelines;
    std::unique_ptr<Vosk::BufferUploadWorker> drawUploader, transformUploader;
    std::array<std::unique_ptr<DrawBuffers>, 4> draw;
    std::array<std::unique_ptr<Vosk::ProcessedVertexBuffers>, 4> processed;
    Vosk::SharedFrameState shared;
    Vosk::WorkloadRing ring;
    UploadingRenderer renderer;
    std::unique_ptr<Vosk::WorkloadProcessing> processing;
};

TEST_F(InterpolationWiringGpu, InBetweenFramesHoldTheMidpointOnTheGpu) {
    if (device() == nullptr) {
        GTEST_SKIP() << "no Vulkan device";
    }
    for (std::uint64_t k = 0; k < 5; k++) {
        publish(k);
    }
    // Every game frame is produced twice, at weights 0.5 and 1; from game frame 2 on (the first
    // whose transform has a matched predecessor with its own record) the first is in between.
    ASSERT_EQ(renderer.frames.size(), 10u);
    for (std::size_t i = 4; i < renderer.frames.size(); i++) {
        const FrameReadBack& f = renderer.frames[i];
        const float k = static_cast<float>(i / 2);
        const float expectedX = 10.0f * (k - 1 + f.currentWeight);
        EXPECT_FLOAT_EQ(f.currentWeight, i % 2 == 0 ? 0.5f : 1.0f) << "frame " << i;
        EXPECT_NEAR(f.world[3].x, expectedX, 1e-4f) << "frame " << i;
        ASSERT_TRUE(f.worldVertices) << "frame " << i;
        EXPECT_NEAR(f.vertex.x, expectedX + 0.5f, 1e-4f) << "frame " << i;
        EXPECT_NEAR(f.vertex.y, 1.0f, 1e-5f) << "frame " << i;
    }
}

} // namespace
