// Drawing through implicit render passes: a triangle compared pixel by pixel, clears, scissors
// and a 4x multisampled target resolved.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "glisk/render_builders.h"
#include "triangle_pipeline.h"
#include "triangle_ps.spv.h"
#include "triangle_vs.spv.h"
#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Renders small images, copies them into a readback buffer and checks the bytes on the CPU against
// values worked out from geometry. The fixture holds the shaders, layout and vertices; its helpers
// only record, so a test must submit the list and wait before it reads pixels. Within a list the
// order is transition, framebuffer, clear, draw, then a transition to copy source and the copy.
// The images are kSize square, and the triangle's vertices and the edge equation are worked out
// for 16, so they must change together with it.
constexpr uint32_t kSize = 16;

// Pixel (x, y) of a kSize square is inside the triangle (0,0), (16,0), (0,15) exactly when its
// centre satisfies 15 (x + 0.5) + 16 (y + 0.5) < 240. No centre lies on an edge, so every
// rasteriser agrees.
bool insideTriangle(uint32_t x, uint32_t y) { return 15.0 * (x + 0.5) + 16.0 * (y + 0.5) < 240.0; }

class VulkanDrawTest : public glisk_test::VulkanTest {
protected:
    // Builds what each triangle draw needs; pipelines are left to the tests, because they depend
    // on the sample count.
    void SetUp() override {
        VulkanTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before device() is used.
        if (HasFatalFailure()) return;
        vertexShader = device()->createShader(triangle_vs_spirv, sizeof(triangle_vs_spirv), "main", RenderShaderFormat::SPIRV);
        pixelShader = device()->createShader(triangle_ps_spirv, sizeof(triangle_ps_spirv), "main", RenderShaderFormat::SPIRV);
        RenderPipelineLayoutBuilder builder;
        builder.begin(false, true);
        // The 16 bytes are the four floats of the colour that drawTriangle pushes.
        builder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
        builder.end();
        layout = builder.create(device());
        // With a 16 pixel viewport, x = (-1 + 1) * 8 = 0 and (1 + 1) * 8 = 16, while y = (0.875 +
        // 1) * 8 = 15. That gives the corners (0,0), (16,0) and (0,15) which insideTriangle
        // assumes.
        const float vertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 0.875f};
        vertexBuffer = makeUploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    }

    // The count must match the texture behind the framebuffer: 1 for a plain target, 4 for the
    // multisampled one.
    std::unique_ptr<RenderPipeline> makePipeline(uint32_t sampleCount) {
        return glisk_test::makeTrianglePipeline(device(), layout.get(), vertexShader.get(), pixelShader.get(), sampleCount);
    }

    // Records into a list that has already begun and leaves the target in COLOR_WRITE with the
    // render pass open. The next barrier with work, or the end of the list, closes it.
    void drawTriangle(RenderCommandList* list, RenderTexture* target, const RenderFramebuffer* framebuffer,
                      const RenderPipeline* pipeline, const RenderRect* clearRect = nullptr) {
        RenderTextureBarrier toTarget(target, RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffer);
        const RenderViewport viewport = {0, 0, float(kSize), float(kSize), 0, 1};
        // Vulkan does not accept negative scissor offsets, so the rectangle cannot be handed to
        // the driver as it stands.
        const RenderRect scissor = {-10, -10, 5000, 5000}; // clipped to the framebuffer
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // Blue is the background the tests look for outside the triangle; clears have to come
        // before the draw or they would wipe it.
        list->clearColor(0, RenderColor{0, 0, 1, 1});
        if (clearRect != nullptr) list->clearColor(0, RenderColor{0, 1, 0, 1}, clearRect, 1);
        list->setPipeline(pipeline);
        list->setGraphicsPipelineLayout(layout.get());
        const float red[4] = {1, 0, 0, 1};
        list->setGraphicsPushConstants(0, red);
        // Three vertices of two floats make 24 bytes, and the slot below steps 8 bytes per vertex.
        const RenderVertexBufferView view = {RenderBufferReference(vertexBuffer.get()), 24};
        static const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        list->setVertexBuffers(0, &view, 1, &slot);
        list->drawInstanced(3, 1, 0, 0);
    }

    // Only records the copy. The pixels reach the readback buffer once the list has been submitted
    // and has finished, and the tests then fetch them with readBack.
    std::vector<uint8_t> readTarget(RenderCommandList* list, RenderTexture* texture, RenderBuffer* readback) {
        // This transition also closes the render pass left open by a clear or draw, which must
        // happen before a copy.
        RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_SOURCE);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // Rows are kSize texels wide with no padding, so pixel (x, y) starts at byte (y * 16 + x)
        // * 4; pixel (3, 2) is at 140.
        list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback, RenderFormat::R8G8B8A8_UNORM, kSize, kSize, 1, kSize),
            RenderTextureCopyLocation::Subresource(texture));
        return {};
    }

    std::unique_ptr<RenderShader> vertexShader, pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderBuffer> vertexBuffer;
};

TEST_F(VulkanDrawTest, TriangleMatchesTheExpectedImageExactly) {
    std::unique_ptr<RenderTexture> target = device()->createTexture(
        RenderTextureDesc::Texture2D(kSize, kSize, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    std::unique_ptr<RenderFramebuffer> framebuffer = glisk_test::makeColorFramebuffer(device(), target.get());
    EXPECT_EQ(framebuffer->getWidth(), kSize);
    EXPECT_EQ(framebuffer->getHeight(), kSize);
    std::unique_ptr<RenderPipeline> pipeline = makePipeline(1);
    // Stops here when the pipeline was not made, instead of drawing with it.
    ASSERT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(kSize * kSize * 4);

    // The second frame also checks that a list records again from a clean state.
    std::unique_ptr<RenderCommandList> list = queue()->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device()->createCommandFence();
    // In the second frame the target starts in COPY_SOURCE, where readTarget left it, so the first
    // barrier has to begin from the tracked layout.
    for (int frame = 0; frame < 2; frame++) {
        list->begin();
        drawTriangle(list.get(), target.get(), framebuffer.get(), pipeline.get());
        readTarget(list.get(), target.get(), readback.get());
        list->end();
        EXPECT_EQ(static_cast<VulkanCommandList*>(list.get())->targetFramebuffer, nullptr);
        const RenderCommandList* lists[] = {list.get()};
        queue()->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The wait protects both the read below and the next begin, which reuses the same list.
        queue()->waitForCommandFence(fence.get());

        const std::vector<uint8_t> pixels = readBack(readback.get(), kSize * kSize * 4);
        for (uint32_t y = 0; y < kSize; y++) {
            for (uint32_t x = 0; x < kSize; x++) {
                const uint8_t* p = &pixels[(y * kSize + x) * 4];
                // Red inside and blue outside. Channel values 0 and 1 map exactly to 0 and 255, so
                // no tolerance is needed. The centre of (7, 7) gives 232.5, which is inside; that
                // of (8, 7) gives 247.5, which is outside.
                const uint8_t expected[4] = {uint8_t(insideTriangle(x, y) ? 255 : 0), 0, uint8_t(insideTriangle(x, y) ? 0 : 255),
                                             255};
                ASSERT_EQ(std::memcmp(p, expected, 4), 0) << "pixel " << x << "," << y << " frame " << frame;
            }
        }
    }
}

TEST_F(VulkanDrawTest, ClearRectanglesAreClippedAndOutsideOnesClearNothing) {
    std::unique_ptr<RenderTexture> target = device()->createTexture(
        RenderTextureDesc::Texture2D(kSize, kSize, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    std::unique_ptr<RenderFramebuffer> framebuffer = glisk_test::makeColorFramebuffer(device(), target.get());
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(kSize * kSize * 4);
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toTarget(target.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, RenderColor{0, 0, 0, 1});
        // Clipping to the target leaves x from 12 to 15 and y from 0 to 1, eight white pixels.
        const RenderRect partlyOutside = {12, -4, 40, 2};
        list->clearColor(0, RenderColor{1, 1, 1, 1}, &partlyOutside, 1);
        // Neither rectangle has any area left after clipping. In the second the right edge, -1,
        // lies left of the clipped left edge, 0, so its width must not be taken as a plain
        // difference.
        const RenderRect allOutside[] = {{20, 20, 30, 30}, {-8, 0, -1, 8}};
        list->clearColor(0, RenderColor{0, 1, 0, 1}, allOutside, 2);
        readTarget(list, target.get(), readback.get());
    });
    const std::vector<uint8_t> pixels = readBack(readback.get(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; y++) {
        for (uint32_t x = 0; x < kSize; x++) {
            const uint8_t v = (x >= 12 && y < 2) ? 255 : 0;
            // Black and white have equal channels, so any trace of the green clear shows up as a
            // mismatch.
            const uint8_t expected[4] = {v, v, v, 255};
            ASSERT_EQ(std::memcmp(&pixels[(y * kSize + x) * 4], expected, 4), 0) << x << "," << y;
        }
    }
}

TEST_F(VulkanDrawTest, MultisampledTriangleResolvesToAveragedEdges) {
    if (!(device()->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4))
        GTEST_SKIP() << "no 4x MSAA";
    RenderTextureDesc msaaDesc =
        RenderTextureDesc::Texture2D(kSize, kSize, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    // Has to be set before the texture is created, and must agree with the pipeline made with 4
    // samples.
    msaaDesc.multisampling.sampleCount = RenderSampleCount::COUNT_4;
    std::unique_ptr<RenderTexture> msaa = device()->createTexture(msaaDesc);
    std::unique_ptr<RenderTexture> resolved =
        device()->createTexture(RenderTextureDesc::Texture2D(kSize, kSize, 1, RenderFormat::R8G8B8A8_UNORM));
    std::unique_ptr<RenderFramebuffer> framebuffer = glisk_test::makeColorFramebuffer(device(), msaa.get());
    std::unique_ptr<RenderPipeline> pipeline = makePipeline(4);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(kSize * kSize * 4);
    record([&](RenderCommandList* list) {
        drawTriangle(list, msaa.get(), framebuffer.get(), pipeline.get());
        // Both images change layout in one call, which also ends the pass drawTriangle left open,
        // as a resolve command cannot run inside it.
        RenderTextureBarrier barriers[] = {{msaa.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                           {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->resolveTexture(resolved.get(), msaa.get());
        readTarget(list, resolved.get(), readback.get());
    });
    const std::vector<uint8_t> pixels = readBack(readback.get(), kSize * kSize * 4);
    int mixed = 0;
    for (uint32_t y = 0; y < kSize; y++) {
        for (uint32_t x = 0; x < kSize; x++) {
            const uint8_t* p = &pixels[(y * kSize + x) * 4];
            // Distance of the pixel centre from the diagonal edge, in pixels.
            const double distance = (240.0 - 15.0 * (x + 0.5) - 16.0 * (y + 0.5)) / std::sqrt(15.0 * 15.0 + 16.0 * 16.0);
            // No point of a pixel is more than about 0.71 from its centre, so beyond a distance of
            // 1 all its samples lie on the same side of the edge.
            if (distance > 1.0) {
                EXPECT_EQ(p[0], 255) << x << "," << y;
                EXPECT_EQ(p[2], 0) << x << "," << y;
            } else if (distance < -1.0) {
                EXPECT_EQ(p[0], 0) << x << "," << y;
                EXPECT_EQ(p[2], 255) << x << "," << y;
            }
            // With two of four samples covered each channel averages 127.5, and both may round to
            // 128, making 256; hence the tolerance of 1.
            EXPECT_NEAR(p[0] + p[2], 255, 1) << "red and blue share each pixel at " << x << "," << y;
            if (p[0] != 0 && p[0] != 255) mixed++;
        }
    }
    // Without real multisampling every pixel would be pure red or blue and the checks above would
    // still pass; this one would not.
    EXPECT_GT(mixed, 0) << "no edge pixel was averaged";
}

TEST_F(VulkanDrawTest, DepthOnlyFramebufferClearsDepth) {
    RenderTextureDesc depthDesc =
        RenderTextureDesc::Texture2D(kSize, kSize, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depth = device()->createTexture(depthDesc);
    RenderFramebufferDesc fbDesc;
    fbDesc.depthAttachment = depth.get();
    std::unique_ptr<RenderFramebuffer> framebuffer = device()->createFramebuffer(fbDesc);
    // With no colour attachment, the size can only come from the depth texture.
    EXPECT_EQ(framebuffer->getWidth(), kSize);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(kSize * kSize * 4);
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toDepth(depth.get(), RenderTextureLayout::DEPTH_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
        list->setFramebuffer(framebuffer.get());
        // D32_FLOAT has no stencil, so only depth is cleared. No draw follows: the clear alone has
        // to open the pass and take effect.
        list->clearDepth(true, false, 0.25f, 0);
        RenderTextureBarrier toCopy(depth.get(), RenderTextureLayout::COPY_SOURCE);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::D32_FLOAT, kSize, kSize, 1, kSize),
            RenderTextureCopyLocation::Subresource(depth.get()));
    });
    const std::vector<uint8_t> bytes = readBack(readback.get(), kSize * kSize * 4);
    for (uint32_t i = 0; i < kSize * kSize; i++) {
        float value;
        // Copied out byte by byte, since a byte buffer may not be read through a float pointer.
        std::memcpy(&value, &bytes[i * 4], 4);
        // 0.25 is a power of two and survives storage exactly, so equality is a fair test.
        ASSERT_EQ(value, 0.25f) << i;
    }
}

} // namespace
