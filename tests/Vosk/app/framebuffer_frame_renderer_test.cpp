// The FrameRenderer over the framebuffer renderer on lavapipe (validation layer on): a display list
// walked by the State is published into a workload ring, workload processing draws it, and the
// render targets read back with the display list's fills. An interpolated workload's extra frame
// lands in its output target.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frame_gpu_fixture.h"
#include "vosk/app/framebuffer_frame_renderer.h"
#include "vosk/app/workload_processing.h"

namespace {

using namespace vframe;

constexpr std::uint32_t Image = 0x100000;
constexpr std::uint32_t Width = 32, Height = 16;

class FramebufferFrameRendererTest : public RAMFrameTest {
protected:
    void SetUp() override {
        RAMFrameTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The workload thread draws the frames here, not the display-list side.
        ramRenderer.reset();
        state->config.emulatorConfig.framebufferRenderToRAM = false;
        state->setWorkloadQueue(&ring);
        Vosk::FramebufferFrameRenderer::Services s;
        s.device = device();
        s.builtinPipelines = pipelines;
        s.rasterShaderPool = pool;
        s.textureCache = textureCache.get();
        s.buffers = [this](const Vosk::Workload& w) {
            return Vosk::FrameInterpolation::SlotBuffers{&services->drawBuffers(w), &services->processedBuffers(w)};
        };
        renderer = std::make_unique<Vosk::FramebufferFrameRenderer>(s);
        processing = std::make_unique<Vosk::WorkloadProcessing>(&shared, renderer.get(), worker.get());
        processing->interpolation.buffers = s.buffers;
        shared.renderTargetManager.setMultisampling(glisk::RenderMultisampling{});
    }

    void TearDown() override {
        processing.reset();
        renderer.reset();
        state->setWorkloadQueue(nullptr);
        RAMFrameTest::TearDown();
    }

    // One frame: the image filled with `background`, then an 8 x 8 square of `square` at x.
    std::uint32_t frame(std::uint32_t x, std::uint32_t background, std::uint32_t square) {
        const std::uint32_t slot = ring.writeCursor();
        std::uint32_t at =
            put(0x2000, {cmd::rdp::colorImage(0, 2, Width, Image), cmd::rdp::scissor(0, 0, 0, Width * 4, Height * 4),
                         cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(background),
                         cmd::rdp::fillRect(0, 0, (Width - 1) * 4, (Height - 1) * 4), cmd::rdp::fillColor(square),
                         cmd::rdp::fillRect(x * 4, 4 * 4, (x + 7) * 4, 11 * 4)});
        put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        run(0x2000);
        return slot;
    }

    // RGBA8 pixels of a colour target.
    std::vector<std::uint8_t> pixels(Vosk::RenderTarget& target) {
        EXPECT_EQ(target.format, glisk::RenderFormat::R8G8B8A8_UNORM);
        const std::uint64_t size = std::uint64_t(target.width) * target.height * 4;
        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(size);
        {
            Vosk::GpuWorkerScope scope(worker.get());
            glisk::RenderTextureBarrier toCopy(target.texture.get(), glisk::RenderTextureLayout::COPY_SOURCE);
            worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            worker->commandList->copyTextureRegion(
                glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), target.format, target.width, target.height, 1,
                                                                  target.width),
                glisk::RenderTextureCopyLocation::Subresource(target.texture.get()));
            glisk::RenderTextureBarrier back(target.texture.get(), glisk::RenderTextureLayout::SHADER_READ);
            worker->commandList->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &back, 1);
        }
        std::vector<std::uint8_t> out(size);
        const std::vector<std::uint8_t> bytes = readBack(readback.get(), size);
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
    }

    // The square's left edge in a target: the first column of row 8 whose red channel is high.
    static int squareLeft(const std::vector<std::uint8_t>& rgba, std::uint32_t width) {
        for (std::uint32_t x = 0; x < width; x++) {
            if (rgba[(8 * width + x) * 4] > 200) {
                return static_cast<int>(x);
            }
        }
        return -1;
    }

    Vosk::SharedFrameState shared;
    Vosk::WorkloadRing ring;
    std::unique_ptr<Vosk::FramebufferFrameRenderer> renderer;
    std::unique_ptr<Vosk::WorkloadProcessing> processing;
};

constexpr std::uint32_t Blue = 0x003F003Fu; // RGBA5551 blue, opaque
constexpr std::uint32_t Red = 0xF801F801u;

TEST_F(FramebufferFrameRendererTest, APublishedWorkloadIsDrawnIntoItsFramebuffersTarget) {
    const std::uint32_t slot = frame(5, Blue, Red);
    processing->process(ring, slot);
    EXPECT_EQ(renderer->pairsDrawn, 1u);
    Vosk::Framebuffer* fb = shared.framebufferTracker.find(Image);
    ASSERT_NE(fb, nullptr);
    Vosk::RenderTarget* target =
        shared.renderTargetManager.get({fb->addressStart, fb->width, fb->siz, Vosk::RenderTargetUsageColor}, true);
    ASSERT_FALSE(target->isEmpty());
    ASSERT_GE(target->width, Width);
    const std::vector<std::uint8_t> rgba = pixels(*target);
    EXPECT_EQ(squareLeft(rgba, target->width), 5);
    const std::uint8_t* inside = &rgba[(8 * target->width + 8) * 4];
    const std::uint8_t* outside = &rgba[(2 * target->width + 20) * 4];
    EXPECT_GT(inside[0], 200);
    EXPECT_LT(inside[2], 50);
    EXPECT_LT(outside[0], 50);
    EXPECT_GT(outside[2], 200);
}

TEST_F(FramebufferFrameRendererTest, AnInterpolatedWorkloadsExtraFrameLandsInItsOutputTarget) {
    shared.userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    processing->process(ring, frame(3, Blue, Red));
    // The present side marks the framebuffer it shows; from then on workloads are interpolated.
    Vosk::Framebuffer* fb = shared.framebufferTracker.find(Image);
    ASSERT_NE(fb, nullptr);
    fb->interpolated = true;
    const std::uint32_t second = frame(9, Blue, Red);
    Vosk::Workload& w = ring.slot(second);
    w.gameRate = 30; // the game's own rate
    ASSERT_EQ(w.fbPairCount, 1u);
    processing->process(ring, second);
    EXPECT_EQ(processing->configuration.targetRate, 60u);
    ASSERT_EQ(shared.currentProgress().frameCount, 2u);
    EXPECT_EQ(shared.currentProgress().framesProduced, 1u);
    ASSERT_FALSE(shared.frameTargets.empty());
    Vosk::RenderTarget& output = *shared.frameTargets[0];
    ASSERT_FALSE(output.isEmpty());
    EXPECT_EQ(squareLeft(pixels(output), output.width), 9);
    Vosk::RenderTarget* own =
        shared.renderTargetManager.get({fb->addressStart, fb->width, fb->siz, Vosk::RenderTargetUsageColor}, true);
    EXPECT_NE(own, &output);
    EXPECT_EQ(squareLeft(pixels(*own), own->width), 9);
}

} // namespace
