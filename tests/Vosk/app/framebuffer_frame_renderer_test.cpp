// The FrameRenderer over the framebuffer renderer on lavapipe (validation layer on): a display list
// walked by the State is published into a workload ring, workload processing draws it, and the
// render targets read back with the display list's fills. An interpolated workload's extra frame
// lands in its output target; targets take the resolution scale; a pair that samples an earlier
// pair's framebuffer shows its pixels, through a tile copy on the workload side or through RAM.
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
constexpr std::uint32_t Blue = 0x003F003Fu; // RGBA5551 blue, opaque
constexpr std::uint32_t Red = 0xF801F801u;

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
        s.uploadTextures = [this](const Vosk::Workload& w) { return ramRenderer ? ramRenderer->findUploadPool(w) : nullptr; };
        s.frameObserver = [this](const Vosk::ProducedFrame& f) { produced.push_back(f); };
        renderer = std::make_unique<Vosk::FramebufferFrameRenderer>(s);
        processing = std::make_unique<Vosk::WorkloadProcessing>(&shared, renderer.get(), worker.get());
        processing->interpolation.buffers = s.buffers;
        shared.renderTargetManager.setMultisampling(glisk::RenderMultisampling{});
    }

    void TearDown() override {
        ring.stop();
        processing.reset();
        renderer.reset();
        ramRenderer.reset();
        state->setWorkloadQueue(nullptr);
        RAMFrameTest::TearDown();
    }

    // The display-list side renders every frame to RAM as well (the renderer's default), with
    // an upload pool for each slot of the ring.
    void renderToRAMToo() {
        makeRAMRenderer();
        for (std::uint32_t i = 0; i < Vosk::WorkloadRing::SlotCount; i++) {
            ramRenderer->uploadPoolFor(ring.slot(i));
        }
        state->config.emulatorConfig.framebufferRenderToRAM = true;
    }

    // A resolution change: the workload side drops its targets first.
    void setScale(double scale) {
        std::lock_guard<std::mutex> lock(shared.configMutex);
        shared.userConfig.resolution = Vosk::UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = scale;
        shared.discardFramebuffers = true;
    }

    // The ring's own "Vosk Workload" thread processes what the State publishes, as in the
    // program; drained() returns once it has processed everything and is between slots.
    void startRing() { ring.start(processing.get(), nullptr, nullptr); }
    void drained() { ring.waitUntilDrained(); }

    Vosk::RenderTarget& colorTarget(std::uint32_t address) {
        Vosk::Framebuffer* fb = shared.framebufferTracker.find(address);
        EXPECT_NE(fb, nullptr) << std::hex << address;
        static Vosk::RenderTarget none(0, Vosk::RenderTargetUsageColor, glisk::RenderMultisampling{}, false);
        return fb != nullptr
                   ? *shared.renderTargetManager.get({fb->addressStart, fb->width, fb->siz, Vosk::RenderTargetUsageColor}, true)
                   : none;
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

    // One of the frames sent while no game runs (a colour image, a cycle type and a scissor, then
    // a full sync), drawn.
    void nothingToDraw() {
        put(0x2000, {cmd::rdp::colorImage(0, 2, Width, Image), cmd::f3dex2::otherModeH(20, 2, 0),
                     cmd::rdp::scissor(0, 0, 0, Width * 4, Height * 4), cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        run(0x2000);
        drained();
    }

    // The CPU draws `count` green pixels into row 2 of the framebuffer in guest memory, from
    // column 20.
    static constexpr std::uint16_t Green = 0x07C1;
    void cpuDrawsGreen(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++) {
            const std::uint32_t at = Image + (2 * Width + 20 + i) * 2;
            w8(at, static_cast<std::uint8_t>(Green >> 8));
            w8(at + 1, static_cast<std::uint8_t>(Green));
        }
    }

    // A frame that draws a red square over columns 0 to `right` of rows 4 to 11 and nothing else,
    // drawn.
    void redSquare(std::uint32_t right) {
        std::uint32_t at =
            put(0x2000, {cmd::rdp::colorImage(0, 2, Width, Image), cmd::rdp::scissor(0, 0, 0, Width * 4, Height * 4),
                         cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(Red),
                         cmd::rdp::fillRect(0, 4 * 4, right * 4, 11 * 4)});
        put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
        run(0x2000);
        drained();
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

    // The square's left edge in a target: the first column of row `row` whose red channel is high.
    static int squareLeft(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t row = 8) {
        for (std::uint32_t x = 0; x < width; x++) {
            if (rgba[(row * width + x) * 4] > 200) {
                return static_cast<int>(x);
            }
        }
        return -1;
    }

    Vosk::SharedFrameState shared;
    Vosk::WorkloadRing ring;
    std::vector<Vosk::ProducedFrame> produced;
    std::unique_ptr<Vosk::FramebufferFrameRenderer> renderer;
    std::unique_ptr<Vosk::WorkloadProcessing> processing;
};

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

// The pair draws at the resolution scale: its target is the scaled size, its fill rectangles land
// at scaled coordinates, and the frame reports the targets it drew.
TEST_F(FramebufferFrameRendererTest, TargetsTakeTheResolutionScale) {
    startRing();
    for (const double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        setScale(scale);
        frame(5, Blue, Red);
        drained();
        const auto n = static_cast<std::uint32_t>(scale);
        Vosk::RenderTarget& target = colorTarget(Image);
        ASSERT_FALSE(target.isEmpty());
        EXPECT_EQ(target.width, Width * n);
        EXPECT_EQ(target.height, Height * n);
        EXPECT_EQ(target.resolutionScale[0], static_cast<float>(scale));
        EXPECT_EQ(squareLeft(pixels(target), target.width, 8 * n), static_cast<int>(5 * n));
        ASSERT_FALSE(produced.empty());
        const Vosk::DrawnTarget color{Image, Vosk::RenderTargetUsageColor, Width * n, Height * n, false};
        const auto& drawn = produced.back().targets;
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), color), drawn.end());
    }
}

// Two images A and B of 16 x 8 pixels: the first pair fills A in two halves, the second copies A
// into B with a copy-mode texture rectangle whose load reads A's memory. On the workload side B's
// target shows A's halves: through a GPU tile copy of A's target (framebufferCopyWithGPU), or
// through RAM when the display-list side rendered A there first; at 1x and 2x.
TEST_F(FramebufferFrameRendererTest, APairSamplingAnEarlierPairsFramebufferShowsItsPixels) {
    struct Case {
        const char* name;
        bool copyWithGPU;
        bool throughRAM;
        double scale;
        std::uint64_t tileCopies; // drawn on the workload side in the second frame
    };
    // Frames rendered to RAM go on once switched on: those cases come last.
    const Case cases[] = {
        {"GPU tile copy, 1x", true, false, 1.0, 1},
        {"GPU tile copy, 2x", true, false, 2.0, 1},
        {"GPU tile copy with frames rendered to RAM, 2x", true, true, 2.0, 1},
        {"rows through RAM, 2x", false, true, 2.0, 0},
    };
    constexpr std::uint32_t Left = 0xF801F801u, Right = 0x07FF07FFu; // red, cyan
    startRing();
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Images of their own for every case.
        const std::uint32_t a = 0x100000 + 0x20000 * n, b = a + 0x10000;
        n++;
        state->config.emulatorConfig.framebufferCopyWithGPU = c.copyWithGPU;
        if (c.throughRAM && !ramRenderer) {
            drained();
            renderToRAMToo();
        }
        setScale(c.scale);
        auto list = [&](std::uint32_t left, std::uint32_t right) {
            std::uint32_t at = put(0x2000, {cmd::rdp::colorImage(0, 2, 16, a), cmd::rdp::scissor(0, 0, 0, 64, 32),
                                            cmd::f3dex2::otherModeH(20, 2, 3u << 20), cmd::rdp::fillColor(left),
                                            cmd::rdp::fillRect(0, 0, 7 * 4, 7 * 4), cmd::rdp::fillColor(right),
                                            cmd::rdp::fillRect(8 * 4, 0, 15 * 4, 7 * 4)});
            at = put(at, {cmd::rdp::colorImage(0, 2, 16, b), cmd::f3dex2::otherModeH(20, 2, 2u << 20),
                          cmd::rdp::textureImage(0, 2, 16, a), cmd::rdp::setTile(0, 2, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                          cmd::rdp::tileOp(0xF4, 7, 0, 0, 15 * 4, 7 * 4), cmd::rdp::setTile(0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                          cmd::rdp::tileOp(0xF2, 0, 0, 0, 15 * 4, 7 * 4), cmd::rdp::texRect(0, 0, 15 * 4, 7 * 4, 0),
                          cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x10000400)});
            put(at, {cmd::rdp::fullSync(), cmd::op(0xDF, 0, 0)});
            run(0x2000);
        };
        // The first frame meets new framebuffers; the second, with the halves swapped, draws into
        // known ones.
        list(Right, Left);
        drained();
        const std::uint64_t copiesBefore = renderer->framebufferOperations.tileCopyDraws;
        list(Left, Right);
        drained();
        EXPECT_EQ(renderer->framebufferOperations.tileCopyDraws - copiesBefore, c.tileCopies);
        const auto k = static_cast<std::uint32_t>(c.scale);
        Vosk::RenderTarget& target = colorTarget(b);
        ASSERT_FALSE(target.isEmpty());
        ASSERT_GE(target.width, 16 * k);
        const std::vector<std::uint8_t> rgba = pixels(target);
        for (std::uint32_t y = 0; y < 8 * k; y++) {
            for (std::uint32_t x = 0; x < 16 * k; x++) {
                const std::uint8_t* p = &rgba[(std::size_t(y) * target.width + x) * 4];
                const bool left = x < 8 * k;
                ASSERT_TRUE(p[0] == (left ? 255 : 0) && p[2] == (left ? 0 : 255))
                    << "(" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
            }
        }
    }
}

// The frames sent while no game runs (a colour image, a cycle type and a scissor, then a full
// sync, one each refresh), with frames rendered to RAM as well: neither side submits a batch or
// a frame for them, and the
// framebuffer's render target and guest memory stay as the drawn frame left them. Pixels the CPU
// drew over the framebuffer in between stay in RAM, and a frame drawing into the framebuffer
// again takes them into its target.
TEST_F(FramebufferFrameRendererTest, AFrameWithNothingToDrawSubmitsNothingAndLeavesTargetAndMemory) {
    renderToRAMToo();
    startRing();
    frame(5, Blue, Red);
    drained();
    const std::uint32_t bytes = Width * Height * 2;
    struct Case {
        const char* name;
        std::uint32_t cpuPixels; // green pixels the CPU writes into row 2 from column 20 first
    };
    const Case cases[] = {{"nothing changed since the drawn frame", 0}, {"the CPU drew over the framebuffer", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpuDrawsGreen(c.cpuPixels);
        const std::vector<std::uint8_t> memoryBefore = consoleBytes(Image, bytes);
        // The first case's frame comes right after the drawn one; in the second the frame takes
        // the CPU's pixels into the target, and the next has nothing to do.
        const std::uint64_t submittedBefore = renderer->framesSubmitted;
        nothingToDraw();
        EXPECT_EQ(renderer->framesSubmitted, submittedBefore + (c.cpuPixels != 0 ? 1 : 0));
        EXPECT_EQ(consoleBytes(Image, bytes), memoryBefore);
        const std::vector<std::uint8_t> targetBefore = pixels(colorTarget(Image));
        const std::uint64_t submitted = renderer->framesSubmitted;
        nothingToDraw();
        EXPECT_EQ(ramRenderer->batchCount, 0u);
        EXPECT_EQ(renderer->framesSubmitted, submitted);
        EXPECT_EQ(consoleBytes(Image, bytes), memoryBefore);
        EXPECT_EQ(pixels(colorTarget(Image)), targetBefore);
    }
    // A frame that draws a square into the framebuffer again keeps the CPU's pixels around it,
    // in RAM and in the target.
    redSquare(7);
    const std::uint32_t green = Image + (2 * Width + 20) * 2;
    EXPECT_EQ((std::uint32_t(r8(green)) << 8) | r8(green + 1), Green);
    Vosk::RenderTarget& target = colorTarget(Image);
    const std::vector<std::uint8_t> rgba = pixels(target);
    const std::uint8_t* p = &rgba[(2 * target.width + 20) * 4];
    EXPECT_TRUE(p[0] < 50 && p[1] > 200 && p[2] < 50) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
}

// The resolution changes while no game runs: the frames with nothing to draw stay unsubmitted,
// and the first frame that draws into the framebuffer again (a square over part of it) has its
// target at the new scale, filled from guest memory around the square: the drawn frame's
// background and square, and pixels the CPU drew in between.
TEST_F(FramebufferFrameRendererTest, AScaleChangeDuringFramesWithNothingToDrawRefillsTheTargetFromMemory) {
    renderToRAMToo();
    startRing();
    setScale(1.0);
    frame(5, Blue, Red);
    drained();
    nothingToDraw();
    const std::uint64_t submitted = renderer->framesSubmitted;
    setScale(2.0);
    nothingToDraw();
    nothingToDraw();
    EXPECT_EQ(renderer->framesSubmitted, submitted);
    cpuDrawsGreen(4);
    redSquare(2);
    EXPECT_EQ(renderer->framesSubmitted, submitted + 1);
    Vosk::RenderTarget& target = colorTarget(Image);
    // The target holds the rows down to the square's last.
    ASSERT_GE(target.width, 2 * Width);
    ASSERT_GE(target.height, 2 * 12u);
    const std::vector<std::uint8_t> rgba = pixels(target);
    struct Case {
        const char* name;
        std::uint32_t x, y; // native pixel
        bool red, green, blue;
    };
    const Case cases[] = {
        {"the new square", 1, 8, true, false, false},
        {"the drawn frame's square", 9, 8, true, false, false},
        {"the drawn frame's background", 28, 10, false, false, true},
        {"the CPU's pixels", 21, 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t* p = &rgba[(std::size_t(2 * c.y + 1) * target.width + 2 * c.x + 1) * 4];
        EXPECT_EQ(p[0] > 200, c.red) << int(p[0]);
        EXPECT_EQ(p[1] > 200, c.green) << int(p[1]);
        EXPECT_EQ(p[2] > 200, c.blue) << int(p[2]);
    }
}

} // namespace
